/*
 * Chooses a picture enhancement for one player and applies it as scaler options, shaders, a video
 * filter and a render size. Changes in the player, the viewport or the preferences lead to
 * schedule(), which puts an apply() on the queue that clean-ups for new media also use. An
 * application carries a guard and asks it after its waits whether it is still current. When the
 * decision differs from the one in m_current, the old effects are taken off before the new ones go
 * on. Nothing is applied until the initialisation has settled, and closing waits for the queue
 * before it closes the access.
 */
#include "playback/enhancement/video_enhancement.h"

#include "core/async.h"
#include "core/device_channel.h"
#include "playback/engine/mpv_player.h"
#include "playback/engine/player.h"
#include "playback/enhancement/video_enhancement_assets.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// Each call of schedule() cancels the pending one, so a burst of changes ends in one application,
// 220 ms after the last.
constexpr qint64 kScheduleDelayMs = 220;
constexpr qint64 kMonitorIntervalMs = 2000;
constexpr qint64 kPowerTimeoutMs = 2000;
constexpr qint64 kSpeedHoldMs = 5000;

// Shared by all controllers and read in readCapabilities(), so a change shows at the next reading
// of the capabilities.
bool g_trustSoftwareRenderer = false;

// Null for a player that is not an MpvPlayer; the constructor takes that as unsupported.
std::shared_ptr<VideoEnhancementAccess> accessFor(Player *player)
{
    if (auto *mpv = qobject_cast<MpvPlayer *>(player))
        return std::make_shared<VideoEnhancementMpv>(mpv);
    return nullptr;
}

// An empty name means that the backend needs no shader, and applyDecision() then leaves the shader
// list alone.
QString shaderFile(VideoEnhancementBackend backend, bool yuvInput)
{
    switch (backend) {
    case VideoEnhancementBackend::Ravu:
        return yuvInput ? QStringLiteral("ravu-lite-ar-r2.hook") : QStringLiteral("ravu-r2-rgb.hook");
    case VideoEnhancementBackend::Fsrcnnx:
        return QStringLiteral("FSRCNNX_x2_8-0-4-1.glsl");
    case VideoEnhancementBackend::Anime:
        return QStringLiteral("Anime4K_Upscale_Denoise_CNN_x2_S.glsl");
    default:
        return {};
    }
}

QStringList textList(const QVariant &value)
{
    QStringList texts;
    for (const QVariant &item : value.toList())
        texts << item.toString();
    return texts;
}

} // namespace

// Marks the filter as this controller's own: clearEffects() finds it in the "vf" list by this
// label and leaves other filters in place.
const QString VideoEnhancementController::kFilterLabel = QStringLiteral("savrin_vsr");

// Tests the exact type. An invalid value fails here, whereas toList() would turn it into an empty
// list that looks like a real answer.
bool VideoEnhancementController::isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList;
}

VideoEnhancementController::VideoEnhancementController(QString category, Player *player,
                                                       VideoEnhancementPreferences preferences, QStringList tags,
                                                       VideoOutputSurface *video, QObject *parent)
    : VideoEnhancementController(std::move(category), player, std::move(preferences), std::move(tags), video,
                                 nullptr, parent)
{
}

