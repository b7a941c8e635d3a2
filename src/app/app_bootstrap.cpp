#include "app/app_bootstrap.h"

#include "core/async.h"
#include "core/failures.h"
#include "core/stale_step.h"
#include "lan/lan_controller.h"
#include "store/local_store.h"
#include "media/media_library.h"
#include "core/native_repository.h"
#include "store/preferences_file.h"

#include <QEventLoop>
#include <QTimer>

namespace {

QCoro::Task<std::shared_ptr<Preferences>> openPreferencesFile(QString path)
{
    co_return co_await PreferencesFile::open(std::move(path));
}

} // namespace

AppBootstrap::AppBootstrap(AppDevice device, PreferencesOpener openPreferences, DeviceDetector detect,
                           QObject *parent)
    : QObject(parent), m_device(std::move(device)), m_openPreferences(std::move(openPreferences)),
      m_detect(std::move(detect)), m_repository(std::make_unique<NativeRepository>())
{
    if (!m_openPreferences)
        m_openPreferences = [] { return openPreferencesFile(PreferencesFile::defaultPath()); };
    if (!m_detect)
        m_detect = [](AppDevice fallback) { return AppDevice::detect(std::move(fallback)); };
    fireAndForget(initialize());
}

AppRepository *AppBootstrap::appRepository() const
{
    return m_repository.get();
}

AppBootstrap::~AppBootstrap()
{
    shutdown();
}

void AppBootstrap::retry()
{
    if (m_state == State::Failed && !m_shutDown)
        fireAndForget(initialize());
}

QCoro::Task<> AppBootstrap::initialize()
{
    // Held across the waits: shutting the application down meanwhile ends the attempt.
    const QPointer<AppBootstrap> self(this);
    m_error.reset();
    m_state = State::Opening;
    Q_EMIT changed();

    std::unique_ptr<LocalStore> store;
    std::unique_ptr<LanController> controller;
    try {
        // Read on a worker, so that the splash's first frame never waits for a record of many megabytes.
        QCoro::Task<std::shared_ptr<Preferences>> opening = m_openPreferences();
        std::shared_ptr<Preferences> preferences = co_await std::move(opening);
        if (!self || m_shutDown)
            co_return;
        co_await refreshDevice();
        if (!self || m_shutDown)
            co_return;
        co_await m_repository->initialize();
        if (!self || m_shutDown)
            co_return;

        // Everything is built here and published only when every step succeeded, so a failure leaves nothing
        // half-built behind and a retry starts clean.
        const auto check = [&](Step step) {
            if (m_stepCheck)
                m_stepCheck(step, store.get(), controller.get());
        };
        store = co_await LocalStore::open(std::move(preferences));
        if (!self || m_shutDown)
            co_return;
        m_repository->setStore(store.get());
        check(Step::AttachMedia);
        MediaLibrary::attach(m_repository.get(), store.get());
        check(Step::CreateController);
        controller = std::make_unique<LanController>(m_repository.get(), store.get(),
                                                     m_device.television ? QStringLiteral("tv")
                                                                         : QStringLiteral("computer"));
        controller->setIncomingPlaybackHandler([this](std::shared_ptr<LanIncomingPlayback> playback) {
            return receiveIncomingPlayback(std::move(playback));
        });
        check(Step::Publish);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!self)
            co_return;
        if (store) {
            if (m_repository->store() == store.get())
                m_repository->setStore(nullptr);
            if (MediaLibrary::attached() && MediaLibrary::attached()->store() == store.get())
                MediaLibrary::disposeAttached();
            if (controller)
                controller->release();
            store->dispose();
        }
        if (m_shutDown)
            co_return;
        // Never empty: the splash shows the failure and "重新打开" only for a text.
        m_error = failureText(failure, QStringLiteral("打开Kavelin时出错"));
        m_state = State::Failed;
        Q_EMIT changed();
        co_return;
    }
    publish(std::move(store), std::move(controller));
}

