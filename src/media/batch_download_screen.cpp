/*
 * Presents one BatchDownloads to QML: start() builds it from the properties set so far, connects
 * its changed signal to refresh() and launches the reading. From then on user actions are
 * forwarded to the model, the model notifies, and refresh() rebuilds the rows and emits changed,
 * on which bindings read the derived getters again. Before start(), or after the model's
 * constructor refused the dramas, m_batch is null, so the getters fall back to neutral values and
 * calls meant for the model do nothing.
 */
#include "media/batch_download_screen.h"

#include "core/async.h"
#include "core/failures.h"
#include "ui/media_pages.h"

#include <QVariantMap>

#include <algorithm>
#include <array>

namespace {

// BatchDownloads::setQuality accepts these same four values, so an added quality must be added
// there too. Zero stands first because qualityIndex() falls back to index 0.
constexpr std::array kQualities{0, 1080, 720, 480};

} // namespace

BatchDownloadScreen::BatchDownloadScreen(QObject *parent)
    : QObject(parent)
    , m_rows(new KeyedListModel(this))
{
}

BatchDownloadScreen::~BatchDownloadScreen()
{
    // Disposing first disconnects changed, so a step still waiting does not call refresh() on a
    // half-destroyed screen.
    if (m_batch)
        m_batch->dispose();
}

void BatchDownloadScreen::setRepository(AppRepository *repository)
{
    if (m_repository == repository)
        return;
    m_repository = repository;
    Q_EMIT changed();
}

void BatchDownloadScreen::setStore(LocalStore *store)
{
    m_store.set(store);
}

QVariantList BatchDownloadScreen::dramaList() const
{
    QVariantList list;
    for (const Drama &drama : m_dramas)
        list.append(QVariant::fromValue(drama));
    return list;
}

void BatchDownloadScreen::setDramaList(const QVariantList &dramas)
{
    QList<Drama> list;
    for (const QVariant &value : dramas) {
        // Skips entries of another type, which could otherwise turn into default-constructed
        // dramas.
        if (value.metaType() == QMetaType::fromType<Drama>())
            list.append(value.value<Drama>());
    }
    setDramas(std::move(list));
}

void BatchDownloadScreen::setDramas(QList<Drama> dramas)
{
    // start() hands this list to the model once, so dramas set later do not reach an existing
    // batch.
    m_dramas = std::move(dramas);
    Q_EMIT changed();
}

void BatchDownloadScreen::start()
{
    if (m_started)
        return;
    // Set before the attempt, so a refused list is not tried again.
    m_started = true;
    try {
        m_batch = std::make_unique<BatchDownloads>(m_repository, m_store, m_dramas);
    } catch (const AppFailure &failure) {
        m_refusal = failure.error();
        refresh();
        return;
    }
    // Connected before prepare(), which runs up to its first suspension at once and already
    // notifies on the way.
    connect(m_batch.get(), &BatchDownloads::changed, this, &BatchDownloadScreen::refresh);
    refresh();
    fireAndForget(m_batch->prepare());
}

void BatchDownloadScreen::refresh()
{
    QList<KeyedListModel::Row> rows;
    if (m_batch) {
        const bool includeVip = m_batch->includeVip();
        const bool submitted = m_batch->submitted();
        for (const auto &item : m_batch->items()) {
            const QString title = item->detail ? item->detail->drama.title : item->drama.title;
            // Ids are unique here because the model merges repeated dramas. Row order follows
            // items(), which select() relies on.
            rows.append({QStringLiteral("batch-drama-") + item->drama.id,
                         QVariantMap{{QStringLiteral("selected"), item->selected},
                                     {QStringLiteral("title"), title},
                                     {QStringLiteral("subtitle"), subtitle(*item, includeVip, submitted)},
                                     {QStringLiteral("failed"), !item->error.isEmpty()}}});
        }
    }
    m_rows->replace(std::move(rows));
    Q_EMIT changed();
}

// Picks the first state that applies: reading, error, unread, nothing chosen, then a joined line.
// With 12 distinct episodes, 2 of them VIP and VIP excluded, 7 added and 3 existing give "已选 10 集
// · 排除 2 集 VIP · 新增 7 集 · 已有 3 集", followed by "已加入队列" once submitted with nothing pending, and by
// a warning if there is one.
QString BatchDownloadScreen::subtitle(const BatchDownloadItem &item, bool includeVip, bool submitted)
{
    if (item.reading)
        return QStringLiteral("正在读取分集");
    if (!item.error.isEmpty())
        return item.error;
    if (!item.detail)
        return QStringLiteral("等待读取分集");
    const qsizetype chosen = item.episodes(includeVip).size();
    const qsizetype vip = std::count_if(item.detail->episodes.cbegin(), item.detail->episodes.cend(),
                                        [](const Episode &episode) { return episode.vip; });
    // prepare() rejects a detail without episodes, so for an item it filled, zero means that all
    // episodes are VIP and VIP is off.
    if (chosen == 0)
        return QStringLiteral("没有非 VIP 分集，可手动选择包含 VIP");
    QStringList parts{QStringLiteral("已选 %1 集").arg(chosen)};
    if (!includeVip && vip > 0)
        parts << QStringLiteral("排除 %1 集 VIP").arg(vip);
    if (item.added > 0)
        parts << QStringLiteral("新增 %1 集").arg(item.added);
    if (item.existing > 0)
        parts << QStringLiteral("已有 %1 集").arg(item.existing);
    if (submitted && item.pending(includeVip).isEmpty())
        parts << QStringLiteral("已加入队列");
    if (!item.detail->warning.isEmpty())
        parts << item.detail->warning;
    return parts.join(QStringLiteral(" · "));
}

