/*
 * Loads one category of recommended dramas at a time and mirrors it into a keyed list model for
 * the grid. Opening, selecting, refreshing, continuing and retrying all end in load(), which
 * differs only by its two flags and writes its result through setDramas(). A step counter shared
 * by the loads lets a waiting one notice that a newer one has begun and leave without touching the
 * state. Later changes to a drama's record arrive through metadataChanged(), which patches the
 * list in place without a read.
 */
#include "catalog/recommendations_screen.h"

#include "core/async.h"
#include "core/catalog_updates.h"
#include "core/failures.h"
#include "core/feed_reader.h"
#include "store/local_store.h"
#include "ui/keyed_list_model.h"

#include <QSet>

namespace {

const QString kSource = QStringLiteral("hongguo");

// The ids are passed to the feed and the names are shown. The constructor takes the first pair as
// the starting category, so reordering the list changes that too.
const QList<std::pair<QString, QString>> &categories()
{
    static const QList<std::pair<QString, QString>> list{{QStringLiteral("short_play"), QStringLiteral("真人剧")},
                                                         {QStringLiteral("comic_series"), QStringLiteral("漫剧")},
                                                         {QStringLiteral("ai_series"), QStringLiteral("AI 剧")}};
    return list;
}

} // namespace

RecommendationsScreen::RecommendationsScreen(QObject *parent)
    : QObject(parent), m_model(new KeyedListModel(this)), m_category(categories().first().first)
{
}

RecommendationsScreen::~RecommendationsScreen()
{
    // The counter moves on before anything else, so a load still waiting counts as outdated when
    // it resumes.
    m_loads.supersede();
    disconnect(m_updatesConnection);
    if (m_opened && m_repository)
        fireAndForget(m_repository->feeds()->cancelRecommendations());
}

void RecommendationsScreen::setRepository(AppRepository *repository)
{
    // A repository without feeds is treated as null, so load() reports it as a failure instead of
    // calling into missing feeds.
    AppRepository *reader = repository && repository->feeds() ? repository : nullptr;
    if (reader == m_repository)
        return;
    // The old connection goes first, or updates from two repositories would both reach this list.
    // Before open() there is nothing to connect, as open() does it itself.
    disconnect(m_updatesConnection);
    m_repository = reader;
    if (m_opened && m_repository)
        m_updatesConnection = connect(m_repository->updates(), &CatalogUpdates::changed, this,
                                      &RecommendationsScreen::metadataChanged);
    Q_EMIT configured();
}

QVariantList RecommendationsScreen::categoryList()
{
    QVariantList list;
    for (const auto &[id, name] : categories())
        list.append(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}});
    return list;
}

QString RecommendationsScreen::countText() const
{
    return QStringLiteral("公开推荐 · 已加载 ") + QString::number(m_dramas.size()) + QStringLiteral(" 部");
}

// Without a store the answer is no, so the permission panel shows until one is set.
bool RecommendationsScreen::allowed() const
{
    return m_store && m_store->allowsSource(kSource);
}

QString RecommendationsScreen::body() const
{
    // The order of the checks matters: missing rights hide even a loaded list, and a loaded list
    // stays on screen during a reload or after a failure. An empty answer is "empty" without a
    // message and "failed" with one, a warning included.
    if (!allowed())
        return QStringLiteral("permission");
    if (m_loading && m_dramas.isEmpty())
        return QStringLiteral("loading");
    if (!m_dramas.isEmpty())
        return QStringLiteral("grid");
    if (!m_message)
        return QStringLiteral("empty");
    return QStringLiteral("failed");
}

QString RecommendationsScreen::footer() const
{
    if (m_loadingMore)
        return QStringLiteral("loading");
    return m_hasMore ? QStringLiteral("more") : QStringLiteral("end");
}

