/*
 * Reads the ranking boards, then the pages of the chosen board, and shows the part the user may
 * see. What was read stays in m_items; redraw() filters it into m_shown and the list model, so a
 * changed drama needs no new read. open() runs initialize(), which picks a board and goes on to
 * load(); selecting, refreshing, retrying and scrolling lead there too. Both coroutines take a
 * step from m_reads and drop their result when it no longer holds. The texts and states for the
 * view are derived on demand from the members, so stateChanged follows their changes.
 */
#include "catalog/rankings_screen.h"

#include "catalog/catalog_filters.h"
#include "core/async.h"
#include "core/catalog_updates.h"
#include "core/failures.h"
#include "core/feed_reader.h"
#include "core/source_site.h"
#include "core/ordered_map.h"
#include "store/local_store.h"
#include "ui/app_navigator.h"
#include "ui/keyed_list_model.h"

#include <algorithm>

namespace {

const QString kHuangdou = QStringLiteral("huangdou");
const QString kPrimary = QStringLiteral("hongguo");

QVariantMap chip(const QString &id, const QString &name)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
}

} // namespace

// Joins the pages of a board by drama id, so a drama that moved from one page to the next between
// two reads is listed once. Ranks 1, 2, 3 joined with a page of 4, 5 give 1 to 5; entries of equal
// rank keep their order in the map.
QList<RankingItem> mergeRankingItems(const QList<RankingItem> &loaded, const QList<RankingItem> &answer)
{
    OrderedMap<RankingItem> byDrama;
    byDrama.reserve(loaded.size() + answer.size());
    for (const RankingItem &item : loaded)
        byDrama.insert(item.drama.id, item);
    for (const RankingItem &item : answer)
        byDrama.insert(item.drama.id, item);
    QList<RankingItem> merged;
    merged.reserve(byDrama.size());
    for (const auto &entry : byDrama)
        merged.append(entry.second);
    std::stable_sort(merged.begin(), merged.end(),
                     [](const RankingItem &a, const RankingItem &b) { return a.rank < b.rank; });
    return merged;
}

QList<RankingItem> shownRankingItems(const QList<RankingItem> &items, const CatalogUpdates *updates,
                                     const std::function<bool(const QString &)> &allowsSource, bool hideVip)
{
    QList<RankingItem> shown;
    shown.reserve(items.size());
    // Taken by value: the update below goes into the copy, and the caller's items stay as they
    // were read.
    for (RankingItem item : items) {
        // Comes before the checks, so that they judge the drama's current source and VIP state,
        // not the ones in the ranking reply.
        if (updates)
            item.drama = updates->current(item.drama);
        if (!allowsSource(item.drama.source))
            continue;
        // Only a definite Yes hides an item; a drama with any other VIP value stays visible.
        if (hideVip && item.drama.source == kHuangdou && item.drama.vip == Drama::Vip::Yes)
            continue;
        shown.append(std::move(item));
    }
    return shown;
}

qreal RankingMetrics::loadDistance(qreal viewport)
{
    // A viewport of 500 gives 600; one of 200 would give 240 and is raised to 260, one of 800
    // would give 960 and is cut to 720.
    return std::clamp<qreal>(1.2 * viewport, 260, 720);
}

qreal RankingMetrics::rowOffset(qreal rowStart, qreal rowExtent, qreal viewExtent, qreal contentExtent)
{
    return CatalogFilterMetrics::chipOffset(rowStart, rowExtent, viewExtent, contentExtent, kRowAlignment);
}

RankingsScreen::RankingsScreen(QObject *parent) : QObject(parent), m_model(new KeyedListModel(this)) {}

RankingsScreen::~RankingsScreen()
{
    m_reads.supersede();
    disconnect(m_updatesConnection);
}

void RankingsScreen::setRepository(AppRepository *repository)
{
    // A repository without feeds counts as none, so later code can use feeds() after checking the
    // pointer alone.
    AppRepository *reader = repository && repository->feeds() ? repository : nullptr;
    if (reader == m_repository)
        return;
    disconnect(m_updatesConnection);
    m_repository = reader;
    // Before open() no connection is made here; open() makes it for the repository set by then.
    if (m_opened && m_repository)
        m_updatesConnection = connect(m_repository->updates(), &CatalogUpdates::changed, this, &RankingsScreen::redraw);
    Q_EMIT configured();
    redraw();
}

void RankingsScreen::setInitialGroupId(const QString &id)
{
    if (id == m_initialGroupId)
        return;
    m_initialGroupId = id;
    Q_EMIT configured();
}

QString RankingsScreen::title() const
{
    if (!m_board)
        return QStringLiteral("榜单");
    return SourceSite::byId(m_board->source).groupName() + QStringLiteral("榜单");
}

