#pragma once

#include "core/stale_step.h"
#include "core/clock.h"
#include "core/serial_queue.h"
#include "core/shared_completion.h"
#include "playback/enhancement/video_enhancement_mpv.h"
#include "playback/enhancement/video_enhancement_policy.h"
#include "playback/engine/video_output_size.h"
#include "store/video_enhancement_preferences.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class Player;

// Carries out the picture enhancement of one player: asks the policy for a decision whenever its inputs change
// and applies it on libmpv (the render size, the scalers, one verified shader or the driver's filter), undoing
// everything it set before new media, on every change and on failure. Offered only on the libmpv player; on
// any other it stays inert. UI thread only.
class VideoEnhancementController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The player screen makes its enhancement")

    Q_PROPERTY(bool supported READ supported CONSTANT)
    Q_PROPERTY(VideoEnhancementPreferences preferences READ preferences NOTIFY changed)
    // The preference's names ("off", "automatic", ...; "automatic", "general", "animation"), for the views.
    Q_PROPERTY(QString mode READ mode NOTIFY changed)
    Q_PROPERTY(QString content READ content NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QString contentLabel READ contentLabel NOTIFY changed)
    Q_PROPERTY(bool comparing READ comparing NOTIFY changed)
    Q_PROPERTY(bool canCompare READ canCompare NOTIFY changed)
    // An application is under way.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    // Enhancement runs when `player` is the libmpv player; `video` is the output it draws through, which the
    // screen may give later (setVideoOutput) when the player waits for one.
    VideoEnhancementController(QString category, Player *player, VideoEnhancementPreferences preferences,
                               QStringList tags, VideoOutputSurface *video = nullptr, QObject *parent = nullptr);
    // The same on a given core access: supported exactly when there is one.
    VideoEnhancementController(QString category, Player *player, VideoEnhancementPreferences preferences,
                               QStringList tags, VideoOutputSurface *video,
                               std::unique_ptr<VideoEnhancementAccess> access, QObject *parent = nullptr);
    ~VideoEnhancementController() override;

    // Lets the capabilities trust a software rasteriser (llvmpipe) as a shader renderer; for checks on a machine
    // without a GPU. Process-wide.
    static void setTrustSoftwareRenderer(bool trust);
    // Whether a slow frame lowers the enhancement. Checks of the picture itself on a software rasteriser turn it
    // off, so that a busy machine does not take away the shader they look at. Process-wide.
    static void setJudgePerformance(bool judge);

    [[nodiscard]] bool supported() const { return m_supported; }
    [[nodiscard]] const VideoEnhancementPreferences &preferences() const { return m_preferences; }
    [[nodiscard]] QString mode() const { return VideoEnhancementPreferences::modeName(m_preferences.mode); }
    [[nodiscard]] QString content() const
    {
        return VideoEnhancementPreferences::contentName(m_preferences.content);
    }
    [[nodiscard]] const QString &status() const { return m_status; }
    // "1280×720 → 1920×1080" once the picture and the output size are known, then the note, joined by " · ".
    [[nodiscard]] QString detail() const;
    [[nodiscard]] QString contentLabel() const;
    [[nodiscard]] bool comparing() const { return m_comparing; }
    [[nodiscard]] bool canCompare() const;
    [[nodiscard]] bool busy() const { return m_applying.has_value(); }
    [[nodiscard]] const std::optional<VideoEnhancementDecision> &decision() const { return m_current; }
    [[nodiscard]] bool closed() const { return m_closed; }

    // The output the player draws through, when it was not known at construction. The first one counts.
    void setVideoOutput(VideoOutputSurface *video);

    // Completes when the effects are cleared; the player awaits it before it stops the old media.
    QCoro::Task<> beforeMedia();
    // New media is open, or the user resumed.
    void mediaReady();
    // A play request, a hand-off or an access change: back to the plain picture at once.
    void suspend();
    void setForeground(bool foreground);
    // The video pane in physical pixels.
    void setViewport(QSize size, bool television);
    void setPreferences(VideoEnhancementPreferences preferences);
    // Flips the comparison with the plain picture; completes when the queue has run it.
    QCoro::Task<> toggleCompareAsync();
    Q_INVOKABLE void toggleCompare();
    // Holds the performance watch for 6 s and forgets its samples (a seek, buffering, a new picture).
    void ignorePerformance();
    // True when an enhancement caused the error and was dropped for it.
    [[nodiscard]] bool handlePlaybackError(const QString &text);
    // Completes once the applications queued so far have run.
    QCoro::Task<> idle();
    // Runs a monitor step now, as the 2 s tick would (or joins the one running); completes when it ends.
    QCoro::Task<> monitorOnce();
    // The same future on every call: after it nothing touches libmpv.
    QCoro::Task<> close();

Q_SIGNALS:
    void changed();