bool BatchDownloadScreen::valid() const
{
    return m_batch && m_batch->valid();
}

bool BatchDownloadScreen::running() const
{
    return m_batch && (m_batch->preparing() || m_batch->submitting());
}

bool BatchDownloadScreen::locked() const
{
    // A finished submit keeps the lock, since submitted() stays true; the model refuses
    // adjustments for just as long.
    return !m_batch || running() || m_batch->submitted();
}

QString BatchDownloadScreen::heading() const
{
    return QStringLiteral("%1 部短剧").arg(m_batch ? qsizetype(m_batch->items().size()) : 0);
}

QVariantList BatchDownloadScreen::qualities()
{
    QVariantList entries;
    for (const int quality : kQualities) {
        entries.append(QVariantMap{{QStringLiteral("value"), quality},
                                   {QStringLiteral("label"), quality == 0 ? QStringLiteral("自动 · 优先高清")
                                                                          : QStringLiteral("%1P").arg(quality)}});
    }
    return entries;
}

int BatchDownloadScreen::qualityIndex() const
{
    const int quality = m_batch ? m_batch->quality() : 0;
    const auto found = std::find(kQualities.begin(), kQualities.end(), quality);
    // 720 gives index 2; a quality outside the list shows as automatic.
    return found == kQualities.end() ? 0 : int(found - kQualities.begin());
}

bool BatchDownloadScreen::includeVip() const
{
    return m_batch && m_batch->includeVip();
}

QString BatchDownloadScreen::message() const
{
    return m_batch ? m_batch->message() : QString();
}

QString BatchDownloadScreen::currentLine() const
{
    const BatchDownloadItem *current = m_batch ? m_batch->current() : nullptr;
    if (!current)
        return {};
    const QString title = current->detail ? current->detail->drama.title : current->drama.title;
    return (m_batch->submitting() ? QStringLiteral("正在添加：") : QStringLiteral("正在读取：")) + title;
}

QString BatchDownloadScreen::summary() const
{
    if (!m_batch)
        return {};
    QStringList parts{QStringLiteral("新增 %1 集").arg(m_batch->added()), QStringLiteral("已有 %1 集").arg(m_batch->existing())};
    if (m_batch->failures() > 0)
        parts << QStringLiteral("%1 部需重试").arg(m_batch->failures());
    if (m_batch->stopped())
        parts << QStringLiteral("已停止后续添加，已加入任务继续下载");
    return parts.join(QStringLiteral(" · "));
}

QString BatchDownloadScreen::stopLabel() const
{
    if (!running())
        return {};
    // Asked only after running(), because the model keeps stopped() true once the step has ended.
    if (m_batch->stopped())
        return QStringLiteral("正在停止");
    return m_batch->submitting() ? QStringLiteral("停止添加") : QStringLiteral("停止读取");
}

bool BatchDownloadScreen::stopEnabled() const
{
    return running() && !m_batch->stopped();
}

bool BatchDownloadScreen::canRetry() const
{
    // Retry is for reading only: prepare() skips dramas that already have a detail, while failed
    // additions go on through submit().
    return m_batch && !running() && m_batch->unread() > 0;
}

bool BatchDownloadScreen::canOpenDownloads() const
{
    return m_batch && !running() && m_batch->added() + m_batch->existing() > 0 && m_store.data() && m_store->canDownload();
}

QString BatchDownloadScreen::submitLabel() const
{
    // Counts what is still outstanding, so after 30 of 40 episodes went through the label offers
    // to continue with 10.
    const int pending = m_batch ? m_batch->pendingEpisodes() : 0;
    return (m_batch && m_batch->submitted() ? QStringLiteral("继续添加 · %1 集") : QStringLiteral("加入下载 · %1 集")).arg(pending);
}

bool BatchDownloadScreen::canSubmit() const
{
    return m_batch && !running() && m_store.data() && m_store->canDownload() && m_batch->pendingEpisodes() > 0;
}

void BatchDownloadScreen::setQuality(const QVariant &quality)
{
    // An invalid value counts as 0, the automatic choice; numbers outside the list are ignored by
    // the model.
    if (m_batch)
        m_batch->setQuality(quality.isValid() ? quality.toInt() : 0);
}

void BatchDownloadScreen::setIncludeVip(const QVariant &value)
{
    if (m_batch)
        m_batch->setIncludeVip(value.isValid() && value.toBool());
}

void BatchDownloadScreen::select(int row, const QVariant &value)
{
    // The row is an index into items(); the bounds check comes before the cast, where a negative
    // value would become huge.
    if (!m_batch || row < 0 || row >= int(m_batch->items().size()))
        return;
    m_batch->select(m_batch->items().at(std::size_t(row)).get(), value.isValid() && value.toBool());
}

void BatchDownloadScreen::stop()
{
    if (m_batch)
        m_batch->stop();
}

void BatchDownloadScreen::retry()
{
    if (m_batch)
        fireAndForget(m_batch->prepare());
}

void BatchDownloadScreen::submit()
{
    if (m_batch)
        fireAndForget(m_batch->submit());
}

void BatchDownloadScreen::openDownloads()
{
    fireAndForget(MediaPages::openDownloads(DownloadsRequest{false}, m_repository, QPointer<QObject>(m_store.data())));
}
