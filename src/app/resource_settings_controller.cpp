/*
 * Keeps an editable copy of the core's resource settings and exchanges it with the core through
 * two coroutines. load() fills the copy by apply(), the setters and pickers change it locally, and
 * saveSettings() sends it whole, which needs an earlier successful load. Both accept a reply only
 * while allowed() holds, which compares the store's current epoch with the one remembered at first
 * use. Out-of-range picks and unchanged values are dropped without a signal.
 */
#include "app/resource_settings_controller.h"

#include "core/async.h"
#include "core/failures.h"
#include "core/core_settings.h"
#include "ui/toaster.h"

#include <algorithm>
#include <cmath>

namespace {

// Bounds shared by count(), which builds the list, and pickCount(), which checks the pick; the
// list index is the value minus the lowest count.
constexpr qint64 kLowestCount = 1;
constexpr qint64 kHighestCount = 6;
constexpr qint64 kIntervalStep = 50;
constexpr qint64 kLongestInterval = 5000;

const QString kCatalogConcurrency = QStringLiteral("catalogConcurrency");
const QString kDownloadConcurrency = QStringLiteral("downloadConcurrency");

} // namespace

ResourceSettingsController::ResourceSettingsController(QObject *parent) : QObject(parent) {}

void ResourceSettingsController::setRepository(AppRepository *repository)
{
    if (m_repository == repository)
        return;
    m_repository = repository;
    Q_EMIT changed();
}

qint64 ResourceSettingsController::pageEpoch() const
{
    // The first call with a store fixes the epoch for the life of the page; later calls return the
    // same number. Until a store is set the answer is -1 and nothing is remembered.
    if (!m_epoch && m_store)
        m_epoch = m_store->profileEpoch();
    return m_epoch.value_or(-1);
}

bool ResourceSettingsController::allowed() const
{
    // The store is tested first, so the epoch comparison never works with the -1 placeholder.
    return m_store && pageEpoch() == m_store->profileEpoch() && !m_store->locked() && !m_store->blocked()
        && m_store->profile().admin;
}

CoreSettings *ResourceSettingsController::coreSettings() const
{
    return m_repository ? m_repository->coreSettings() : nullptr;
}

void ResourceSettingsController::setProxyMode(const QString &mode)
{
    // No choice counts as the system's proxy.
    const QString picked = mode.isEmpty() ? QStringLiteral("auto") : mode;
    // The comparison uses the mapped value, so an empty choice while "auto" is set emits nothing.
    if (m_proxyMode == picked)
        return;
    m_proxyMode = picked;
    Q_EMIT changed();
}

void ResourceSettingsController::setProxyUrl(const QString &url)
{
    if (m_proxyUrl == url)
        return;
    m_proxyUrl = url;
    Q_EMIT changed();
}

void ResourceSettingsController::setShowProxy(bool show)
{
    if (m_showProxy == show)
        return;
    m_showProxy = show;
    Q_EMIT changed();
}

void ResourceSettingsController::setDownloadBySource(bool bySource)
{
    if (m_downloadBySource == bySource)
        return;
    m_downloadBySource = bySource;
    Q_EMIT changed();
}

QVariantMap ResourceSettingsController::count(const QString &label, const QString &field, qint64 value)
{
    // The index is the position in this list: 3 gives index 2, while 9 gives -1 and still appears
    // in "value" and "text".
    QVariantList values;
    for (qint64 each = kLowestCount; each <= kHighestCount; ++each)
        values.append(each);
    return {{QStringLiteral("label"), label},
            {QStringLiteral("field"), field},
            {QStringLiteral("value"), value},
            {QStringLiteral("text"), QString::number(value)},
            {QStringLiteral("index"), value >= kLowestCount && value <= kHighestCount ? int(value - kLowestCount) : -1},
            {QStringLiteral("values"), values}};
}

QVariantMap ResourceSettingsController::catalogConcurrency() const
{
    return count(QStringLiteral("目录请求并发"), kCatalogConcurrency, m_catalogConcurrency);
}

QVariantMap ResourceSettingsController::downloadConcurrency() const
{
    return count(QStringLiteral("同时下载数量"), kDownloadConcurrency, m_downloadConcurrency);
}