VideoEnhancementController::VideoEnhancementController(QString category, Player *player,
                                                       VideoEnhancementPreferences preferences, QStringList tags,
                                                       VideoOutputSurface *video,
                                                       std::unique_ptr<VideoEnhancementAccess> access,
                                                       QObject *parent)
    : QObject(parent), m_preferences(std::move(preferences)), m_player(player)
{
    // Shared rather than unique, so that a coroutine can keep the access alive past the
    // controller's end.
    m_access = access ? std::shared_ptr<VideoEnhancementAccess>(std::move(access)) : accessFor(player);
    m_supported = m_access != nullptr;
    // Returns before any listener, timer or initialisation starts. m_output stays null from here
    // on, so methods that reach it must check m_supported first.
    if (!m_supported) {
        m_status = QStringLiteral("当前平台暂不支持画质增强");
        return;
    }
    m_animationTags = videoHasAnimationTags(category, tags);
    // A player that draws through an output opens nothing before it has one; the screen hands it over.
    const auto *mpv = qobject_cast<MpvPlayer *>(player);
    // True only without an output at hand and for a player that needs one; setVideoOutput() then
    // delivers it.
    m_waitsForOutput = video == nullptr && mpv && mpv->options().videoOutput;
    if (!m_waitsForOutput)
        m_output = std::make_unique<VideoOutputSizeAdapter>(video);

    if (player) {
        m_listeners.push_back(connect(player, &Player::logMessage, this, &VideoEnhancementController::onLog));
        m_listeners.push_back(connect(player, &Player::videoParamsChanged, this, [this] { schedule(); }));
        m_listeners.push_back(connect(player, &Player::rateChanged, this, [this] {
            // A later limit already set is kept: with the clock at 10000 ms and a limit of 12000,
            // the new limit is 15000; a limit of 16000 would stay.
            m_holdOffUntil = std::max(m_holdOffUntil, Clock::instance().elapsedMs() + kSpeedHoldMs);
            schedule();
        }));
        m_listeners.push_back(connect(player, &Player::bufferingChanged, this, [this](bool buffering) {
            if (buffering)
                ignorePerformance();
        }));
    }
    connect(&m_monitorTimer, &Ticker::tick, this, &VideoEnhancementController::monitorTick);
    // A QCoro task runs at once up to its first real wait, so m_output and m_waitsForOutput have
    // to be set before this call.
    fireAndForget(initialize());
    m_monitorTimer.start(kMonitorIntervalMs);
}

VideoEnhancementController::~VideoEnhancementController() = default;

void VideoEnhancementController::setTrustSoftwareRenderer(bool trust)
{
    g_trustSoftwareRenderer = trust;
}

void VideoEnhancementController::setVideoOutput(VideoOutputSurface *video)
{
    // Takes one output only; a second one, or one given to a controller that was built with its
    // own, is ignored.
    if (!m_waitsForOutput || m_output || m_closed)
        return;
    // Has to come before the resolve: initialize() goes on to use m_output as soon as it is woken.
    m_output = std::make_unique<VideoOutputSizeAdapter>(video);
    m_outputGiven.resolve();
}

QCoro::Task<> VideoEnhancementController::initialize()
{
    const QPointer<VideoEnhancementController> self(this);
    // Kept here, so a wait that ends after the controller has gone still finds its access.
    const std::shared_ptr<VideoEnhancementAccess> access = m_access;
    // Whatever way this ends, the applications and the closing waiting for it go on.
    struct Settled {
        // The guard may outlive the controller, hence the QPointer.
        QPointer<VideoEnhancementController> controller;
        ~Settled()
        {
            if (controller) {
                controller->m_initWaiting = false;
                // This can be a repeat, since the success path and closeSteps() resolve it too; a
                // second resolve has to stay harmless.
                controller->m_initialization.resolve();
            }
        }
    } const settled{self};
    try {
        // Covers the waits for the core and for the output, which may never end. While it is set,
        // closeSteps() resolves the initialisation itself instead of waiting for this coroutine.
        m_initWaiting = true;
        co_await access->initialize();
        if (self && !m_closed && m_waitsForOutput) {
            const Completion<void> given = m_outputGiven.waiter();
            co_await given;
        }
        // The order of the test matters here and after the other waits: with self null, reading
        // m_closed would touch a destroyed object.
        if (!self || m_closed)
            co_return;
        m_initWaiting = false;
        co_await m_output->initialize();
        if (!self || m_closed)
            co_return;
        // Has to be set before readCapabilities(), which returns at once without it.
        m_initialized = true;
        co_await readPower();
        if (!self || m_closed)
            co_return;
        co_await readCapabilities();
        if (!self || m_closed)
            co_return;
        m_initialization.resolve();
        schedule();
    } catch (...) {
        if (self && !m_closed) {
            // The completion still resolves through the guard above, so waiters are not told of
            // the failure; they have to look at m_initialized after their wait.
            m_initialized = false;
            setStatus(QStringLiteral("增强初始化失败，继续原画播放"));
        }
    }
}

