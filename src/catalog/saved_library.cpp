/*
 * Shows either the followed dramas or the watch history of the current user, with search, status
 * filter and a "continue watching" entry. Work runs in two stages: rebuild() reads the store into
 * m_all and its lookup tables, then narrow() picks the visible entries from them and hands these
 * to the model, which turns the difference into row changes. A store change or a switch between
 * the two lists needs both stages, a new query or filter only the second. Because rebuild() can
 * wait in the middle, a read number makes older runs give up.
 */
#include "catalog/saved_library.h"

#include "data/catalog/catalog_sort.h"
#include "catalog/drama_actions.h"
#include "core/app_repository.h"
#include "core/async.h"
#include "core/source_site.h"
#include "core/stale_step.h"
#include "store/local_store.h"
#include "ui/dialogs.h"
#include "ui/list_diff.h"
#include "ui/widgets.h"

#include <QtMath>

#include <algorithm>

namespace {

// Shares the filter's value space with the status names, so it must differ from each of them.
const QString kUpdates = QStringLiteral("updates");

QString badgeOf(const std::optional<FollowState> &follow)
{
    if (!follow)
        return {};
    // The manual mark is named only while the status is still Watched; a flag left beside another
    // status shows that status's own label.
    QString badge = follow->manuallyWatched && follow->status == FollowStatus::Watched
        ? QStringLiteral("已看 · 手动标记")
        : follow->statusLabel();
    if (follow->hasUpdates())
        badge += QStringLiteral(" · ") + follow->updateLabel();
    return badge;
}

QString progressLine(const WatchEntry &entry)
{
    return QStringLiteral("第 %1 集 · %2").arg(entry.episode).arg(formatPosition(entry.position));
}

} // namespace

SavedLibraryModel::SavedLibraryModel(QObject *parent) : QAbstractListModel(parent) {}

int SavedLibraryModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant SavedLibraryModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const SavedItem &item = m_items.at(index.row());
    switch (role) {
    case DramaIdRole:
        return item.drama.id;
    case DramaRole:
        return QVariant::fromValue(item.drama);
    case SubtitleRole:
        return item.subtitle;
    case BadgeRole:
        return item.badge;
    default:
        return {};
    }
}

QHash<int, QByteArray> SavedLibraryModel::roleNames() const
{
    return {{DramaIdRole, "dramaId"}, {DramaRole, "drama"}, {SubtitleRole, "subtitle"}, {BadgeRole, "badge"}};
}

// Turns the current rows into the given ones, matching by drama id and comparing whole items to
// find changed rows. The pointers are read throughout, so what they point to must stay unchanged
// until this returns.
void SavedLibraryModel::follow(const QList<const SavedItem *> &items)
{
    // Mostly a search narrowed or widened, the order kept.
    const QList<ListDiff::Step> steps = ListDiff::stepsByIndex(
        m_items.size(), items.size(), [this](qsizetype i) -> const QString & { return m_items.at(i).drama.id; },
        [&items](qsizetype j) -> const QString & { return items.at(j)->drama.id; },
        [this, &items](qsizetype i, qsizetype j) { return m_items.at(i) == *items.at(j); }, ListDiff::Hint::KeptOrder);
    const auto itemAt = [&items](qsizetype j) -> const SavedItem & { return *items.at(j); };
    // Each step is applied to m_items between its begin and end call, since views may read the
    // model at either moment and must find the row count that was announced.
    for (const ListDiff::Step &step : steps) {
        switch (step.kind) {
        case ListDiff::Kind::Remove:
            beginRemoveRows({}, step.first, step.last);
            ListDiff::apply(m_items, step, itemAt);
            endRemoveRows();
            break;
        case ListDiff::Kind::Insert:
            beginInsertRows({}, step.first, step.last);
            ListDiff::apply(m_items, step, itemAt);
            endInsertRows();
            break;
        // Qt takes the last argument as the row to insert before. For a move up, say from row 5 to
        // row 2, that is also where the row ends up.
        case ListDiff::Kind::Move:
            // A drama watched again comes to the top of the history.
            beginMoveRows({}, step.first, step.first, {}, step.last);
            ListDiff::apply(m_items, step, itemAt);
            endMoveRows();
            break;
        case ListDiff::Kind::Change:
            break;
        }
    }
    // The changed rows once every row is in place.
    for (const ListDiff::Step &step : steps) {
        if (step.kind != ListDiff::Kind::Change)
            continue;
        ListDiff::apply(m_items, step, itemAt);
        Q_EMIT dataChanged(index(step.first), index(step.last));
    }
}