qint64 ResourceSettingsController::sliderInterval(double value)
{
    // NaN would pass through the clamp, and converting it to an integer is undefined.
    if (!std::isfinite(value))
        return 0;
    // std::round takes halves away from zero, as the slider's value is meant.
    const double whole = std::round(std::clamp(value, 0.0, double(kLongestInterval)));
    // Rounding to whole milliseconds first can change the step: 274.6 becomes 275, then 5.5 steps
    // round to 6, giving 300, where dividing 274.6 directly would give 250. The longest interval
    // is a multiple of the step, so the result can't exceed it.
    return qint64(std::round(whole / double(kIntervalStep))) * kIntervalStep;
}

void ResourceSettingsController::moveSlider(double value)
{
    const qint64 interval = sliderInterval(value);
    // Movement within one step is silent: at 250, a position of 260 still gives 250.
    if (interval == m_catalogIntervalMs)
        return;
    m_catalogIntervalMs = interval;
    Q_EMIT changed();
}

void ResourceSettingsController::pickCount(const QString &field, const QVariant &value)
{
    bool ok = false;
    const qint64 picked = value.toLongLong(&ok);
    if (!value.isValid() || !ok || picked < kLowestCount || picked > kHighestCount)
        return;
    // An unknown field name gives no target, and the pick is ignored.
    qint64 *target = field == kCatalogConcurrency ? &m_catalogConcurrency
        : field == kDownloadConcurrency           ? &m_downloadConcurrency
                                                  : nullptr;
    if (!target || *target == picked)
        return;
    *target = picked;
    Q_EMIT changed();
}

void ResourceSettingsController::setError(QString error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT changed();
}

void ResourceSettingsController::apply(const ResourceSettings &settings)
{
    // Replaces unsaved edits too. The members are written directly so that one signal follows once
    // the whole set is consistent.
    m_settings = settings;
    m_proxyMode = settings.proxyMode;
    m_proxyUrl = settings.proxyUrl;
    m_catalogConcurrency = settings.catalogConcurrency;
    m_catalogIntervalMs = settings.catalogIntervalMs;
    m_downloadConcurrency = settings.downloadConcurrency;
    m_downloadBySource = settings.downloadBySource;
    m_error.clear();
    Q_EMIT changed();
}

void ResourceSettingsController::reload()
{
    fireAndForget(load());
}

void ResourceSettingsController::save()
{
    fireAndForget(saveSettings());
}

QCoro::Task<> ResourceSettingsController::load()
{
    // The epoch is fixed before the first suspension, so a change of user during the read makes
    // allowed() false for the reply.
    const QPointer<ResourceSettingsController> self(this);
    (void)pageEpoch();
    // Neither the error nor a spinner changes here: a retry keeps the failure panel until its answer.
    try {
        CoreSettings *core = coreSettings();
        // Thrown inside the try so that a missing core reaches the error line like a failed read;
        // settings loaded earlier stay in place.
        if (!core)
            throw AppFailure(QStringLiteral("读取失败，请重试"));
        const ResourceSettings settings = co_await core->resourceSettings();
        if (self && allowed())
            apply(settings);
    } catch (...) {
        if (self)
            setError(failureText(std::current_exception()));
    }
}

QCoro::Task<> ResourceSettingsController::saveSettings()
{
    const QPointer<ResourceSettingsController> self(this);
    CoreSettings *core = coreSettings();
    if (m_saving || !loaded() || !allowed() || !core)
        co_return;
    // Set before the first suspension, so a second save() during the request returns at the guard
    // above.
    m_saving = true;
    m_error.clear();
    Q_EMIT changed();
    // The request is a snapshot: edits made while it is under way stay in the fields but aren't
    // part of it.
    ResourceSettings edited;
    edited.proxyMode = m_proxyMode;
    // Sent whatever the mode, so that the address survives a spell of another mode.
    edited.proxyUrl = m_proxyUrl.trimmed();
    edited.catalogConcurrency = m_catalogConcurrency;
    edited.catalogIntervalMs = m_catalogIntervalMs;
    edited.downloadConcurrency = m_downloadConcurrency;
    edited.downloadBySource = m_downloadBySource;
    try {
        const ResourceSettings stored = co_await core->saveResourceSettings(std::move(edited));
        if (self && allowed()) {
            // The reply's notes show from now on; what is being edited stays as the user left it.
            m_settings = stored;
            Toaster::instance().show(QStringLiteral("设置已保存，将用于后续请求和下载任务"), 4000);
        }
    } catch (...) {
        // Written without setError() because the signal at the end announces the error together
        // with the end of saving.
        if (self)
            m_error = failureText(std::current_exception());
    }
    if (!self)
        co_return;
    // Reached after success, failure and an ignored reply alike, so the page doesn't stay in the
    // saving state.
    m_saving = false;
    Q_EMIT changed();
}