QVariantList RankingsScreen::groupList() const
{
    QList<SourceSite> sites;
    QStringList seen;
    // Several boards can share a source, so each source is collected once, in board order, before
    // the sources are grouped.
    for (const RankingBoard &board : m_boards) {
        if (!seen.contains(board.source)) {
            seen.append(board.source);
            sites.append(SourceSite::byId(board.source));
        }
    }
    QVariantList list;
    for (const SourceGroup &group : SourceGroup::fromSources(sites))
        list.append(chip(group.id, group.name));
    return list;
}

QString RankingsScreen::groupId() const
{
    return m_board ? m_board->groupId() : QString();
}

QVariantList RankingsScreen::groupBoardList() const
{
    QVariantList list;
    if (!m_board)
        return list;
    const QString group = m_board->groupId();
    for (const RankingBoard &board : m_boards) {
        if (board.groupId() == group)
            list.append(chip(board.id, board.name));
    }
    return list;
}

QString RankingsScreen::boardId() const
{
    return m_board ? m_board->id : QString();
}

QString RankingsScreen::descriptionText() const
{
    if (!m_board)
        return {};
    if (m_updatedText.isEmpty())
        return m_board->description;
    return m_board->description + u' ' + m_updatedText;
}

QString RankingsScreen::body() const
{
    // Shown items win over both other states, so a reload or a failure leaves a filled list on
    // screen. The panel serves an error as well as an empty result.
    if (!m_shown.isEmpty())
        return QStringLiteral("list");
    return m_loading ? QStringLiteral("loading") : QStringLiteral("panel");
}

QString RankingsScreen::loadingText() const
{
    return m_board && m_board->source == kPrimary ? QStringLiteral("正在获取榜单，数据未完整返回时会自动重试") : QString();
}

QString RankingsScreen::panelTitle() const
{
    return m_error ? QStringLiteral("榜单暂时无法加载") : QStringLiteral("暂无榜单内容");
}

QString RankingsScreen::panelMessage() const
{
    return m_error ? *m_error : QStringLiteral("当前站源暂无可显示的榜单。");
}

QString RankingsScreen::footer() const
{
    if (m_loadingMore)
        return QStringLiteral("loading");
    return m_hasMore ? QStringLiteral("more") : QStringLiteral("end");
}

void RankingsScreen::open()
{
    if (m_opened)
        return;
    m_opened = true;
    if (m_repository)
        m_updatesConnection = connect(m_repository->updates(), &CatalogUpdates::changed, this, &RankingsScreen::redraw);
    fireAndForget(initialize());
}

void RankingsScreen::refresh()
{
    // Without a board there is nothing to reload, so the boards themselves are read again, which
    // also recovers from a failed first read.
    fireAndForget(m_board ? load(true, false) : initialize());
}

void RankingsScreen::retry()
{
    // Repeats the kind of read that failed: if page 3 failed, m_page is still 2 and page 3 is
    // asked for again.
    fireAndForget(load(true, m_retryMore));
}

void RankingsScreen::loadMore()
{
    fireAndForget(load(false, true));
}

void RankingsScreen::select(const QString &boardId)
{
    if (m_board && m_board->id == boardId)
        return;
    const auto found = std::find_if(m_boards.cbegin(), m_boards.cend(),
                                    [&](const RankingBoard &board) { return board.id == boardId; });
    if (found == m_boards.cend())
        return;
    m_board = *found;
    // The old board's entries and paging go before the new read starts, so they never appear under
    // the new title, and with m_hasMore false scrolling can't ask for a second page before the
    // first has arrived.
    m_items.clear();
    m_updatedText.clear();
    m_page = 1;
    m_hasMore = false;
    redraw();
    Q_EMIT jumpToTop();
    fireAndForget(load());
}

void RankingsScreen::selectGroup(const QString &groupId)
{
    const auto found = std::find_if(m_boards.cbegin(), m_boards.cend(),
                                    [&](const RankingBoard &board) { return board.groupId() == groupId; });
    // A group is entered through its first board in the order of m_boards.
    if (found != m_boards.cend())
        select(found->id);
}

void RankingsScreen::scrolled(qreal distanceLeft, qreal viewport)
{
    if (!m_hasMore || !idle())
        return;
    // Overscroll can make the distance negative, which counts as 0. With a viewport of 500, a
    // distance of 600 loads the next page and 601 does not.
    if (std::max<qreal>(0, distanceLeft) <= RankingMetrics::loadDistance(viewport))
        loadMore();
}