// Any change the store binding reports runs a full rebuild, which is why rebuild() reuses search
// texts and the model works by differences.
SavedLibrary::SavedLibrary(QObject *parent)
    : QObject(parent), m_store(this, LocalStore::kEverything, [this] { fireAndForget(rebuild()); })
{
}

SavedLibrary::~SavedLibrary() = default;

void SavedLibrary::setRepository(AppRepository *repository)
{
    m_repository = repository;
    Q_EMIT configured();
}

void SavedLibrary::setHistory(bool history)
{
    if (history == m_history)
        return;
    m_history = history;
    Q_EMIT configured();
    // The two lists come from different store calls, so narrowing the loaded entries would not be
    // enough.
    fireAndForget(rebuild());
}

void SavedLibrary::setTelevision(bool television)
{
    if (television == m_television)
        return;
    m_television = television;
    Q_EMIT configured();
    // The layout is part of listKey(), so the key's readers must be told, though no entry changes.
    Q_EMIT shownChanged();
}

void SavedLibrary::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    // The query is parsed once here and then matched against each entry in narrow().
    m_words = DramaQuery(query);
    narrow();
}

void SavedLibrary::setFilter(const QString &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    narrow();
}

QString SavedLibrary::header() const
{
    // Counts everything loaded, not what the search and filter leave.
    return (m_history ? QStringLiteral("最近观看 · %1") : QStringLiteral("我的追剧 · %1")).arg(m_all.size());
}

QString SavedLibrary::searchHint() const
{
    return m_history ? QStringLiteral("搜索观看记录") : QStringLiteral("搜索追剧");
}

QVariantList SavedLibrary::filters()
{
    // The empty value stands for no filter, and passesFilter() lets every entry through for it.
    // The status values have to equal what statusName() gives, as they are compared as text.
    QVariantList chips{QVariantMap{{QStringLiteral("value"), QString()}, {QStringLiteral("label"), QStringLiteral("全部")}}};
    for (const FollowStatus status : kFollowStatuses)
        chips.append(QVariantMap{{QStringLiteral("value"), followStatusName(status)},
                                 {QStringLiteral("label"), followStatusLabel(status)}});
    chips.append(QVariantMap{{QStringLiteral("value"), kUpdates}, {QStringLiteral("label"), QStringLiteral("有更新")}});
    return chips;
}

QVariant SavedLibrary::continueDrama() const
{
    return m_continue ? QVariant::fromValue(m_continue->drama) : QVariant();
}

QString SavedLibrary::continueTitle() const
{
    return m_continue ? QStringLiteral("继续观看 · ") + m_continue->drama.title : QString();
}

QString SavedLibrary::continueLine() const
{
    return m_continue ? progressLine(*m_continue) : QString();
}

QString SavedLibrary::emptyTitle() const
{
    // Entries are loaded but none is shown, so the search or filter is the reason, not an empty
    // library.
    if (!m_all.isEmpty())
        return QStringLiteral("没有匹配的记录");
    return m_history ? QStringLiteral("还没有观看记录") : QStringLiteral("还没有追剧");
}

QString SavedLibrary::emptyMessage() const
{
    return m_all.isEmpty() ? QStringLiteral("去发现页，挑一部喜欢的短剧。") : QStringLiteral("可以更换搜索词或筛选条件。");
}

QString SavedLibrary::listKey() const
{
    // A different list, filter or query gives a different key. The plain history without filter or
    // query is "saved-true--", the two empty parts leaving their dashes.
    const QStringList parts{m_television ? QStringLiteral("saved-tv") : QStringLiteral("saved"),
                            m_history ? QStringLiteral("true") : QStringLiteral("false"), m_filter, m_query};
    return parts.join(QLatin1Char('-'));
}

