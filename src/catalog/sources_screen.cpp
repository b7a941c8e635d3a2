/*
 * Shows the state of the catalog sources and runs jobs on them. Replies from the repository land
 * in maps keyed by source id, `m_statuses` for results and `m_errors` for failed calls; cardOf()
 * joins these with the pending and expanded sets, and SourceCard::of() derives the texts and flags
 * from that alone. updateCard() signals only when the derived card differs from the last one.
 * After open(), a ticker drives the countdowns and the periodic reads, while run() starts a job on
 * request. Both kinds of call take a guard before waiting and consult it afterwards, so that an
 * outdated reply is dropped.
 */
#include "catalog/sources_screen.h"

#include "core/app_repository.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/failures.h"
#include "core/variant_list.h"
#include "store/local_store.h"
#include "ui/app_navigator.h"
#include "ui/toaster.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJSEngine>

#include <algorithm>
#include <vector>

namespace {

constexpr qint64 kTickMs = 1000;
// Ticks between reads while no job runs; while one runs, every second tick.
constexpr int kIdleTicks = 10;
constexpr int kCopiedToastMs = 4000;
const QString kHuangguo = QStringLiteral("huangguo");

QString number(qint64 value)
{
    return QString::number(value);
}

} // namespace

QString sourceTimestamp(const std::optional<DateTime> &time)
{
    // A missing time gives a text of its own. A present one is shown in local time without the
    // year, as in "3/5 14:07" for the fifth of March.
    if (!time)
        return QStringLiteral("尚无记录");
    return time->toQDateTime().toLocalTime().toString(QStringLiteral("M/d HH:mm"));
}

QString sourceHealthLabel(const QString &state)
{
    if (state == u"ok")
        return QStringLiteral("连接检测通过");
    if (state == u"catalogOnly")
        return QStringLiteral("目录正常 · 播放未检测");
    if (state == u"checking")
        return QStringLiteral("检测中");
    if (state == u"failed")
        return QStringLiteral("检测未通过");
    // A state that matches none of the above also reads as not yet checked.
    return QStringLiteral("尚未检测");
}

std::optional<Drama> sourceJobDrama(const std::optional<Drama> &drama, const QString &source)
{
    // A drama of another source is withheld, and the job then starts without one.
    if (drama && drama->source == source)
        return drama;
    return std::nullopt;
}

QList<SourceSite> orderedSources(QList<SourceSite> sites, const QString &currentSourceId)
{
    const auto current = std::find_if(sites.begin(), sites.end(),
                                      [&](const SourceSite &site) { return site.id == currentSourceId; });
    // Moves one site to the front and keeps the order of the rest: with c current, a, b, c, d
    // becomes c, a, b, d. An unknown id leaves the list as it was.
    if (current != sites.end())
        std::rotate(sites.begin(), current, current + 1);
    return sites;
}

QString sourceDiagnostics(const SourceSite &site, const SourceStatus &status)
{
    QString text;
    // Each line, the last included, ends with a newline, and absent parts add no line at all.
    const auto line = [&text](const QString &value) { text += value + u'\n'; };
    line(site.name);
    line(QStringLiteral("缓存 ") + number(status.count) + QStringLiteral(" 部，更新 ") + sourceTimestamp(status.updatedAt));
    if (status.health) {
        const SourceHealth &health = *status.health;
        line(sourceHealthLabel(health.state) + QStringLiteral(" · ") + sourceTimestamp(health.checkedAt));
        if (!health.sample.isEmpty())
            line(QStringLiteral("检测剧集：") + health.sample);
        for (const SourceHealthStep &step : health.steps) {
            line(step.name + u'：' + step.message);
            // Always, so that a step that never reached a server still says so.
            line(step.host + QStringLiteral(" HTTP ") + number(step.httpStatus) + QStringLiteral(" · ")
                 + number(step.elapsedMs) + QStringLiteral(" ms"));
            if (!step.cfRay.isEmpty())
                line(QStringLiteral("CF Ray: ") + step.cfRay);
        }
    }
    if (!status.error.isEmpty())
        line(status.error);
    if (!status.storageError.isEmpty())
        line(status.storageError);
    return text;
}