QCoro::Task<> VideoEnhancementController::awaitInitialized()
{
    const Completion<void> done = m_initialization.waiter();
    co_await done;
}

// With a 1920×1080 picture and a decision for 3840×2160 this gives "1920×1080 → 3840×2160",
// followed by the note if there is one. A decision without an output size shows the note alone.
QString VideoEnhancementController::detail() const
{
    QStringList parts;
    const std::optional<QSize> display =
        m_player ? videoDisplaySize(m_player->videoParams()) : std::optional<QSize>();
    if (display && m_current && m_current->outputSize) {
        parts << QStringLiteral("%1×%2 → %3×%4")
                     .arg(display->width())
                     .arg(display->height())
                     .arg(m_current->outputSize->width())
                     .arg(m_current->outputSize->height());
    }
    if (!m_note.isEmpty())
        parts << m_note;
    return parts.join(QStringLiteral(" · "));
}

bool VideoEnhancementController::animation() const
{
    using Content = VideoEnhancementPreferences::Content;
    // An explicit choice of content wins; the tags count only under the automatic setting.
    return m_preferences.content == Content::Animation
           || (m_preferences.content == Content::Automatic && m_animationTags);
}

QString VideoEnhancementController::contentLabel() const
{
    return animation() ? QStringLiteral("当前按动漫增强") : QStringLiteral("当前按通用画面增强");
}

// During a comparison m_current no longer names the enhancing backend, so m_comparing has to keep
// the answer true by itself; otherwise the comparison could not be switched off again.
bool VideoEnhancementController::canCompare() const
{
    return m_supported && m_ready && m_foreground && !m_stopped
           && m_preferences.mode != VideoEnhancementPreferences::Mode::Off
           && (m_comparing || (m_current && rank(m_current->backend) >= 1));
}

QCoro::Task<> VideoEnhancementController::beforeMedia()
{
    if (m_closed || !m_supported)
        co_return;
    m_ready = false;
    m_comparing = false;
    // Makes applications that are already queued or waiting stale, so that none of them puts
    // effects for the old media onto the new one.
    m_applications.supersede();
    m_scheduleDelay.cancel();
    m_level = 4;
    m_note.clear();
    m_failureReason.clear();
    m_failures = 0;
    // m_blocked is left alone here, unlike in setPreferences(), so backends in it still reach the
    // next choice through policyInputs().
    m_stopped = false;
    m_unverifiedCount = 0;
    m_logErrors.clear();
    ignorePerformance();
    Q_EMIT changed();
    // Nothing is applied before the initialisation settles, so there is nothing to clear yet. It waits for the
    // page's first frame, which the first media's resolve need not wait for. Applications queued meanwhile (the
    // play request's own suspend among them) belong to a superseded application and do nothing once they run; a
    // give-up after failures does act, so the clean-up comes after it.
    if (!m_initialization.settled() && m_giveUpsQueued == 0)
        co_return;
    co_await enqueue([this] { return clearForMedia(); });
}

// Runs as a queue step, so it takes its turn among the applications instead of cutting into one.
QCoro::Task<> VideoEnhancementController::clearForMedia()
{
    co_await awaitInitialized();
    if (!m_initialized || m_closed)
        co_return;
    // Forgotten before the clean-up, which may throw. A decision left here could equal the next
    // one, and apply() would then skip putting the effects back.
    m_current.reset();
    m_confirmed = false;
    clearEffects();
    co_await m_output->setTarget(std::nullopt);
    Q_EMIT changed();
}

void VideoEnhancementController::mediaReady()
{
    if (m_closed)
        return;
    m_ready = true;
    ignorePerformance();
    schedule();
    Q_EMIT changed();
}