private:
    struct AppliedOption {
        QString name;
        QString value;
    };

    QCoro::Task<> initialize();
    QCoro::Task<> awaitInitialized();
    void schedule(bool immediate = false);
    // Runs `step` on the serial queue; a failure escaping it goes to the fallback.
    QCoro::Task<> enqueue(std::function<QCoro::Task<>()> step);
    QCoro::Task<> queued(std::function<QCoro::Task<>()> step);
    QCoro::Task<> apply(StaleStepGuard step);
    QCoro::Task<> applyDecision(StaleStepGuard step, VideoEnhancementDecision decision);
    QCoro::Task<> clearForMedia();
    [[nodiscard]] VideoEnhancementInputs policyInputs(bool ready) const;
    void setOption(const QString &name, const QString &value);
    void clearEffects();
    [[nodiscard]] QString restoredValue(const QString &name) const;
    QCoro::Task<> readCapabilities();
    QCoro::Task<> readPower();
    void publishStatus();
    void setStatus(const QString &status);
    [[nodiscard]] bool current(const StaleStepGuard &step) const { return step.holds() && !m_closed; }
    [[nodiscard]] bool animation() const;
    [[nodiscard]] QString optionText(const QVariant &value) const;
    QCoro::Task<> closeSteps();
    // The label of the driver's filter in libmpv's "vf" chain.
    static const QString kFilterLabel;
    [[nodiscard]] static bool isList(const QVariant &value);

    // The monitoring and the fallback, in video_enhancement_monitor.cpp.
    QCoro::Task<> monitor();
    QCoro::Task<> monitorSteps();
    // What one monitor step reads from libmpv, off the UI thread in one trip.
    struct MonitorReadings {
        QVariant passes;
        QVariant osd;
        QVariant containerFps;
        QVariant estimatedFps;
        QVariant frameDrops;
        QVariant outputParams;
        QVariant filters;
    };
    // The output renders at the decision's size: the video output and libmpv's own target agree.
    [[nodiscard]] bool sizeVerified(const VideoEnhancementDecision &decision, const QVariant &osd) const;
    [[nodiscard]] bool effectVerified(const VideoEnhancementDecision &decision, const QString &descriptions,
                                      const MonitorReadings &readings) const;
    // The driver's filter is in the chain and hands out frames at the decision's size.
    [[nodiscard]] bool hardwareFramesChanged(const VideoEnhancementDecision &decision, const QVariant &outputParams,
                                             const QVariant &filters) const;
    void watchPerformance(const VideoEnhancementDecision &decision, const QVariantList &passes,
                          const MonitorReadings &readings);
    // Blocks the failing backend and lets the policy choose again, or gives enhancement up for the episode;
    // `backend` is the one being applied, if any.
    void failBackend(const std::exception_ptr &error, std::optional<VideoEnhancementBackend> backend);
    // After too many failures: the effects cleared and the plain picture at the video's own size.
    QCoro::Task<> giveUp();
    void onLog(const QString &prefix, const QString &level, const QString &text);
    void monitorTick();

    bool m_supported = false;
    VideoEnhancementPreferences m_preferences;
    QString m_status = QStringLiteral("画质增强已关闭");
    bool m_comparing = false;

    QPointer<Player> m_player;
    // Shared with a pending initialisation, which may outlive the controller.
    std::shared_ptr<VideoEnhancementAccess> m_access;
    std::unique_ptr<VideoOutputSizeAdapter> m_output;
    bool m_waitsForOutput = false;
    SharedCompletion<void> m_outputGiven;
    bool m_animationTags = false;

    bool m_initialized = false;
    SharedCompletion<void> m_initialization;
    bool m_ready = false;
    bool m_foreground = true;
    bool m_television = false;
    QSize m_viewport;
    bool m_closed = false;
    bool m_stopped = false;
    // Give-ups queued and not yet done: the only steps whose clean-up the next media must wait for.
    int m_giveUpsQueued = 0;
    bool m_confirmed = false;
    bool m_rendererReady = false;
    bool m_yuvInput = false;
    bool m_hardwareCapable = false;
    bool m_softwareRenderer = false;
    QString m_rendererName;
    QString m_gpuVendor;
    VideoEnhancementPower m_power;
    int m_level = 4;
    std::set<VideoEnhancementBackend> m_blocked;
    int m_failures = 0;
    std::optional<VideoEnhancementDecision> m_current;
    std::optional<VideoEnhancementBackend> m_applying;
    StepCounter m_applications;
    QString m_note;
    QString m_failureReason;
    QSet<QString> m_ownShaders;
    bool m_addedShaders = false;
    QHash<QString, QString> m_savedOptions;
    // In the order they were set.
    std::vector<AppliedOption> m_appliedOptions;
    SerialQueue m_queue;
    Ticker m_monitorTimer;
    ScheduledCall m_scheduleDelay;
    std::vector<QMetaObject::Connection> m_listeners;
    std::shared_ptr<SharedCompletion<void>> m_closing;
    // Waiting for the core or the output, which touches nothing of libmpv: closing need not wait for it.
    bool m_initWaiting = false;

    // The monitoring's state: verification, the performance watch and the log's blame.
    std::shared_ptr<SharedCompletion<void>> m_monitorStep;
    int m_unverifiedCount = 0;
    QList<double> m_samples;
    std::optional<qint64> m_pressureStart;
    std::optional<std::pair<qint64, qint64>> m_frameDropBaseline;
    qint64 m_holdOffUntil = 0;
    QSet<QString> m_logErrors;
};
