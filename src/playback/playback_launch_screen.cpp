/*
 * Opens the player for a drama straight from the screen that asked, without a detail page in
 * between. It loads the details, updates the catalog and the store, picks the episode and position
 * to resume, asks before a VIP episode, and then pushes the player page. Each wait may outlast the
 * screen, so the flow checks after it whether to go on. A shared set of contexts keeps one screen
 * from running two launches at once.
 */
#include "playback/playback_launch_screen.h"

#include "core/app_repository.h"
#include "core/catalog_updates.h"
#include "core/failures.h"
#include "core/follow_state.h"
#include "core/stale_step.h"
#include "core/watch_entry.h"
#include "store/local_store.h"
#include "ui/app_navigator.h"
#include "ui/dialogs.h"
#include "ui/toaster.h"
#include "ui/widgets.h"

#include <QSet>
#include <QVariantMap>

#include <exception>
#include <optional>

namespace {

const QString kNoEpisodes = QStringLiteral("暂时没有可播放的集数");
const QString kFallbackFailure = QStringLiteral("暂时无法播放，请重试");

// The pointers serve only as keys and are never dereferenced, so an entry can't cause access to a
// destroyed context.
QSet<const QObject *> &launchingContexts()
{
    static QSet<const QObject *> contexts;
    return contexts;
}

// Holds the context's place until the player is pushed or the attempt ends.
class LaunchGuard
{
public:
    explicit LaunchGuard(const QObject *context) : m_context(context) { launchingContexts().insert(context); }
    ~LaunchGuard() { release(); }
    LaunchGuard(const LaunchGuard &) = delete;
    LaunchGuard &operator=(const LaunchGuard &) = delete;

    void release()
    {
        if (m_context)
            launchingContexts().remove(m_context);
        // Cleared so that a second release does nothing. Otherwise the destructor, running after
        // an early release, could remove the entry of a newer launch from the same context.
        m_context = nullptr;
    }

private:
    const QObject *m_context;
};

} // namespace

bool playbackLaunching(const QObject *context)
{
    return context && launchingContexts().contains(context);
}

QCoro::Task<> openPlayerPage(PlayerLaunch launch, QPointer<AppRepository> repository, QPointer<LocalStore> store)
{
    if (!repository || !store)
        co_return;
    // The properties carry the repository and store as plain QObject pointers, so the page must
    // accept them as that type.
    QVariantMap properties{{QStringLiteral("launch"), QVariant::fromValue(std::move(launch))},
                           {QStringLiteral("repository"), QVariant::fromValue<QObject *>(repository.data())},
                           {QStringLiteral("store"), QVariant::fromValue<QObject *>(store.data())}};
    (void)co_await PageNavigator::instance().push(PageNavigator::page(u"Kavelin/Playback", u"PlayerScreen.qml"),
                                                  std::move(properties));
}

QCoro::Task<> openPlaybackDirectly(QPointer<QObject> context, Drama drama, QPointer<AppRepository> repository,
                                   QPointer<LocalStore> store)
{
    // A second request from a context that is still launching is dropped silently.
    if (!context || !repository || !store || playbackLaunching(context))
        co_return;
    LaunchGuard guard(context.data());
    const StaleStepGuard step = StaleStepGuard::of(context.data(), store.data());
    // Tested after each wait before the flow continues; the repository may also have been
    // destroyed by then.
    const auto shown = [&] { return step.holds() && repository; };

    std::exception_ptr failure;
    try {
        DramaDetail detail = co_await repository->detail(drama);
        if (!shown())
            co_return;
        CatalogUpdates *updates = repository->updates();
        // The fetched drama is merged into the catalog's current entry, and the result is what
        // gets published, stored and handed to the player.
        detail.drama = updates->current(drama).merge(detail.drama);
        updates->publish(detail.drama, true);
        co_await saveUserChange(context, store->refreshDrama(detail.drama));
        if (!shown())
            co_return;
        // Thrown rather than shown here, so it takes the same path to the toast as other failures.
        if (detail.episodes.isEmpty())
            throw AppFailure(kNoEpisodes);

        const std::optional<WatchEntry> entry = co_await store->watched(detail.drama.id);
        if (!shown())
            co_return;
        const qsizetype index = resumeEpisodeIndex(detail.episodes, entry ? &*entry : nullptr);
        const Episode &episode = detail.episodes.at(index);
        if (episode.vip && detail.drama.source != u"dsd") {
            Dialogs::Confirmation ask;
            ask.title = QStringLiteral("这是一集 VIP 内容");
            ask.text = QStringLiteral("站源可能只提供试看或限制播放。");
            ask.yesLabel = QStringLiteral("尝试播放");
            const bool play = co_await Dialogs::instance().confirm(std::move(ask));
            if (!play || !shown())
                co_return;
        }
        // The saved position counts only if it belongs to the chosen episode and that one is
        // unfinished: an entry for episode 3 at 42 seconds resumes there, but if episode 4 is
        // chosen playback starts at 0. Must be computed before detail is moved, since episode
        // refers into it.
        const double start = entry && entry->episode == episode.number && !entry->finished() ? entry->position : 0;

        // From here on the screen may start another launch: this one has its player.
        guard.release();
        co_await openPlayerPage(PlayerLaunch::online(std::move(detail), static_cast<int>(index), start), repository,
                                store);
    } catch (...) {
        // Also catches a failure to open the page, after the guard has been released.
        failure = std::current_exception();
    }
    if (!failure || !shown())
        co_return;
    repository->updates()->publish(repository->updates()->current(drama), true);
    QString message = kFallbackFailure;
    try {
        std::rethrow_exception(failure);
    } catch (const AppFailure &appFailure) {
        // An AppFailure carries text for the user; other exceptions keep the general message.
        message = appFailure.error();
    } catch (...) {
    }
    Toaster::instance().show(message);
}

void DirectPlaybackLauncher::install()
{
    // A function-local static lives until the program ends, so the registered pointer stays valid,
    // and repeated calls register the same object.
    static DirectPlaybackLauncher launcher;
    PlaybackLauncher::setInstance(&launcher);
}