// Takes effect through an application of its own, whose choice is made with ready = false.
void VideoEnhancementController::suspend()
{
    if (m_closed)
        return;
    m_ready = false;
    m_comparing = false;
    // Needed besides schedule(), which returns early once m_stopped is set and would leave a
    // running application current.
    m_applications.supersede();
    schedule(true);
    Q_EMIT changed();
}

void VideoEnhancementController::setForeground(bool foreground)
{
    if (foreground == m_foreground)
        return;
    m_foreground = foreground;
    ignorePerformance();
    // Immediate, so that leaving the foreground does not wait out the delay; apply() counts the
    // media as ready only in the foreground.
    schedule(true);
    Q_EMIT changed();
}

void VideoEnhancementController::setViewport(QSize size, bool television)
{
    if (m_closed || !m_supported || (size == m_viewport && television == m_television))
        return;
    m_viewport = size;
    m_television = television;
    ignorePerformance();
    schedule();
}

void VideoEnhancementController::setPreferences(VideoEnhancementPreferences preferences)
{
    if (m_closed || preferences == m_preferences)
        return;
    m_preferences = preferences;
    m_comparing = false;
    m_level = 4;
    m_blocked.clear();
    m_note.clear();
    m_failureReason.clear();
    m_failures = 0;
    // Has to be cleared before schedule(), which does nothing while it is set. New preferences
    // thereby give the enhancement another chance after failures.
    m_stopped = false;
    schedule(true);
    Q_EMIT changed();
}

QCoro::Task<> VideoEnhancementController::toggleCompareAsync()
{
    if (m_closed || !canCompare())
        co_return;
    m_comparing = !m_comparing;
    ignorePerformance();
    schedule(true);
    Q_EMIT changed();
    // The immediate schedule() has queued its application by now, so this wait covers it and the
    // caller resumes with the comparison settled.
    co_await idle();
}

// Queues an empty job behind the present ones; its turn comes when they are done.
QCoro::Task<> VideoEnhancementController::idle()
{
    co_await m_queue.run([]() -> QCoro::Task<> { co_return; });
}

void VideoEnhancementController::toggleCompare()
{
    fireAndForget(toggleCompareAsync());
}

void VideoEnhancementController::schedule(bool immediate)
{
    if (m_closed || !m_supported || m_stopped)
        return;
    // Taken now and not when the delay ends, so a supersede() during the delay reaches this run
    // too.
    const StaleStepGuard step = StaleStepGuard::begin(this, m_applications);
    m_scheduleDelay.cancel();
    const auto run = [this, step] {
        fireAndForget(enqueue([this, step] { return apply(step); }));
    };
    if (immediate)
        run();
    else
        m_scheduleDelay = ScheduledCall(kScheduleDelayMs, this, run);
}

QCoro::Task<> VideoEnhancementController::enqueue(std::function<QCoro::Task<>()> step)
{
    // Named, not built inside the co_await: g++ 12 destroys such temporaries twice, and a step that holds more than
    // a few bytes would be freed twice.
    const auto job = [this, step = std::move(step)] { return queued(step); };
    co_await m_queue.run(job);
}

QCoro::Task<> VideoEnhancementController::queued(std::function<QCoro::Task<>()> step)
{
    // Closing may have begun while the step waited for its turn.
    if (m_closed)
        co_return;
    try {
        co_await step();
    } catch (...) {
        // Without a backend to name, for failures outside applyDecision(); apply() catches those
        // itself and passes the backend on.
        if (!m_closed)
            failBackend(std::current_exception(), std::nullopt);
    }
}