void RecommendationsScreen::open()
{
    if (m_opened)
        return;
    m_opened = true;
    if (m_repository)
        m_updatesConnection = connect(m_repository->updates(), &CatalogUpdates::changed, this,
                                      &RecommendationsScreen::metadataChanged);
    fireAndForget(load());
}

void RecommendationsScreen::select(const QString &category)
{
    if (category == m_category)
        return;
    m_category = category;
    setDramas({});
    // The end reached in the previous category says nothing about this one.
    m_hasMore = true;
    Q_EMIT stateChanged();
    Q_EMIT jumpToTop();
    fireAndForget(load());
}

void RecommendationsScreen::refresh()
{
    fireAndForget(load(true, false));
}

void RecommendationsScreen::loadMore()
{
    fireAndForget(load(false, true));
}

void RecommendationsScreen::retry()
{
    // After a failed "more" this is load(false, true), after anything else load(true, false).
    fireAndForget(load(!m_lastWasMore, m_lastWasMore));
}

QCoro::Task<> RecommendationsScreen::load(bool force, bool more)
{
    // A "more" gives way to a running load, while any other load goes ahead and supersedes it.
    if (more && (m_loading || m_loadingMore || !m_hasMore))
        co_return;
    // The load keeps to the repository it began with, even if setRepository() swaps the member
    // during a wait. The pointer turns null if that repository is destroyed, hence the second
    // check after the cancel.
    const QPointer<AppRepository> repository = m_repository;
    const StaleStepGuard current = StaleStepGuard::begin(this, m_loads);
    const QString category = m_category;
    m_loading = !more;
    m_loadingMore = more;
    m_message.reset();
    m_lastWasMore = more;
    Q_EMIT stateChanged();

    std::optional<CatalogPage> page;
    QString failure;
    try {
        if (!repository)
            throw AppFailure(QStringLiteral("推荐暂时无法加载"));
        co_await repository->feeds()->cancelRecommendations();
        // Another load may have begun while the cancel was awaited; going on would start a read
        // for an outdated category.
        if (!current.holds())
            co_return;
        if (!repository)
            throw AppFailure(QStringLiteral("推荐暂时无法加载"));
        page = co_await repository->feeds()->recommendations(category, force, more);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    // Checked for failures as well, so an outdated load can't show its error or end the newer
    // one's loading state.
    if (!current.holds())
        co_return;
    m_loading = false;
    m_loadingMore = false;
    if (page) {
        // The answer replaces the list even for a "more", so nothing is appended here.
        setDramas(std::move(page->items));
        m_hasMore = page->hasMore;
        if (!page->warning.isEmpty())
            m_message = page->warning;
    } else {
        // The list stays as it was.
        m_message = failure;
    }
    Q_EMIT stateChanged();
}

void RecommendationsScreen::setDramas(QList<Drama> dramas)
{
    // A tile per drama id: a drama the core lists twice is shown (and counted) once, at its first place.
    QSet<QString> seen;
    QList<KeyedListModel::Row> rows;
    rows.reserve(dramas.size());
    m_dramas.clear();
    for (Drama &drama : dramas) {
        if (seen.contains(drama.id))
            continue;
        seen.insert(drama.id);
        // The row takes a copy before the drama is moved into m_dramas; the other way round it
        // would hold an emptied record.
        rows.append({drama.id, QVariant::fromValue(drama)});
        m_dramas.append(std::move(drama));
    }
    m_model->replace(std::move(rows));
}

void RecommendationsScreen::metadataChanged()
{
    if (!m_repository)
        return;
    const std::optional<Drama> &latest = m_repository->updates()->latest();
    if (!latest)
        return;
    bool touched = false;
    // Works on a copy because setDramas() clears m_dramas before it fills it again.
    QList<Drama> merged = m_dramas;
    for (Drama &drama : merged) {
        if (drama.id == latest->id) {
            drama = drama.merge(*latest);
            touched = true;
        }
    }
    // An update for a drama not in the list leaves the model alone.
    if (touched)
        setDramas(std::move(merged));
}