SourceCard SourceCard::of(const Inputs &inputs)
{
    SourceCard card;
    const std::optional<SourceStatus> &status = inputs.status;
    card.id = inputs.site.id;
    card.name = inputs.site.name;
    // Busy covers both a request still on its way and a job that the last status reports as
    // running, so the buttons do not come alive between the two.
    card.busy = inputs.pending || (status && status->running);
    card.wait = status ? status->retrySeconds() : 0;
    card.actionsEnabled = !card.busy && card.wait == 0 && !inputs.localFile;
    // The error of the last failed call takes precedence over the one inside the status, which may
    // be older.
    if (inputs.error)
        card.error = *inputs.error;
    else if (status)
        card.error = status->error;

    const qint64 count = status ? status->count : 0;
    card.countText = number(count) + QStringLiteral(" 部");
    card.updatedText = QStringLiteral("最近更新：") + sourceTimestamp(status ? status->updatedAt : std::nullopt);
    // A count of at least 1 also proves that there is a status, which is why it is read here
    // without a test.
    if (count >= 1) {
        card.pageText = QStringLiteral("已加载至第 ") + number(status->page) + QStringLiteral(" 页")
                        + (status->hasMore ? QStringLiteral(" · 可继续加载") : QStringLiteral(" · 当前分页已加载完"));
    }

    card.running = status && status->running;
    // Stopping depends neither on the countdown nor on `actionsEnabled`, which is false while a
    // job runs. A request on its way still blocks it.
    card.stopEnabled = card.running && !inputs.pending;
    // Before the first status, more pages are assumed. This flag does not take busy or waiting
    // into account; `actionsEnabled` carries those.
    card.moreEnabled = !status || status->hasMore;
    card.vipVisible = inputs.site.id == u"huangdou";
    const qint64 unknownVip = status ? status->unknownVip : 0;
    card.vipText = QStringLiteral("补齐 VIP 资料（") + number(unknownVip) + QStringLiteral(" 部）");
    card.vipEnabled = unknownVip > 0;

    if (card.busy) {
        // A total of 0 leaves the progress untouched and avoids a division by zero. 5 of 20 gives
        // 0.25, and 21 of 20 is held at 1.0.
        if (status && status->total > 0)
            card.progress = std::clamp(double(status->completed) / double(status->total), 0.0, 1.0);
        // The first request for a source can be pending before any status exists, hence the
        // fallback text. With a total of 20 and 5 completed, " · 5/20" is appended.
        card.stageText = status ? status->stage : QStringLiteral("准备中");
        if (status && status->total >= 1)
            card.stageText += QStringLiteral(" · ") + number(status->completed) + u'/' + number(status->total);
    } else if (status && !status->stage.isEmpty()) {
        // When nothing is busy, the last stage stays visible as the outcome, with the number added
        // if there was any.
        card.stageText = status->stage;
        if (status->added >= 1)
            card.stageText += QStringLiteral(" · 新增 ") + number(status->added) + QStringLiteral(" 部");
    }
    if (card.wait > 0)
        card.waitText = QStringLiteral("请在 ") + number(card.wait) + QStringLiteral(" 秒后重试");

    if (status) {
        card.storageError = status->storageError;
        // A countdown does not hold back a retry of the save.
        card.retrySaveEnabled = !card.storageError.isEmpty() && !card.busy && !inputs.localFile;
    }

    // Open before the first check result arrives, so that it shows as soon as it does.
    card.expanded = inputs.expanded;
    if (status && status->health) {
        const SourceHealth &health = *status->health;
        card.hasHealth = true;
        card.healthLabel = sourceHealthLabel(health.state);
        card.checkedText = sourceTimestamp(health.checkedAt);
        if (!health.sample.isEmpty())
            card.sampleText = QStringLiteral("检测剧集：") + health.sample;
        for (const SourceHealthStep &step : health.steps) {
            SourceCardStep line;
            line.ok = step.state == u"ok";
            line.text = step.name + u'：' + step.message;
            // Unlike the copied diagnostics, the card leaves the detail out when a step has
            // neither a host nor an HTTP status. With a host but no status it shows just the host
            // and the time, as in "host · 120 ms".
            if (!step.host.isEmpty() || step.httpStatus > 0) {
                line.detail = step.host;
                if (step.httpStatus > 0)
                    line.detail += QStringLiteral(" · HTTP ") + number(step.httpStatus);
                line.detail += QStringLiteral(" · ") + number(step.elapsedMs) + QStringLiteral(" ms");
            }
            card.steps.append(line);
        }
    }
    return card;
}