QCoro::Task<> VideoEnhancementController::apply(StaleStepGuard step)
{
    co_await awaitInitialized();
    if (!m_initialized || !current(step))
        co_return;
    // Read again for each application, because the decoder and the pixel format depend on the
    // media that is open.
    co_await readCapabilities();
    if (!current(step))
        co_return;

    VideoEnhancementDecision decision = chooseVideoEnhancement(policyInputs(m_ready && m_foreground));
    // The plain picture at the enhanced size, so the two compare like for like.
    if (m_comparing && canCompare())
        decision = {VideoEnhancementBackend::Original, decision.outputSize, QStringLiteral("原画对比中")};
    // Nothing to change in libmpv, but the status text can still be out of date, for instance
    // after a confirmation.
    if (m_current && *m_current == decision) {
        publishStatus();
        co_return;
    }

    m_applying = decision.backend;
    Q_EMIT changed();
    try {
        co_await applyDecision(step, decision);
    } catch (...) {
        // Reset on the failing path too, or the controller would go on showing an application in
        // progress.
        m_applying.reset();
        if (!m_closed)
            failBackend(std::current_exception(), decision.backend);
        Q_EMIT changed();
        co_return;
    }
    m_applying.reset();
    Q_EMIT changed();
}

// Prepares the shader file first, then removes the old effects, sets the render size and adds the
// new effects. m_current is filled only at the end, so an application that stops halfway is never
// taken for a finished one.
QCoro::Task<> VideoEnhancementController::applyDecision(StaleStepGuard step, VideoEnhancementDecision decision)
{
    const QString shader = shaderFile(decision.backend, m_yuvInput);
    QString path;
    if (!shader.isEmpty())
        path = co_await VideoEnhancementAssets::prepare(shader);
    // Up to here the old effects are untouched, so a superseded application leaves the picture as
    // it was.
    if (!current(step))
        co_return;

    m_current.reset();
    clearEffects();
    co_await m_output->setTarget(decision.outputSize ? std::optional<QSizeF>(QSizeF(*decision.outputSize))
                                                     : std::nullopt);
    // The old effects are gone by now, but m_current is empty, so the next application does not
    // take its decision for one already applied.
    if (!current(step))
        co_return;

    if (decision.backend != VideoEnhancementBackend::Original) {
        // libmpv 0.35 writes only the used lanes of a scaler's weight rows (RGBA texels) and leaves the others as
        // the heap had them: two of eight for spline36's 6 taps, and for mitchell's when it scales down by less
        // than a third. A software rasteriser (llvmpipe) lets a NaN found there into the weights it does use, and
        // the picture stays black or striped until the renderer is next rebuilt. Spline64 has 8 taps, and
        // multiples of 4 when scaling down, so its rows are full; elsewhere the lighter pair stays.
        const bool fullWeightRows = m_softwareRenderer;
        setOption(QStringLiteral("scale"), fullWeightRows ? QStringLiteral("spline64") : QStringLiteral("spline36"));
        setOption(QStringLiteral("dscale"), fullWeightRows ? QStringLiteral("spline64") : QStringLiteral("mitchell"));
        setOption(QStringLiteral("cscale"), QStringLiteral("bilinear"));
        setOption(QStringLiteral("correct-downscaling"), QStringLiteral("yes"));
        if (!path.isEmpty()) {
            setOption(QStringLiteral("fbo-format"), QStringLiteral("rgba16f"));
            // Appends to the list as it stands, so shaders set by others stay in place and run
            // before this one.
            QStringList shaders = textList(m_access->read(QStringLiteral("glsl-shaders")));
            // Noted before the list is written, so clearEffects() recognises the shader even if
            // the write throws halfway.
            m_ownShaders.insert(path);
            m_addedShaders = true;
            shaders << path;
            m_access->setStrings(shaders);
        }
        if (decision.backend == VideoEnhancementBackend::Hardware) {
            const QVariantMap video = m_player ? m_player->videoParams() : QVariantMap();
            const double width = video.value(QStringLiteral("w")).toDouble();
            const double height = video.value(QStringLiteral("h")).toDouble();
            double scale = 1.0;
            // The smaller ratio keeps the picture inside the output: 1920×1080 into 2560×1600
            // gives min(1.333, 1.481) = 1.333.
            if (width > 0 && height > 0 && decision.outputSize)
                scale = std::min(decision.outputSize->width() / width, decision.outputSize->height() / height);
            // Never shrinks and at most doubles: 1280×720 into 3840×2160 would be 3 and becomes 2,
            // leaving the rest to the scaler. A value that is not finite counts as 1.
            scale = std::clamp(std::isfinite(scale) ? scale : 1.0, 1.0, 2.0);
            // The vendor's name doubles as the scaling mode; readCapabilities() accepts only
            // "nvidia" and "intel" as capable of this filter.
            m_access->command({QStringLiteral("vf"), QStringLiteral("add"),
                               QStringLiteral("@") + kFilterLabel + QStringLiteral(":d3d11vpp=scale=")
                                   + QString::number(scale, 'f', 6) + QStringLiteral(":scaling-mode=")
                                   + m_gpuVendor + QStringLiteral(":format=nv12:deint=no")});
        }
    }

    m_current = decision;
    m_unverifiedCount = 0;
    // The plain picture has nothing to confirm; for other backends publishStatus() reports a
    // pending confirmation until this turns true.
    m_confirmed = decision.backend == VideoEnhancementBackend::Original;
    ignorePerformance();
    publishStatus();
    Q_EMIT changed();
}