bool SavedLibrary::completed(const WatchEntry &entry, const Drama &drama)
{
    // An unknown episode count of 0 never counts as completed. Having finished episode 20 of 20
    // does, but once the record says 24 episodes the drama can be continued again.
    return entry.finished() && drama.episodes > 0 && entry.episode >= drama.episodes;
}

int SavedLibrary::televisionColumns(qreal width)
{
    // A width of 800 gives 764 / 150 = 5.09, so 5 columns. The clamp keeps one column for very
    // narrow widths, where the quotient drops to 0 or below, and stops at 8 for wide ones.
    return std::clamp(int(std::floor((width - 36) / 150)), 1, 8);
}

qreal SavedLibrary::televisionTileWidth(qreal width)
{
    const int columns = televisionColumns(width);
    // Takes off the 36 at the sides and the 14 between columns, shares the rest and takes 14 more
    // from each share. At 800 with 5 columns: (764 - 56) / 5 - 14 = 127.6.
    return (width - 36 - (columns * 14 - 14)) / columns - 14;
}

bool SavedLibrary::passesFilter(const Entry &entry) const
{
    // The history ignores the filter, so one left over from the followed list hides nothing there.
    if (m_history || m_filter.isEmpty())
        return true;
    if (!entry.follow)
        return false;
    if (m_filter == kUpdates)
        return entry.follow->hasUpdates();
    return entry.follow->statusName() == m_filter;
}

void SavedLibrary::narrow()
{
    // Pointers into m_all save copying the items. They hold only because m_all isn't changed
    // before follow() is done with them.
    QList<const SavedItem *> shown;
    shown.reserve(m_all.size());
    // Runs parallel to m_all, so the loop below can ask by index whether an entry was kept.
    QList<bool> isShown(m_all.size(), false);
    for (qsizetype i = 0; i < m_all.size(); ++i) {
        const Entry &entry = m_all.at(i);
        if (!passesFilter(entry) || (!m_words.matchesAll() && !m_words.matches(entry.searchText)))
            continue;
        isShown[i] = true;
        shown.append(&entry.item);
    }
    // The entry to continue is the first in the history's order whose drama is shown and not
    // completed. It therefore follows the search and filter, and there may be none.
    m_continue.reset();
    for (const WatchEntry &watch : std::as_const(m_entries)) {
        const qsizetype at = m_places.value(watch.drama.id, -1);
        if (at < 0 || !isShown.at(at))
            continue;
        // The loaded record replaces the one stored with the watch entry, so the episode count and
        // the title come from the same record as the list's.
        const Drama &drama = m_all.at(at).item.drama;
        if (completed(watch, drama))
            continue;
        m_continue = watch;
        m_continue->drama = drama;
        break;
    }
    m_model.follow(shown);
    Q_EMIT shownChanged();
}

