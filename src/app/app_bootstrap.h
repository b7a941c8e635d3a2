#pragma once

#include "app/app_device.h"
#include "core/app_repository.h"
#include "core/lan_incoming_playback.h"
#include "store/local_store.h"
#include "ui/app_navigator.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class LanController;
class NativeRepository;
class Preferences;

// The root of the application: owns the long-lived services (the native repository, the store, the attached
// media library and the LAN controller), starts them in order, offers a retry after a failure and releases them
// at shut-down. Lives on the UI loop.
class AppBootstrap : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application creates its bootstrap")
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool television READ television NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    // What each page builds its controller with; none until an attempt succeeded.
    Q_PROPERTY(LocalStore *store READ store NOTIFY changed)
    Q_PROPERTY(AppRepository *repository READ appRepository NOTIFY changed)

public:
    enum class State { Opening, Failed, Ready };
    Q_ENUM(State)

    // Opens the key-value preferences store, reading it off the UI thread; may throw.
    using PreferencesOpener = std::function<QCoro::Task<std::shared_ptr<Preferences>>()>;
    using DeviceDetector = std::function<QCoro::Task<AppDevice>(AppDevice fallback)>;
    // The steps of an attempt once its store exists, each reported before it runs.
    enum class Step { AttachMedia, CreateController, Publish };
    // Told of each step with what the attempt has built so far; a throw fails the attempt there (tests).
    using StepCheck = std::function<void(Step, LocalStore *store, LanController *controller)>;

    // Starts the first attempt at once. Without an opener the preferences file of the application-support
    // directory is used; without a detector AppDevice::detect.
    explicit AppBootstrap(AppDevice device, PreferencesOpener openPreferences = {}, DeviceDetector detect = {},
                          QObject *parent = nullptr);
    ~AppBootstrap() override;

    [[nodiscard]] State state() const { return m_state; }
    // The failure of the last attempt, as a screen shows it; "" when there is none.
    [[nodiscard]] QString errorText() const { return m_error.value_or(QString()); }
    [[nodiscard]] const AppDevice &device() const { return m_device; }
    [[nodiscard]] bool television() const { return m_device.television; }
    [[nodiscard]] QString version() const { return m_device.version; }
    [[nodiscard]] NativeRepository *repository() const { return m_repository.get(); }
    [[nodiscard]] AppRepository *appRepository() const;
    // None until an attempt succeeded.
    [[nodiscard]] LocalStore *store() const { return m_store.get(); }
    [[nodiscard]] LanController *lanController() const { return m_lanController.get(); }

    void setNavigator(PageNavigator *navigator) { m_navigator = navigator; }
    // Takes effect from the next step an attempt reaches.
    void setStepCheck(StepCheck check) { m_stepCheck = std::move(check); }
    // The root view hands over its navigator (an AppNavigator).
    Q_INVOKABLE void attachNavigator(QObject *navigator);

    // "重新打开": runs every step again; only after a failure.
    Q_INVOKABLE void retry();
    // Releases the LAN controller, the media library and the store, in this order, and empties the slots.
    void shutdown();
    // Waits, up to `timeoutMs`, for the store's queued writes to land, so that quitting loses no change.
    void finishWrites(int timeoutMs);
    [[nodiscard]] bool isShutDown() const { return m_shutDown; }

    // The incoming-playback handler installed into the LAN controller.
    QCoro::Task<> receiveIncomingPlayback(std::shared_ptr<LanIncomingPlayback> playback);

Q_SIGNALS:
    // State, error, device or the store's own state changed: the application view rebuilds.
    void changed();

private:
    // Clears the error and runs the steps from the preferences store on; publishes the services only when
    // every step succeeded.
    QCoro::Task<> initialize();
    // Detects the device again; a change of either fact rebuilds.
    QCoro::Task<> refreshDevice();
    void publish(std::unique_ptr<LocalStore> store, std::unique_ptr<LanController> controller);

    AppDevice m_device;
    PreferencesOpener m_openPreferences;
    DeviceDetector m_detect;
    std::unique_ptr<NativeRepository> m_repository;
    std::unique_ptr<LocalStore> m_store;
    std::unique_ptr<LanController> m_lanController;
    PageNavigator *m_navigator = nullptr;
    StepCheck m_stepCheck;
    State m_state = State::Opening;
    std::optional<QString> m_error;
    bool m_shutDown = false;
};