// Readiness is passed in, so that apply() can combine the media's state with the foreground.
// Without a player the video map is empty and the speed 1.
VideoEnhancementInputs VideoEnhancementController::policyInputs(bool ready) const
{
    VideoEnhancementInputs inputs;
    inputs.animation = animation();
    inputs.level = m_level;
    inputs.rendererReady = m_rendererReady;
    inputs.hardwareCapable = m_hardwareCapable;
    inputs.yuvInput = m_yuvInput;
    inputs.video = m_player ? m_player->videoParams() : QVariantMap();
    inputs.speed = m_player ? m_player->rate() : 1.0;
    inputs.power = m_power;
    inputs.preferences = m_preferences;
    inputs.ready = ready;
    inputs.blocked = m_blocked;
    inputs.television = m_television;
    inputs.viewport = QSizeF(m_viewport);
    return inputs;
}

// Flags read as booleans become "yes" or "no", the form setOption() is given for
// "correct-downscaling"; clearEffects() could not match the two otherwise.
QString VideoEnhancementController::optionText(const QVariant &value) const
{
    if (!value.isValid())
        return {};
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    return value.toString();
}

void VideoEnhancementController::setOption(const QString &name, const QString &value)
{
    const QVariant present = m_access->read(name);
    // An option that cannot be read could not be restored later, so it is refused before anything
    // is changed or recorded.
    if (!present.isValid())
        throw VideoEnhancementFailure(name, 0);
    const auto held = std::find_if(m_appliedOptions.begin(), m_appliedOptions.end(),
                                   [&](const AppliedOption &option) { return option.name == name; });
    // What it held before this controller took it over; a value someone set after a clean-up counts anew.
    if (held == m_appliedOptions.end())
        m_savedOptions.insert(name, optionText(present));
    else
        m_appliedOptions.erase(held);
    m_access->set(name, value);
    // Recorded after the set, so an option whose set threw is not listed as applied.
    m_appliedOptions.push_back({name, value});
}

QString VideoEnhancementController::restoredValue(const QString &name) const
{
    const QString saved = m_savedOptions.value(name);
    // An unset "dscale" follows "scale"; libmpv takes an empty name for a scaler of that name and crashes the
    // renderer at the next downscale, so it gets the scaler it followed.
    if (saved.isEmpty() && name == u"dscale")
        return m_savedOptions.value(QStringLiteral("scale"), QStringLiteral("bilinear"));
    return saved;
}