void RankingsScreen::openEntry(const QString &dramaId)
{
    // Searches the filtered list, so an entry hidden in the meantime opens nothing, and the page
    // gets the drama with its updates applied.
    const auto found = std::find_if(m_shown.cbegin(), m_shown.cend(),
                                    [&](const RankingItem &item) { return item.drama.id == dramaId; });
    if (found == m_shown.cend())
        return;
    QVariantMap properties{{QStringLiteral("drama"), QVariant::fromValue(found->drama)},
                           {QStringLiteral("repository"), QVariant::fromValue<QObject *>(m_repository.data())},
                           {QStringLiteral("store"), QVariant::fromValue<QObject *>(m_store.data())},
                           {QStringLiteral("download"), false}};
    fireAndForget(PageNavigator::instance().push(PageNavigator::page(u"Kavelin/Catalog", u"DetailScreen.qml"),
                                                 std::move(properties)));
}

QCoro::Task<> RankingsScreen::initialize()
{
    const QPointer<AppRepository> repository = m_repository;
    const StaleStepGuard step = StaleStepGuard::begin(this, m_reads);
    m_loading = true;
    m_error.reset();
    Q_EMIT stateChanged();

    std::optional<QList<RankingBoard>> read;
    QString failure;
    try {
        // Thrown inside the try, so a missing repository ends in the same error panel as a failed
        // read.
        if (!repository)
            throw AppFailure(QStringLiteral("榜单暂时无法加载"));
        read = co_await repository->feeds()->rankingBoards();
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    // A superseded step must leave the loading flags alone, as they now belong to the read that
    // replaced it.
    if (!step.holds())
        co_return;
    m_loading = false;
    if (!read) {
        m_error = failure;
        redraw();
        co_return;
    }
    QList<RankingBoard> boards;
    for (RankingBoard &board : *read) {
        // Without a store no board is allowed, and the screen ends up with no board and an empty
        // panel.
        if (m_store && m_store->allowsSource(board.source))
            boards.append(std::move(board));
    }
    m_boards = std::move(boards);
    // The group the screen was opened for comes first, then the first allowed board, then none.
    const auto initial = std::find_if(m_boards.cbegin(), m_boards.cend(),
                                      [&](const RankingBoard &board) { return board.groupId() == m_initialGroupId; });
    if (initial != m_boards.cend())
        m_board = *initial;
    else if (!m_boards.isEmpty())
        m_board = m_boards.first();
    else
        m_board.reset();
    redraw();
    if (m_board)
        co_await load();
}

QCoro::Task<> RankingsScreen::load(bool force, bool more)
{
    // A further page is read only when nothing else is running and the last reply promised more. A
    // first page is let through at any time and replaces a running read.
    if (!m_board || (more && !(idle() && m_hasMore)))
        co_return;
    const QPointer<AppRepository> repository = m_repository;
    const StaleStepGuard read = StaleStepGuard::begin(this, m_reads);
    const QString board = m_board->id;
    // With page 2 loaded, a further read asks for page 3; any other read starts again at 1.
    const qint64 asked = more ? m_page + 1 : 1;
    m_loading = !more;
    m_loadingMore = more;
    m_error.reset();
    m_retryMore = false;
    Q_EMIT stateChanged();

    std::optional<RankingPage> answer;
    QString failure;
    try {
        if (!repository)
            throw AppFailure(QStringLiteral("榜单暂时无法加载"));
        answer = co_await repository->feeds()->rankings(board, force, asked);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (!read.holds())
        co_return;
    m_loading = false;
    m_loadingMore = false;
    // A failure leaves m_items, m_page and m_hasMore untouched, so the list stays and a retry
    // continues from the same page.
    if (!answer) {
        m_error = failure;
        m_retryMore = more;
        redraw();
        co_return;
    }
    // A first page replaces the old items; only a further page is merged into them.
    m_items = mergeRankingItems(more ? m_items : QList<RankingItem>(), answer->items);
    // A reply without "page" reads as page 0; counting on from it would ask for page 1 again for ever.
    m_page = answer->page >= 1 ? answer->page : asked;
    m_hasMore = answer->hasMore;
    m_updatedText = answer->updatedText;
    // A warning arrives together with items and uses the error text, so m_error being set does not
    // mean that the read failed.
    if (!answer->warning.isEmpty())
        m_error = answer->warning;
    redraw();
}

void RankingsScreen::redraw()
{
    const LocalStore *store = m_store;
    // Without a store every source is refused, which empties the list.
    const auto allows = [store](const QString &source) { return store && store->allowsSource(source); };
    m_shown = shownRankingItems(m_items, m_repository ? m_repository->updates() : nullptr, allows,
                                store && store->hideVip());
    QList<KeyedListModel::Row> rows;
    rows.reserve(m_shown.size());
    // Rows are keyed by drama id, which relies on mergeRankingItems() leaving one item per drama.
    for (const RankingItem &item : std::as_const(m_shown))
        rows.append({item.drama.id, QVariant::fromValue(item)});
    m_model->replace(std::move(rows));
    Q_EMIT stateChanged();
}