void AppBootstrap::publish(std::unique_ptr<LocalStore> store, std::unique_ptr<LanController> controller)
{
    if (m_lanController) {
        m_lanController->release();
        m_lanController.release()->deleteLater();
    }
    m_lanController = std::move(controller);
    LanController::setInstance(m_lanController.get());
    if (m_store)
        m_store->dispose();
    m_store = std::move(store);
    connect(m_store.get(), &LocalStore::changed, this, [this](LocalStore::Changes what) {
        // The root shows the user, the lock and the display settings; a progress save changes none of them.
        if (what & (LocalStore::Change::Profiles | LocalStore::Change::Settings))
            Q_EMIT changed();
    });
    m_state = State::Ready;
    Q_EMIT changed();
}

QCoro::Task<> AppBootstrap::refreshDevice()
{
    const QPointer<AppBootstrap> self(this);
    const AppDevice current = m_device;
    QCoro::Task<AppDevice> detecting = m_detect(current);
    const AppDevice detected = co_await std::move(detecting);
    if (!self || m_shutDown || detected == m_device)
        co_return;
    m_device = detected;
    Q_EMIT changed();
}

void AppBootstrap::attachNavigator(QObject *navigator)
{
    m_navigator = dynamic_cast<PageNavigator *>(navigator);
    if (m_navigator == nullptr)
        return;
    // The page stack belongs to the views, which may go before the bootstrap does.
    PageNavigator *attached = m_navigator;
    connect(navigator, &QObject::destroyed, this, [this, attached] {
        if (m_navigator == attached)
            m_navigator = nullptr;
    });
}

void AppBootstrap::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    if (m_lanController) {
        m_lanController->release();
        if (LanController::instance() == m_lanController.get())
            LanController::setInstance(nullptr);
    }
    MediaLibrary::disposeAttached();
    // Queued writes still finish; nobody hears of them any more.
    if (m_store)
        m_store->dispose();
}

void AppBootstrap::finishWrites(int timeoutMs)
{
    if (!m_store)
        return;
    QEventLoop loop;
    const auto done = std::make_shared<bool>(false);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // The task may outlive this wait when the time runs out; it only touches what it shares.
    auto last = [](LocalStore *store, std::shared_ptr<bool> done, QPointer<QEventLoop> loop) -> QCoro::Task<> {
        co_await store->waitForQueuedWork();
        *done = true;
        if (loop)
            loop->quit();
    };
    fireAndForget(last(m_store.get(), done, &loop));
    if (!*done)
        loop.exec();
}

QCoro::Task<> AppBootstrap::receiveIncomingPlayback(std::shared_ptr<LanIncomingPlayback> playback)
{
    const QPointer<LanController> controller(m_lanController.get());
    LocalStore *const store = m_store.get();
    // The hand-off was made for the user of its own epoch.
    const StaleStepGuard step = StaleStepGuard::of(this, store).atEpoch(playback->userEpoch());
    const auto refused = [&] {
        return playback->cancelled() || !step.holds() || m_shutDown || !store || store->locked()
               || store->recoveryMessage().has_value() || !controller || !controller->receiving()
               || !store->allowsSource(playback->detail().drama.source);
    };
    if (refused())
        throw StateError(QStringLiteral("当前用户不能接收播放"));

    // The playing player pauses and saves its progress first.
    if (const std::optional<LanPlaybackHost> &host = controller->playbackHost(); host && host->stop) {
        const std::function<QCoro::Task<>()> stop = host->stop;
        co_await stop();
    }
    if (playback->cancelled() || !step.holds() || m_shutDown || !controller || !controller->receiving()
        || store->locked() || store->blocked())
        throw StateError(QStringLiteral("播放接收已取消"));
    if (!m_navigator || !m_navigator->navigationReady())
        throw StateError(QStringLiteral("接收设备界面尚未就绪"));
    m_navigator->openIncomingPlayback(std::move(playback));
}