QVariantList SourceCard::stepList() const
{
    return toVariantList(steps);
}

QList<SourceListGroup> SourceListGroup::of(const QList<SourceSite> &orderedSites, const QString &currentSourceId,
                                           const QHash<QString, SourceStatus> &statuses)
{
    QList<SourceListGroup> groups;
    for (const SourceGroup &group : SourceGroup::fromSources(orderedSites)) {
        SourceListGroup entry;
        entry.id = group.id;
        entry.name = group.name;
        entry.expandable = group.id == kHuangguo;
        qint64 count = 0;
        for (const SourceSite &site : group.sites) {
            entry.sources.append(site.id);
            // A site without a status adds the count of a default one. The sum is part of the
            // group, so new statuses can change a subtitle and rebuild() has to run after each
            // read.
            count += statuses.value(site.id).count;
            // The group holding the current source starts open; rebuild() uses this only the first
            // time it meets the group.
            if (site.id == currentSourceId)
                entry.initiallyOpen = true;
        }
        if (entry.expandable)
            entry.subtitle = number(group.sites.size()) + QStringLiteral(" 个入口 · ") + number(count) + QStringLiteral(" 部");
        groups.append(entry);
    }
    return groups;
}

SourcesScreen::SourcesScreen(QObject *parent) : QObject(parent) {}

SourcesScreen::~SourcesScreen() = default;

void SourcesScreen::setRepository(AppRepository *repository)
{
    m_repository = repository;
    rebuild();
    Q_EMIT configured();
}

void SourcesScreen::setCurrentSourceId(const QString &id)
{
    if (id == m_currentSourceId)
        return;
    m_currentSourceId = id;
    rebuild();
    Q_EMIT configured();
}

void SourcesScreen::setDrama(std::optional<Drama> drama)
{
    m_drama = std::move(drama);
    Q_EMIT configured();
}

QVariant SourcesScreen::dramaValue() const
{
    return m_drama ? QVariant::fromValue(*m_drama) : QVariant();
}

void SourcesScreen::setDramaValue(const QVariant &value)
{
    // The type must be exactly Drama: anything else, an invalid value included, clears the drama
    // instead of producing a default-constructed one.
    setDrama(value.metaType() == QMetaType::fromType<Drama>() ? std::optional<Drama>(value.value<Drama>())
                                                               : std::nullopt);
}

QVariantList SourcesScreen::groupList() const
{
    return toVariantList(m_groups);
}

SourceSite SourcesScreen::site(const QString &source) const
{
    for (const SourceSite &site : m_sites) {
        if (site.id == source)
            return site;
    }
    // An id that the store's list does not hold is still resolved, so a card can be built for it.
    return SourceSite::byId(source);
}

void SourcesScreen::rebuild()
{
    m_sites = m_store ? orderedSources(m_store->sources(), m_currentSourceId) : QList<SourceSite>();
    QList<SourceListGroup> groups = SourceListGroup::of(m_sites, m_currentSourceId, m_statuses);
    for (const SourceListGroup &group : std::as_const(groups)) {
        // Only a group not met before takes its initial state. Later reads, or a change of current
        // source, therefore do not undo what the user opened or closed.
        if (group.expandable && !m_groupOpen.contains(group.id))
            m_groupOpen.insert(group.id, group.initiallyOpen);
    }
    // The groups are compared as a whole, so a periodic read that changed nothing sends no signal
    // to the view.
    if (groups != m_groups) {
        m_groups = std::move(groups);
        Q_EMIT groupsChanged();
    }
    for (const SourceSite &site : std::as_const(m_sites))
        updateCard(site.id);
}