// Takes off the shaders, the filter and the options, in that order. A step that throws does not
// stop the later ones; the first failure is thrown again at the end, so the caller learns of it
// after as much as possible has been undone.
void VideoEnhancementController::clearEffects()
{
    if (!m_access || !m_initialized)
        return;
    std::exception_ptr first;
    const auto step = [&first](const std::function<void()> &work) {
        try {
            work();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    };
    step([this] {
        if (!m_addedShaders)
            return;
        const QVariant list = m_access->read(QStringLiteral("glsl-shaders"));
        // Treating an unreadable list as empty would hide that the shaders may still be active, so
        // this counts as a failure.
        if (!isList(list))
            throw VideoEnhancementFailure(QStringLiteral("shader-list"), 0);
        QStringList kept;
        bool own = false;
        for (const QString &shader : textList(list)) {
            if (m_ownShaders.contains(shader))
                own = true;
            else
                kept << shader;
        }
        // Written only when one of our shaders was found; the others keep their order.
        if (own)
            m_access->setStrings(kept);
    });
    step([this] {
        const QVariant filters = m_access->read(QStringLiteral("vf"));
        if (!isList(filters))
            return;
        for (const QVariant &filter : filters.toList()) {
            if (filter.toMap().value(QStringLiteral("label")).toString() == kFilterLabel) {
                m_access->command({QStringLiteral("vf"), QStringLiteral("remove"), QStringLiteral("@") + kFilterLabel});
                return;
            }
        }
    });
    // Emptied before the restoring begins, so an option whose restore fails is not tried again by
    // the next clean-up.
    const std::vector<AppliedOption> applied = std::exchange(m_appliedOptions, {});
    // Newest first: after a backend without a shader, "correct-downscaling" goes back first, then
    // "cscale", "dscale" and "scale".
    for (auto option = applied.rbegin(); option != applied.rend(); ++option) {
        step([this, &option] {
            // Someone else's value since is theirs to keep.
            if (optionText(m_access->read(option->name)) == option->value)
                m_access->set(option->name, restoredValue(option->name));
        });
    }
    if (first)
        std::rethrow_exception(first);
}

QCoro::Task<> VideoEnhancementController::readCapabilities()
{
    if (!m_initialized || m_closed)
        co_return;
    // Local copies, because the controller may be destroyed while the reads are under way.
    const std::shared_ptr<VideoEnhancementAccess> access = m_access;
    const QPointer<VideoEnhancementController> self(this);
    // The answers are picked by position below: 0 is the output, 1 the version, 2 the decoder.
    QStringList names{QStringLiteral("current-vo"), QStringLiteral("mpv-version"), QStringLiteral("hwdec-current")};
    const QVariantList values = co_await access->readAllOffThread(std::move(names));
    if (!self || m_closed)
        co_return;
    const QString output = values.value(0).toString();
    bool rendererSeen = output == u"gpu";
    if (!rendererSeen && output == u"libmpv") {
        // A renderer name already known is proof enough and saves the slower question below.
        rendererSeen = !m_rendererName.isEmpty();
        if (!rendererSeen) {
            // The renderer answers its statistics on its own thread.
            const QVariant passes = co_await access->readOffThread(QStringLiteral("vo-passes"));
            if (!self || m_closed)
                co_return;
            // A map means that a renderer answered; an invalid value means there is none to answer
            // yet.
            rendererSeen = passes.typeId() == QMetaType::QVariantMap;
        }
    }
    // Every condition is worked out anew, so a renderer that was ready before can lose that state
    // here.
    m_rendererReady = (!m_softwareRenderer || g_trustSoftwareRenderer) && rendererSeen;

    const QString format = videoEnhancementPixelFormat(m_player ? m_player->videoParams() : QVariantMap());
    m_yuvInput = format.startsWith(u"yuv") || format == u"nv12" || format == u"nv21";

    static const QRegularExpression version(QStringLiteral("\\bv?0\\.(\\d+)\\."));
    const QRegularExpressionMatch match = version.match(values.value(1).toString());
    // "mpv 0.39.0" captures 39 and passes, "mpv 0.38.0" captures 38 and does not. A text without
    // such a number counts as too old.
    const bool recentCore = match.hasMatch() && match.captured(1).toInt() > 38;
    m_hardwareCapable = m_rendererReady && recentCore
                        && (m_gpuVendor == u"nvidia" || m_gpuVendor == u"intel")
                        && values.value(2).toString() == u"d3d11va" && (format == u"nv12" || format == u"yuv420p");
}

QCoro::Task<> VideoEnhancementController::readPower()
{
    const QPointer<VideoEnhancementController> self(this);
    const std::optional<QVariant> answer = co_await DeviceChannel::ask(QStringLiteral("playbackPower"),
                                                                        kPowerTimeoutMs);
    // Without an answer in time, or with one that is not a map, m_power keeps its earlier value
    // and the initialisation goes on.
    if (!self || m_closed || !answer || answer->typeId() != QMetaType::QVariantMap)
        co_return;
    m_power = VideoEnhancementPower::fromMap(answer->toMap());
}

void VideoEnhancementController::publishStatus()
{
    // Between a clean-up and the next finished application there is no decision to describe, so
    // the last text stays.
    if (!m_current)
        return;
    const VideoEnhancementDecision &decision = *m_current;
    QString status;
    // Tested first, because the comparison also runs as the original backend and would otherwise
    // get the texts of the next branch.
    if (m_comparing) {
        status = QStringLiteral("原画对比中");
    } else if (decision.backend == VideoEnhancementBackend::Original) {
        // A failure is mentioned only while enhancement is wanted; switched off, the decision's
        // own message is shown.
        status = !m_failureReason.isEmpty() && m_preferences.mode != VideoEnhancementPreferences::Mode::Off
                     ? QStringLiteral("增强不可用，已恢复原画")
                     : decision.message;
    } else if (!m_confirmed) {
        status = QStringLiteral("正在确认") + label(decision.backend);
    } else if (decision.backend == VideoEnhancementBackend::Hardware) {
        status = QStringLiteral("硬件增强已接入，驱动效果以对比为准");
    } else {
        QStringList parts{label(decision.backend)};
        if (!decision.message.isEmpty())
            parts << decision.message;
        status = parts.join(QStringLiteral(" · "));
    }
    setStatus(status);
}

void VideoEnhancementController::setStatus(const QString &status)
{
    if (m_closed || status == m_status)
        return;
    m_status = status;
    Q_EMIT changed();
}

// The first call starts the closing; later calls wait for the same end.
QCoro::Task<> VideoEnhancementController::close()
{
    if (!m_closing) {
        // Has to exist before closeSteps() starts, which copies it at once.
        m_closing = std::make_shared<SharedCompletion<void>>();
        fireAndForget(closeSteps());
    }
    const Completion<void> done = m_closing->waiter();
    co_await done;
}

QCoro::Task<> VideoEnhancementController::closeSteps()
{
    // Keeps the completion alive through the final resolve, which may wake a caller that then
    // destroys the controller.
    const std::shared_ptr<SharedCompletion<void>> closing = m_closing;
    // Set before any wait, so that steps resuming during the closing see it and return.
    m_closed = true;
    m_applications.supersede();
    m_scheduleDelay.cancel();
    m_monitorTimer.stop();
    for (const QMetaObject::Connection &listener : std::exchange(m_listeners, {}))
        disconnect(listener);
    if (m_supported) {
        // A wait for the core or the output stops by itself once it sees the controller closed.
        if (m_initWaiting)
            m_initialization.resolve();
        try {
            co_await awaitInitialized();
            co_await idle();
            // A monitor step runs outside the queue's view, so it is waited for separately; the
            // copy keeps its completion alive meanwhile.
            if (const std::shared_ptr<SharedCompletion<void>> step = m_monitorStep) {
                const Completion<void> done = step->waiter();
                co_await done;
            }
            if (m_output)
                co_await m_output->close();
        } catch (...) {
        }
        // Comes after the waits, so that no queued or monitoring step is still using the access; a
        // failure among them is swallowed so that this line and the resolve are reached.
        m_access->close();
    }
    closing->resolve();
}
