/*
 * Builds the actions menu of one drama and carries out the chosen row. showDramaActions gathers
 * the resume point, follow state and permissions into DramaActionFacts, dramaActionOptions turns
 * them into rows, and the key of the chosen row selects the branch to run, so a key added in one
 * function needs its branch in the other. Other code can run during the store read and while the
 * dialog is open, so what was checked before each wait is checked again after it.
 */
#include "catalog/drama_actions.h"

#include "core/stale_step.h"
#include "store/local_store.h"
#include "ui/icons.h"
#include "ui/widgets.h"

namespace {

// Put before a status name to form a row key, so one branch serves all the statuses: it cuts these
// 7 characters off and parses the rest.
const QString kStatusPrefix = QStringLiteral("status:");

// Whether the menu offers marking the updates read: new episodes past a known baseline, or an unread season.
bool offersRead(const FollowState &state)
{
    // Without a baseline nothing counts as new, while a stored 0 is still a baseline. With 12
    // known and 10 read the difference is 2 and the row is offered; with 10 known and 12 read it
    // is -2 and is not.
    const bool newEpisodes = state.readEpisodes && state.knownEpisodes - *state.readEpisodes > 0;
    return newEpisodes || state.newSeasons() > 0;
}

} // namespace

QList<Dialogs::ChoiceRow> dramaActionOptions(const DramaActionFacts &facts)
{
    const Icons &icons = Icons::instance();
    QList<Dialogs::ChoiceRow> rows;
    const auto add = [&rows](QString key, QString label, QString icon, bool ticked = false) {
        rows.append({std::move(key), std::move(label), QString(), std::move(icon), ticked});
    };
    if (facts.watched)
        add(QStringLiteral("continue"), QStringLiteral("继续观看"), icons.play);
    add(QStringLiteral("favorite"), facts.follow ? QStringLiteral("取消追剧") : QStringLiteral("加入追剧"),
        icons.bookmark);
    // Paired with kFollowStatuses by position, so both need the same order and there must be an
    // icon for each status.
    const QString statusIcons[] = {icons.bookmarkAdd, icons.playCircle, icons.checkCircleOutline};
    for (std::size_t i = 0; i < kFollowStatuses.size(); ++i) {
        const FollowStatus status = kFollowStatuses[i];
        add(kStatusPrefix + followStatusName(status), QStringLiteral("标记") + followStatusLabel(status), statusIcons[i],
            facts.follow && facts.follow->status == status);
    }
    if (facts.follow && offersRead(*facts.follow))
        add(QStringLiteral("read"), QStringLiteral("标记 ") + facts.follow->updateLabel() + QStringLiteral("已读"),
            icons.markRead);
    if (facts.download)
        add(QStringLiteral("download"), QStringLiteral("下载选集"), icons.download);
    if (facts.select)
        add(QStringLiteral("select"), QStringLiteral("多选下载"), icons.checklist);
    if (facts.history && facts.watched)
        add(QStringLiteral("removeHistory"), QStringLiteral("删除这条观看记录"), icons.historyOff);
    return rows;
}

QCoro::Task<> showDramaActions(QPointer<QObject> context, Drama drama, QPointer<LocalStore> store,
                               DramaActionCallbacks callbacks, bool history)
{
    if (!store)
        co_return;
    // Taken before the first wait, so that asked.holds() after the dialog covers changes during
    // both waits.
    const StaleStepGuard asked = StaleStepGuard::of(context, store);
    // The resume point may wait for the LAN document's first read.
    const std::optional<WatchEntry> watched = co_await store->watched(drama.id);
    if (!store || !context)
        co_return;
    DramaActionFacts facts;
    facts.follow = store->following(drama.id);
    facts.watched = watched.has_value();
    facts.history = history;
    // Read here to decide the rows and again once a row is chosen, since the permission can be
    // withdrawn while the dialog is open.
    facts.download = callbacks.onDownload && store->canDownload();
    facts.select = callbacks.onSelect && store->canDownload();

    Dialogs::Choice choice;
    choice.title = drama.title;
    choice.rows = dramaActionOptions(facts);
    choice.note = QStringLiteral("手动标记已看会保留真实播放进度。");
    choice.iconSize = 22;
    const std::optional<QString> chosen = co_await Dialogs::instance().choose(std::move(choice));

    // A profile switch or a permission change meanwhile drops the choice without a word.
    if (!chosen || !context || !asked.holds() || !store->allowsSource(drama.source))
        co_return;
    // Refers into `chosen`, which lives in the coroutine frame and so stays valid across the waits
    // below.
    const QString &key = *chosen;
    if (key.startsWith(kStatusPrefix)) {
        // A name that parses to no status ends without a write. The drama is moved into the call,
        // so nothing after it in this branch may use it.
        if (const auto status = followStatusFromName(QStringView(key).mid(kStatusPrefix.size())))
            co_await saveUserChange(context, store->setFollowStatus(std::move(drama), *status));
    } else if (key == u"continue") {
        if (callbacks.onContinue)
            callbacks.onContinue();
    } else if (key == u"favorite") {
        co_await saveUserChange(context, store->toggleFavorite(std::move(drama)));
    } else if (key == u"read") {
        co_await saveUserChange(context, store->markUpdatesRead(drama.id));
    } else if (key == u"download") {
        if (callbacks.onDownload && store->canDownload())
            callbacks.onDownload();
    } else if (key == u"select") {
        if (callbacks.onSelect && store->canDownload())
            callbacks.onSelect();
    } else if (key == u"removeHistory") {
        co_await saveUserChange(context, store->removeHistory(drama.id));
    }
}