SourceCard SourcesScreen::cardOf(const QString &source) const
{
    SourceCard::Inputs inputs;
    inputs.site = site(source);
    // Looked up with find rather than value(), so that "no status yet" stays distinct from a
    // default status; SourceCard::of() treats the two differently.
    if (const auto status = m_statuses.constFind(source); status != m_statuses.cend())
        inputs.status = *status;
    inputs.pending = m_pending.contains(source);
    if (const auto error = m_errors.constFind(source); error != m_errors.cend())
        inputs.error = *error;
    inputs.expanded = m_expanded.contains(source);
    // Having no repository counts as a local file, which disables the actions.
    inputs.localFile = !m_repository || m_repository->isLocalFileRepository();
    return SourceCard::of(inputs);
}

QVariant SourcesScreen::card(const QString &source) const
{
    return QVariant::fromValue(cardOf(source));
}

void SourcesScreen::updateCard(const QString &source)
{
    SourceCard current = cardOf(source);
    const auto shown = m_cards.constFind(source);
    if (shown != m_cards.cend() && *shown == current)
        return;
    // Stored before the signal, so that an updateCard() called from a handler compares against the
    // new card and does not signal again. card() does not read this map; it derives the card
    // afresh.
    m_cards.insert(source, std::move(current));
    Q_EMIT cardChanged(source);
}

bool SourcesScreen::groupOpen(const QString &group) const
{
    return m_groupOpen.value(group);
}

void SourcesScreen::setGroupOpen(const QString &group, bool open)
{
    m_groupOpen.insert(group, open);
}

void SourcesScreen::open()
{
    // The ticker doubles as the mark that the screen is open, so a second call does nothing. The
    // first read starts at once instead of waiting for a tick.
    if (m_ticker)
        return;
    refresh();
    m_ticker = new Ticker(this);
    connect(m_ticker, &Ticker::tick, this, &SourcesScreen::tick);
    m_ticker->start(kTickMs);
}

void SourcesScreen::tick()
{
    ++m_ticks;
    bool counting = false;
    bool running = false;
    for (const SourceStatus &status : std::as_const(m_statuses)) {
        counting = counting || status.retryAt.has_value();
        running = running || status.running;
    }
    // Only the cards whose countdown moved are drawn again.
    if (counting) {
        // The remaining seconds come from the clock, not from a new read, so the card has to be
        // derived again here; updateCard() drops those whose text is unchanged.
        for (auto status = m_statuses.cbegin(); status != m_statuses.cend(); ++status) {
            if (status->retryAt)
                updateCard(status.key());
        }
    }
    // Odd ticks end here. With a job running, reads go out at ticks 2, 4, 6, so every 2 seconds;
    // with none, at 10, 20, 30, so every 10 seconds.
    if (m_ticks % 2 != 0)
        return;
    if (running || m_ticks % kIdleTicks == 0)
        refresh();
}

void SourcesScreen::refresh()
{
    fireAndForget(readStatuses());
}

QCoro::Task<> SourcesScreen::readStatuses()
{
    // One round at a time: a tick that comes while a slow round is still waiting starts no second
    // one.
    if (m_refreshing || !m_repository || !m_store)
        co_return;
    m_refreshing = true;
    Q_EMIT refreshingChanged();
    const QPointer<SourcesScreen> self(this);
    // All at once: each read starts here and is awaited below. Over a copy: a read that answers at once rebuilds
    // the list of sites.
    const QList<SourceSite> sites = m_sites;
    std::vector<QCoro::Task<>> reads;
    // The guard is joined to the source's job request, which runJob() supersedes. A read begun
    // before a job thus cannot overwrite the job's status with an older one.
    for (const SourceSite &site : sites)
        reads.push_back(readStatus(site.id, StaleStepGuard::join(this, m_jobRequests[site.id], m_store)));
    // The whole round is awaited even if the screen goes meanwhile; the reads check their own
    // guards, and the members are touched again only after the test below.
    for (QCoro::Task<> &read : reads)
        co_await std::move(read);
    if (!self)
        co_return;
    m_refreshing = false;
    Q_EMIT refreshingChanged();
}

