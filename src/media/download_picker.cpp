/*
 * Holds a set of episode numbers and a quality for one drama, and turns them into a
 * DownloadSelection when submitted. New detail or new preferences run restart(), which drops the
 * earlier choice and seeds a fresh one; the edits behind toggle, select and clear then change the
 * set, and changed() announces each real change. While a submit handler runs, m_busy blocks those
 * edits, so the choice on screen stays the one that was handed over.
 */
#include "media/download_picker.h"

#include "core/async.h"
#include "core/failures.h"
#include "core/stale_step.h"
#include "ui/app_navigator.h"
#include "ui/toaster.h"

#include <algorithm>
#include <array>
#include <exception>
#include <iterator>

namespace {

// The order is shared by qualities() and qualityIndex(), so a position here is also the row in the
// quality list. 0 stands first and is the fallback for values not listed.
constexpr std::array kQualities{0, 1080, 720, 480};

} // namespace

DownloadPicker::DownloadPicker(QObject *parent) : QObject(parent) {}

void DownloadPicker::setDetail(DramaDetail detail)
{
    m_detail = std::move(detail);
    restart();
}

void DownloadPicker::setPreferences(const DownloadPreferences &preferences)
{
    m_preferences = preferences;
    restart();
}

// Rebuilds the choice from scratch, so edits made since the last detail or preferences are lost.
void DownloadPicker::restart()
{
    m_selected.clear();
    for (const Episode &episode :
         DownloadSelection::initial(m_detail.episodes, m_preferences.quality, m_preferences.includeVip).episodes)
        m_selected.insert(episode.number);
    // m_quality must be one of kQualities: a preference of 540, for example, becomes 0.
    m_quality = std::find(kQualities.begin(), kQualities.end(), m_preferences.quality) != kQualities.end()
                  ? m_preferences.quality
                  : 0;
    Q_EMIT changed();
}

void DownloadPicker::setDetailValue(const QVariant &value)
{
    // Only an exact DramaDetail is taken; a value of another type, such as an undefined one from
    // QML, leaves the picker as it was.
    if (value.metaType() == QMetaType::fromType<DramaDetail>())
        setDetail(value.value<DramaDetail>());
}

void DownloadPicker::setPreferencesValue(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<DownloadPreferences>())
        setPreferences(value.value<DownloadPreferences>());
}

QVariantList DownloadPicker::selectedList() const
{
    QVariantList numbers;
    numbers.reserve(m_selected.size());
    for (const qint64 number : m_selected)
        numbers.append(number);
    return numbers;
}

void DownloadPicker::setQuality(int quality)
{
    // Normalised before the comparison, so asking for 540 while at 0 changes nothing and emits
    // nothing.
    const int value = std::find(kQualities.begin(), kQualities.end(), quality) != kQualities.end() ? quality : 0;
    if (m_busy || value == m_quality)
        return;
    m_quality = value;
    Q_EMIT changed();
}

QVariantList DownloadPicker::qualities()
{
    QVariantList entries;
    for (const int quality : kQualities) {
        entries.append(QVariantMap{{QStringLiteral("value"), quality},
                                   {QStringLiteral("label"), quality == 0 ? QStringLiteral("自动 · 高清")
                                                                          : QStringLiteral("%1P").arg(quality)}});
    }
    return entries;
}

// setQuality() and restart() only store listed values, so the search never reaches the end; 720
// gives index 2.
int DownloadPicker::qualityIndex() const
{
    return int(std::find(kQualities.begin(), kQualities.end(), m_quality) - kQualities.begin());
}

bool DownloadPicker::vipSelected() const
{
    return std::any_of(m_detail.episodes.cbegin(), m_detail.episodes.cend(),
                       [this](const Episode &episode) { return episode.vip && m_selected.contains(episode.number); });
}

DownloadSelection DownloadPicker::selection() const
{
    DownloadSelection selection;
    selection.quality = m_quality;
    // Walks the detail rather than the set, because a QSet has no order of its own.
    for (const Episode &episode : m_detail.episodes) {
        if (m_selected.contains(episode.number))
            selection.episodes.append(episode);
    }
    return selection;
}

void DownloadPicker::toggle(int index)
{
    if (m_busy || index < 0 || index >= m_detail.episodes.size())
        return;
    const qint64 number = m_detail.episodes.at(index).number;
    // Removal is tried before the limit is checked, so an episode can still be dropped when the
    // picker is full.
    if (m_selected.remove(number)) {
        Q_EMIT changed();
        return;
    }
    if (m_selected.size() >= kLimit) {
        Toaster::instance().show(QStringLiteral("一次最多加入 500 集，请分批下载"));
        return;
    }
    m_selected.insert(number);
    Q_EMIT changed();
}

void DownloadPicker::select(const QList<Episode> &episodes)
{
    if (m_busy)
        return;
    m_selected.clear();
    // Takes episodes from the front: of 620, the first 500 are chosen and the notice below is
    // shown.
    for (qsizetype i = 0; i < std::min<qsizetype>(episodes.size(), kLimit); ++i)
        m_selected.insert(episodes.at(i).number);
    if (episodes.size() > kLimit)
        Toaster::instance().show(QStringLiteral("已选前 500 集；可清空后按分组选择其他集数，或从发现页使用整剧批量下载"));
    Q_EMIT changed();
}

void DownloadPicker::selectAll()
{
    select(m_detail.episodes);
}

void DownloadPicker::selectNonVip()
{
    QList<Episode> free;
    std::copy_if(m_detail.episodes.cbegin(), m_detail.episodes.cend(), std::back_inserter(free),
                 [](const Episode &episode) { return !episode.vip; });
    select(free);
}

void DownloadPicker::clear()
{
    if (m_busy || m_selected.isEmpty())
        return;
    m_selected.clear();
    Q_EMIT changed();
}

void DownloadPicker::submit()
{
    fireAndForget(submitted());
}

QCoro::Task<> DownloadPicker::submitted()
{
    if (!canSubmit())
        co_return;
    DownloadSelection chosen = selection();
    if (!m_onSubmit) {
        PageNavigator::instance().close(this, QVariant::fromValue(chosen));
        co_return;
    }
    m_busy = true;
    Q_EMIT changed();
    // The page may be gone when the handler answers.
    const StaleStepGuard mounted = StaleStepGuard::of(this);
    // A copy in the coroutine frame keeps the callable alive across the wait, even if
    // setSubmitHandler() replaces the member.
    const SubmitHandler handler = m_onSubmit;
    std::exception_ptr failure;
    try {
        co_await handler(std::move(chosen));
    } catch (...) {
        failure = std::current_exception();
    }
    // Must come before any member is touched; the guard itself lives in the coroutine frame.
    if (!mounted)
        co_return;
    // A failure keeps the chosen episodes so the user can submit again; only success empties the
    // set.
    if (failure)
        Toaster::instance().show(failureText(failure, QStringLiteral("加入下载失败，请重试")));
    else
        m_selected.clear();
    m_busy = false;
    Q_EMIT changed();
}