QCoro::Task<> SavedLibrary::rebuild()
{
    // This coroutine may resume after the library or the store is gone, so both are held by
    // pointers that turn null. The number marks this run; a later run raises m_reads and so
    // outdates it.
    const QPointer<SavedLibrary> self(this);
    const QPointer<LocalStore> store = m_store;
    const int read = ++m_reads;
    // Results gather in locals until the last wait is over, so the old list stays whole and
    // visible meanwhile. Without a store they stay empty, which clears the list.
    QList<Entry> all;
    QList<WatchEntry> entries;
    if (store) {
        entries = store->history();
        // Maps drama ids to places in the history, so finding the progress of each followed drama
        // needs no search through all entries.
        QHash<QString, qsizetype> watched;
        watched.reserve(entries.size());
        for (qsizetype i = 0; i < entries.size(); ++i)
            watched.insert(entries.at(i).drama.id, i);
        QList<Drama> dramas;
        if (m_history) {
            dramas.reserve(entries.size());
            for (const WatchEntry &entry : std::as_const(entries))
                dramas.append(entry.drama);
        } else {
            dramas = store->favorites();
        }
        all.reserve(dramas.size());
        for (const Drama &drama : std::as_const(dramas)) {
            Entry entry;
            entry.item.drama = drama;
            entry.follow = store->following(drama.id);
            std::optional<WatchEntry> watch;
            if (const auto found = watched.constFind(drama.id); found != watched.cend()) {
                watch = entries.at(*found);
            } else if (entry.follow) {
                // Progress another device synchronised for a followed drama.
                watch = co_await store->watched(drama.id);
                // Each wait can outlast the library, the store or this run. The library is tested
                // first because m_reads is its member. The store matters here as the loop goes on
                // reading from it; after the loop it is no longer needed.
                if (!self || !store || read != m_reads)
                    co_return;
            }
            // A drama without any progress shows the name of its source instead.
            entry.item.subtitle = watch ? progressLine(*watch) : SourceSite::byId(drama.source).name;
            entry.item.badge = badgeOf(entry.follow);
            all.append(std::move(entry));
        }
    }
    if (!self || read != m_reads)
        co_return;
    // Normalised texts are kept per record, so a notification that changed no title renormalises nothing.
    QHash<QString, std::pair<Drama, QString>> texts;
    // A fresh table takes over the texts still valid, so those of dramas no longer listed are
    // dropped. A text is reused only while title, description and tags are all unchanged.
    texts.reserve(all.size());
    for (Entry &entry : all) {
        const Drama &drama = entry.item.drama;
        const auto kept = m_searchTexts.constFind(drama.id);
        if (kept != m_searchTexts.cend() && kept->first.title == drama.title
            && kept->first.description == drama.description && kept->first.tags == drama.tags)
            entry.searchText = kept->second;
        else
            entry.searchText = dramaSearchText(drama);
        texts.insert(drama.id, {drama, entry.searchText});
    }
    m_searchTexts = std::move(texts);
    m_all = std::move(all);
    // The places are indexes into m_all and must be renewed with it before narrow() runs, or they
    // would point at the wrong entries or past the end.
    m_places.clear();
    m_places.reserve(m_all.size());
    for (qsizetype i = 0; i < m_all.size(); ++i)
        m_places.insert(m_all.at(i).item.drama.id, i);
    m_entries = std::move(entries);
    narrow();
}

void SavedLibrary::actions(const QString &dramaId, bool downloadable)
{
    // Searches all loaded entries, so a drama that the filter has just hidden can still be acted
    // on.
    const auto found = std::find_if(m_all.cbegin(), m_all.cend(),
                                    [&](const Entry &entry) { return entry.item.drama.id == dramaId; });
    if (found == m_all.cend() || !m_store)
        return;
    // A copy, since a rebuild may replace m_all while the actions are open.
    const Drama drama = found->item.drama;
    const QPointer<SavedLibrary> self(this);
    DramaActionCallbacks callbacks;
    callbacks.onContinue = [self, drama] {
        if (self)
            Q_EMIT self->continueRequested(QVariant::fromValue(drama));
    };
    // Without this the download callback stays unset.
    if (downloadable) {
        callbacks.onDownload = [self, drama] {
            if (self)
                Q_EMIT self->downloadRequested(QVariant::fromValue(drama));
        };
    }
    fireAndForget(showDramaActions(this, drama, m_store, std::move(callbacks), m_history));
}

void SavedLibrary::clearHistory()
{
    fireAndForget(confirmClear());
}

QCoro::Task<> SavedLibrary::confirmClear()
{
    const QPointer<SavedLibrary> self(this);
    const QPointer<LocalStore> store = m_store;
    if (!store)
        co_return;
    // Taken before the question is asked, so it stands for the state the user was shown when
    // answering.
    const StaleStepGuard asked = StaleStepGuard::of(this, store);
    Dialogs::Confirmation question;
    question.title = QStringLiteral("清空观看记录？");
    question.text = QStringLiteral("这会删除当前用户的观看进度，追剧状态和手动已看标记会保留。");
    question.yesLabel = QStringLiteral("清空");
    const bool accepted = co_await Dialogs::instance().confirm(std::move(question));
    // Another user's history is never cleared by a question asked for this one.
    if (!accepted || !asked.holds())
        co_return;
    co_await saveUserChange(self.get(), store->clearHistory());
}