QCoro::Task<> SourcesScreen::readStatus(QString source, StaleStepGuard read)
{
    const QPointer<AppRepository> repository = m_repository;
    if (!repository)
        co_return;
    std::optional<SourceStatus> status;
    QString failure;
    try {
        status = co_await repository->sourceStatus(source);
    } catch (...) {
        // Caught here, so that one failing source does not break off the round and leave
        // `m_refreshing` set.
        failure = failureText(std::current_exception());
    }
    // Must come before any use of a member, because the screen may be gone or the reply outdated
    // by now.
    if (!read.holds())
        co_return;
    if (status) {
        m_statuses.insert(source, *status);
        m_errors.remove(source);
    } else {
        // The last good status is kept, so the card shows the error next to the counts known
        // before. The next successful read removes it.
        m_errors.insert(source, failure);
    }
    // Done for this source by name, since rebuild() reaches only the sites in the current list;
    // rebuild() then refreshes the group totals.
    updateCard(source);
    rebuild();
}

void SourcesScreen::run(const QString &source, const QString &command)
{
    fireAndForget(runJob(source, command));
}

QCoro::Task<> SourcesScreen::runJob(QString source, QString command)
{
    // One command per source at a time, cancelling included: a second press during the call is
    // ignored.
    if (m_pending.contains(source) || !m_repository)
        co_return;
    const QPointer<SourcesScreen> self(this);
    const QPointer<AppRepository> repository = m_repository;
    const StaleStepGuard user = StaleStepGuard::of(this, m_store);
    // All of this happens before the first wait, so the card turns busy, loses its old error and,
    // for a check, opens at once.
    m_pending.insert(source);
    m_errors.remove(source);
    m_jobRequests[source].supersede();
    if (command == u"check" || command == u"checkCatalog")
        m_expanded.insert(source);
    updateCard(source);

    std::optional<SourceStatus> status;
    QString failure;
    try {
        // Cancelling has a call of its own; other commands are passed on as they are, with the
        // drama only if it belongs to this source.
        if (command == u"cancel") {
            status = co_await repository->cancelSourceJob(source);
        } else {
            const std::optional<Drama> drama = sourceJobDrama(m_drama, source);
            status = co_await repository->startSourceJob(source, command, drama);
        }
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!self)
        co_return;
    // If the guard no longer holds, the result is dropped, but the pending mark below is removed
    // regardless; otherwise the source would stay busy for good.
    if (user.holds()) {
        if (status)
            m_statuses.insert(source, *status);
        else
            m_errors.insert(source, failure);
    }
    m_pending.remove(source);
    updateCard(source);
    rebuild();
}

void SourcesScreen::copy(const QString &source)
{
    // A source not read yet is described by an idle status, so there is always something to copy.
    const SourceStatus status = m_statuses.value(source, SourceStatus::idle(source));
    QGuiApplication::clipboard()->setText(sourceDiagnostics(site(source), status));
    Toaster::instance().show(QStringLiteral("诊断信息已复制"), kCopiedToastMs);
}

void SourcesScreen::toggleDetails(const QString &source)
{
    // remove() returns false when the id was absent, which means the card was closed and is opened
    // now.
    if (!m_expanded.remove(source))
        m_expanded.insert(source);
    updateCard(source);
}

SourceDiagnostics *SourceDiagnostics::create(QQmlEngine *, QJSEngine *)
{
    static SourceDiagnostics *diagnostics = [] {
        auto *created = new SourceDiagnostics;
        // One instance serves every engine, so it must belong to C++: an engine that owned it
        // would delete it and leave the static pointer dangling.
        QJSEngine::setObjectOwnership(created, QJSEngine::CppOwnership);
        return created;
    }();
    return diagnostics;
}

void SourceDiagnostics::open(QObject *repository, QObject *store, const QVariant &drama)
{
    // A value that is not a Drama gives an empty source id. The value itself is passed on
    // unchanged, and setDramaValue() applies the same type test to it.
    const QString source = drama.metaType() == QMetaType::fromType<Drama>() ? drama.value<Drama>().source : QString();
    const QVariantMap properties{{QStringLiteral("repository"), QVariant::fromValue(repository)},
                                 {QStringLiteral("store"), QVariant::fromValue(store)},
                                 {QStringLiteral("currentSourceId"), source},
                                 {QStringLiteral("drama"), drama}};
    fireAndForget(PageNavigator::instance().push(PageNavigator::page(u"Kavelin/Catalog", u"SourcesScreen.qml"),
                                                 properties));
}
