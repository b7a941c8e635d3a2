/*
 * Checks that the chosen enhancement really takes effect and keeps up, and steps down when it does
 * not. monitorTick starts one step at a time; the step refreshes power and capabilities, compares
 * the policy's choice with the current decision, verifies sizes and render passes, and then judges
 * speed. Log lines and playback errors come in separately through onLog and handlePlaybackError.
 * Failures from these paths meet in failBackend, which blocks the backend and either schedules
 * another choice or queues giveUp. Many steps suspend, so the members are checked again after each
 * wait before they are used.
 */
#include "playback/enhancement/video_enhancement.h"

#include "core/async.h"
#include "playback/engine/player.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// Counted from ignorePerformance: called at 10000 ms, it keeps judging off until 16000 ms.
constexpr qint64 kPerformanceHoldMs = 6000;
constexpr int kRendererNameLimit = 512;
constexpr qsizetype kLogErrorLimit = 16;
// The fifth failed check in a row fails the backend.
constexpr int kUnverifiedLimit = 4;
constexpr int kSizeTolerance = 2;
// Looser than kSizeTolerance: for a target width of 1920 the filter's output may be 1916 to 1924,
// the drawn picture 1918 to 1922.
constexpr int kFilterSizeTolerance = 4;
constexpr qsizetype kSampleLimit = 20;
constexpr qsizetype kMinimumSamples = 5;
constexpr double kJudgedSpeedLimit = 1.01;
constexpr double kFrameRateLimit = 240;
constexpr double kDropShareLimit = 0.01;
constexpr qint64 kPressureSpellMs = 10000;

bool g_judgePerformance = true;

// Accepts numeric variants only; a string, a bool or an invalid variant gives nullopt, so callers
// choose what a missing reading means.
std::optional<double> numberOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

bool within(double value, double target, double tolerance)
{
    return std::abs(value - target) <= tolerance;
}

// The passes the backend's own shader draws, whose time is the enhancement's cost.
bool isOwnPass(const QString &description, VideoEnhancementBackend backend)
{
    switch (backend) {
    case VideoEnhancementBackend::Ravu:
        return description.contains(u"RAVU");
    case VideoEnhancementBackend::Anime:
        return description.contains(u"Anime4K");
    case VideoEnhancementBackend::Fsrcnnx: {
        static const QRegularExpression own(QStringLiteral(
            "feature map [12]|mapping [1-4]_[12]|sub-band residuals [12]|sub-pixel convolution 1|aggregation"));
        return own.match(description).hasMatch();
    }
    // The remaining backends have no recognised pass, so they add no shader times and
    // watchPerformance gets its fresh evidence from dropped frames.
    default:
        return false;
    }
}

} // namespace

void VideoEnhancementController::setJudgePerformance(bool judge)
{
    g_judgePerformance = judge;
}

// Starts the measurement afresh: times, overload spell and drop count taken before this moment
// would otherwise be held against what plays next.
void VideoEnhancementController::ignorePerformance()
{
    m_holdOffUntil = Clock::instance().elapsedMs() + kPerformanceHoldMs;
    m_samples.clear();
    m_pressureStart.reset();
    m_frameDropBaseline.reset();
}

// Returns true when the error is attributed to the enhancement. That holds if onLog already
// recorded the same text, or if the text names a shader or filter while a backend of rank 1 or
// more is applying or current. A recorded text still counts after the fallback, when failBackend
// may have nothing left to do.
bool VideoEnhancementController::handlePlaybackError(const QString &text)
{
    if (m_closed || !m_supported)
        return false;
    const QString message = text.trimmed();
    int activeRank = 0;
    // A backend being applied takes precedence over the current one, as in failBackend.
    if (m_applying)
        activeRank = rank(*m_applying);
    else if (m_current)
        activeRank = rank(m_current->backend);
    static const QRegularExpression blamed(
        QStringLiteral("d3d11vpp|savrin_vsr|glsl.shaders|shader.*compil|compil.*shader"),
        QRegularExpression::CaseInsensitiveOption);
    if (m_logErrors.contains(message) || (activeRank >= 1 && blamed.match(message).hasMatch())) {
        failBackend(std::make_exception_ptr(VideoEnhancementFailure(QStringLiteral("render"), 0)), std::nullopt);
        return true;
    }
    return false;
}

// Blocks the failed backend, clears the current decision and picks the way back. Without an
// explicit backend the blame falls on the one being applied, else on the current one. Does nothing
// once closed or stopped.
void VideoEnhancementController::failBackend(const std::exception_ptr &error,
                                             std::optional<VideoEnhancementBackend> backend)
{
    if (m_closed || m_stopped)
        return;
    // Has to come before m_applying and m_current are reset below, or there would be no backend
    // left to block.
    if (!backend && m_applying)
        backend = m_applying;
    else if (!backend && m_current)
        backend = m_current->backend;
    ++m_failures;
    m_applying.reset();
    if (backend)
        m_blocked.insert(*backend);

    QString operation;
    // Rethrowing is how the type behind an exception_ptr is found. A null pointer or another
    // exception type leaves the operation empty, and the reason becomes "resource".
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const VideoEnhancementFailure &failure) {
        operation = failure.operation();
    } catch (...) {
    }
    // Choosing another shader would not help when the plain backends or the output size itself
    // fail, so the level goes straight to 0.
    if (backend == VideoEnhancementBackend::Original || backend == VideoEnhancementBackend::Scaling
        || operation == u"output-size")
        m_level = 0;
    m_failureReason = operation.isEmpty() ? QStringLiteral("resource") : operation;
    m_note = QStringLiteral("增强不可用，已自动回退");
    m_current.reset();
    m_confirmed = false;
    setStatus(QStringLiteral("正在恢复原画播放"));
    Q_EMIT changed();

    // With m_failures starting from 0, the first three failures schedule another choice and the
    // fourth gives up. A failure of Original gives up at once, as there is nothing lower to fall
    // back to; an unknown backend still compares unequal to Original and is retried.
    if (m_failures <= 3 && backend != VideoEnhancementBackend::Original) {
        schedule(true);
        return;
    }
    // Given up for this episode: back to the plain picture at the video's own size.
    m_stopped = true;
    m_level = 0;
    m_applications.supersede();
    m_scheduleDelay.cancel();
    // Raised when giveUp is queued and lowered by its Done guard, so the count covers the waiting
    // time as well as the run.
    ++m_giveUpsQueued;
    fireAndForget(enqueue([this] { return giveUp(); }));
}

QCoro::Task<> VideoEnhancementController::giveUp()
{
    const QPointer<VideoEnhancementController> self(this);
    // Lowers the count on every way out of the coroutine, including the early returns. The
    // QPointer covers a controller destroyed during the wait.
    struct Done {
        QPointer<VideoEnhancementController> controller;
        ~Done()
        {
            if (controller)
                --controller->m_giveUpsQueued;
        }
    } const done{self};
    try {
        clearEffects();
        co_await m_output->setTarget(std::nullopt);
    } catch (...) {
        if (self && !m_closed)
            setStatus(QStringLiteral("增强已停用，请重新打开本集"));
        co_return;
    }
    // The controller may be gone after the wait. self lives in the coroutine frame, so it can be
    // tested before any member is touched.
    if (!self || m_closed)
        co_return;
    const QString message = QStringLiteral("增强不可用，已恢复原画");
    m_current = VideoEnhancementDecision{VideoEnhancementBackend::Original, std::nullopt, message};
    m_confirmed = true;
    setStatus(message);
    Q_EMIT changed();
}

// Does two jobs: it learns the renderer's identity from its announcement lines, and it turns
// render errors into a backend failure while an enhancement is applying or current.
void VideoEnhancementController::onLog(const QString &prefix, const QString &level, const QString &text)
{
    if (m_closed)
        return;
    const QString from = prefix.toLower();
    const QString line = text.toLower();
    if ((from.contains(u"vo/") || from.contains(u"libmpv"))
        && (line.contains(u"gl_renderer") || line.contains(u"gl_vendor") || line.contains(u"gl renderer")
            || line.contains(u"gl vendor"))) {
        // A vendor line does not overwrite the stored name; it only reaches the schedule call
        // below. A renderer naming neither nvidia nor intel clears the vendor.
        if (line.contains(u"renderer")) {
            m_rendererName = text.left(kRendererNameLimit);
            m_gpuVendor = line.contains(u"nvidia")  ? QStringLiteral("nvidia")
                          : line.contains(u"intel") ? QStringLiteral("intel")
                                                    : QString();
        }
        static const QRegularExpression software(
            QStringLiteral("swiftshader|llvmpipe|softpipe|software rasterizer|microsoft basic"));
        if (software.match(line).hasMatch())
            m_softwareRenderer = true;
        schedule();
    }

    // With only the plain picture involved, a renderer error cannot be blamed on the enhancement
    // and is ignored here.
    const bool enhancing = (m_applying && *m_applying != VideoEnhancementBackend::Original)
                           || (m_current && m_current->backend != VideoEnhancementBackend::Original);
    if (!enhancing || m_stopped)
        return;
    // The render API logs its renderer as "libmpv_render", where a shader that fails to compile turns the
    // picture into a flat colour while its pass still shows.
    const bool renderer = from.contains(u"d3d11vpp") || from.contains(u"savrin_vsr") || from.contains(u"vo/gpu")
                          || from.contains(u"vo/libmpv") || from.contains(u"libmpv_render");
    if (!renderer)
        return;
    static const QRegularExpression warning(QStringLiteral("fail|error|unsupported|disabled"));
    const QString severity = level.toLower();
    // Errors and fatals count whatever they say, a warning only if its text has one of the words:
    // "shader compile failed" at level warn counts, "slow upload" does not.
    if (!(severity == u"error" || severity == u"fatal" || (severity == u"warn" && warning.match(line).hasMatch())))
        return;
    // Keeps the set at 16 texts or fewer by starting over when it is full.
    if (m_logErrors.size() >= kLogErrorLimit)
        m_logErrors.clear();
    // Recorded trimmed, the form handlePlaybackError compares with, so the same message arriving
    // as a playback error is recognised.
    m_logErrors.insert(text.trimmed());
    failBackend(std::make_exception_ptr(VideoEnhancementFailure(QStringLiteral("render"), 0)), std::nullopt);
}

void VideoEnhancementController::monitorTick()
{
    if (m_closed || !m_initialized || m_monitorStep || m_stopped || !m_foreground || !m_ready
        || m_preferences.mode == VideoEnhancementPreferences::Mode::Off)
        return;
    // Set before monitor() is called, because monitor copies it at its start and a second tick is
    // turned away while it is set.
    m_monitorStep = std::make_shared<SharedCompletion<void>>();
    fireAndForget(monitor());
}

// Waits for the running step or starts one. When monitorTick declines, there is no step and this
// returns without waiting.
QCoro::Task<> VideoEnhancementController::monitorOnce()
{
    if (!m_monitorStep)
        monitorTick();
    if (const std::shared_ptr<SharedCompletion<void>> step = m_monitorStep) {
        const Completion<void> done = step->waiter();
        co_await done;
    }
}

// Runs one step and always completes it, even after an exception, so callers of monitorOnce are
// not left waiting. An exception costs this check and the drop baseline, which would otherwise
// span the gap.
QCoro::Task<> VideoEnhancementController::monitor()
{
    const std::shared_ptr<SharedCompletion<void>> step = m_monitorStep;
    const QPointer<VideoEnhancementController> self(this);
    try {
        co_await monitorSteps();
    } catch (...) {
        if (self)
            m_frameDropBaseline.reset();
    }
    step->resolve();
    // Compared with this run's own step so that a newer one is not cleared by mistake.
    if (self && m_monitorStep == step)
        m_monitorStep.reset();
}

QCoro::Task<> VideoEnhancementController::monitorSteps()
{
    const QPointer<VideoEnhancementController> self(this);
    const std::shared_ptr<VideoEnhancementAccess> access = m_access;
    co_await readPower();
    if (!self || m_closed || !m_initialized || m_stopped || m_applying)
        co_return;

    // Kept to notice what readCapabilities changes; a difference schedules a new choice, and this
    // check still goes on.
    const bool rendererReady = m_rendererReady;
    const bool yuvInput = m_yuvInput;
    const bool hardwareCapable = m_hardwareCapable;
    co_await readCapabilities();
    if (!self || m_closed)
        co_return;
    if (rendererReady != m_rendererReady || yuvInput != m_yuvInput || hardwareCapable != m_hardwareCapable)
        schedule();
    if (!m_ready || !m_foreground)
        co_return;
    if (!m_current) {
        schedule();
        co_return;
    }

    const VideoEnhancementDecision chosen = chooseVideoEnhancement(policyInputs(true));
    if (!m_comparing && chosen != *m_current) {
        // A missing headroom reading counts as 0.0, that is, as no pressure.
        const bool pressure = m_power.thermalStatus >= 2 || m_power.headroom.value_or(0.0) >= 0.85;
        if (pressure && rank(chosen.backend) < rank(m_current->backend)) {
            // Under pressure a lower choice is also written into m_level, so it outlasts the
            // reading that caused it; other changes of choice just schedule. The min keeps a level
            // that is already lower.
            m_level = std::min(m_level, rank(chosen.backend));
            m_note = QStringLiteral("本集已因温控降低增强");
            Q_EMIT changed();
        }
        schedule();
        co_return;
    }
    if (m_current->backend == VideoEnhancementBackend::Original)
        co_return;

    // Copied because m_current may change during the read below; the copy is what the readings are
    // compared with.
    const VideoEnhancementDecision decision = *m_current;
    const StaleStepGuard step = StaleStepGuard::join(this, m_applications);
    const bool hardware = decision.backend == VideoEnhancementBackend::Hardware;
    // The order is fixed: the values are picked by index into MonitorReadings. The two hardware
    // names come last, and for other backends value(5) and value(6) give invalid variants.
    QStringList names{QStringLiteral("vo-passes"), QStringLiteral("osd-dimensions"),
                      QStringLiteral("container-fps"), QStringLiteral("estimated-vf-fps"),
                      QStringLiteral("frame-drop-count")};
    if (hardware)
        names << QStringLiteral("video-out-params") << QStringLiteral("vf");
    const QVariantList values = co_await access->readAllOffThread(std::move(names));
    // Whatever changed meanwhile gets its own application and its own checks.
    if (!current(step) || m_stopped || m_applying || !m_current || *m_current != decision)
        co_return;
    const MonitorReadings readings{values.value(0), values.value(1), values.value(2), values.value(3),
                                   values.value(4), values.value(5), values.value(6)};

    const QVariant freshValue = readings.passes.toMap().value(QStringLiteral("fresh"));
    const QVariantList fresh = isList(freshValue) ? freshValue.toList() : QVariantList();
    QStringList descriptions;
    for (const QVariant &pass : fresh) {
        if (pass.typeId() == QMetaType::QVariantMap)
            descriptions << pass.toMap().value(QStringLiteral("desc")).toString();
    }
    // Kept apart from the effect check because it selects the failure: "output-size" makes
    // failBackend drop the level to 0, while "render-pass" does not by itself.
    const bool sizeHeld = sizeVerified(decision, readings.osd);
    const bool verified = sizeHeld && effectVerified(decision, descriptions.join(u'\n'), readings);

    const bool wasConfirmed = m_confirmed;
    if (verified) {
        m_confirmed = true;
        m_unverifiedCount = 0;
    } else if (m_player && m_player->playing() && !m_player->buffering()) {
        m_confirmed = false;
        if (++m_unverifiedCount > kUnverifiedLimit) {
            failBackend(std::make_exception_ptr(VideoEnhancementFailure(
                            sizeHeld ? QStringLiteral("render-pass") : QStringLiteral("output-size"), 0)),
                        std::nullopt);
            co_return;
        }
    }
    publishStatus();
    if (wasConfirmed != m_confirmed)
        Q_EMIT changed();
    // Comes after the confirmation is updated, since only a confirmed enhancement is judged for
    // speed.
    watchPerformance(decision, fresh, readings);
}

// Requires two sources to agree with the target, the output's own size and mpv's OSD dimensions.
// If either is missing, or the decision has no size, the result is false.
bool VideoEnhancementController::sizeVerified(const VideoEnhancementDecision &decision, const QVariant &osd) const
{
    const std::optional<QSize> actual = m_output ? m_output->actualSize() : std::nullopt;
    if (!actual || !decision.outputSize)
        return false;
    const QSize target = *decision.outputSize;
    if (!within(actual->width(), target.width(), kSizeTolerance)
        || !within(actual->height(), target.height(), kSizeTolerance))
        return false;
    const QVariantMap dimensions = osd.toMap();
    const std::optional<double> width = numberOf(dimensions.value(QStringLiteral("w")));
    const std::optional<double> height = numberOf(dimensions.value(QStringLiteral("h")));
    return width && height && within(*width, target.width(), kSizeTolerance)
           && within(*height, target.height(), kSizeTolerance);
}

// Looks for pass descriptions that show the backend's shader ran. The descriptions arrive joined
// by line breaks, so two required words may come from different passes.
bool VideoEnhancementController::effectVerified(const VideoEnhancementDecision &decision,
                                                const QString &descriptions,
                                                const MonitorReadings &readings) const
{
    switch (decision.backend) {
    case VideoEnhancementBackend::Ravu:
        return descriptions.contains(m_yuvInput ? u"RAVU-Lite-AR (step2" : u"RAVU (step4");
    case VideoEnhancementBackend::Anime:
        return descriptions.contains(u"Anime4K") && descriptions.contains(u"Depth-to-Space");
    case VideoEnhancementBackend::Fsrcnnx:
        return descriptions.contains(u"feature map") && descriptions.contains(u"aggregation");
    case VideoEnhancementBackend::Hardware:
        return hardwareFramesChanged(decision, readings.outputParams, readings.filters);
    // Scaling has no pass name to look for, so a ready renderer is taken as proof.
    case VideoEnhancementBackend::Scaling:
        return m_rendererReady;
    case VideoEnhancementBackend::Original:
        return true;
    }
    return false;
}

// Needs both a filter with our label that is not switched off and output parameters near the
// target size; the filter's presence alone does not show that frames changed.
bool VideoEnhancementController::hardwareFramesChanged(const VideoEnhancementDecision &decision,
                                                       const QVariant &outputParams, const QVariant &filters) const
{
    if (outputParams.typeId() != QMetaType::QVariantMap || !isList(filters) || !decision.outputSize)
        return false;
    const bool filtered = std::ranges::any_of(filters.toList(), [](const QVariant &filter) {
        if (filter.typeId() != QMetaType::QVariantMap)
            return false;
        const QVariantMap entry = filter.toMap();
        const QVariant enabled = entry.value(QStringLiteral("enabled"));
        // An entry without an "enabled" flag counts as enabled; only an explicit false rules it
        // out.
        return entry.value(QStringLiteral("label")).toString() == kFilterLabel
               && !(enabled.typeId() == QMetaType::Bool && !enabled.toBool());
    });
    if (!filtered)
        return false;
    const QVariantMap params = outputParams.toMap();
    const double width = numberOf(params.value(QStringLiteral("w"))).value_or(0.0);
    const double height = numberOf(params.value(QStringLiteral("h"))).value_or(0.0);
    return within(width, decision.outputSize->width(), kFilterSizeTolerance)
           && within(height, decision.outputSize->height(), kFilterSizeTolerance);
}

// Looks for overload in two ways, shader time per frame and share of dropped frames, and lowers
// the level once successive judged checks have found it for ten seconds.
void VideoEnhancementController::watchPerformance(const VideoEnhancementDecision &decision,
                                                  const QVariantList &passes, const MonitorReadings &readings)
{
    const qint64 now = Clock::instance().elapsedMs();
    const double speed = m_player ? m_player->rate() : 1.0;
    // Drops the baseline and the spell so that a pause, a seek in speed or a comparison is not
    // measured as overload. The collected shader times stay.
    if (!g_judgePerformance || !m_confirmed || !m_player || !m_player->playing() || m_player->buffering()
        || m_comparing || speed > kJudgedSpeedLimit || now < m_holdOffUntil) {
        m_frameDropBaseline.reset();
        m_pressureStart.reset();
        return;
    }
    double fps = numberOf(readings.containerFps).value_or(0.0);
    // Written as a negation so that NaN also falls through to the estimated rate.
    if (!(fps > 0))
        fps = numberOf(readings.estimatedFps).value_or(0.0);
    if (!std::isfinite(fps) || fps <= 0 || fps > kFrameRateLimit)
        return;

    double shaderMs = 0;
    bool ownPass = false;
    for (const QVariant &pass : passes) {
        const QVariantMap entry = pass.toMap();
        if (!isOwnPass(entry.value(QStringLiteral("desc")).toString(), decision.backend))
            continue;
        ownPass = true;
        const double last = numberOf(entry.value(QStringLiteral("last"))).value_or(0.0);
        // mpv reports pass times in nanoseconds: 2500000 adds 2.5 ms. The backend's passes are
        // summed into one sample.
        if (last > 0)
            shaderMs += last / 1'000'000.0;
    }
    if (ownPass) {
        m_samples.append(shaderMs);
        while (m_samples.size() > kSampleLimit)
            m_samples.removeFirst();
    }
    // Sorts a copy, because m_samples must stay in order of arrival for removeFirst to drop the
    // oldest.
    QList<double> sorted = m_samples;
    std::ranges::sort(sorted);
    // With 5 samples the index is ceil(3.8) = 4, with 20 it is ceil(18.05) = 19, the largest value
    // in both cases.
    const double p95 =
        sorted.isEmpty() ? 0.0 : sorted.at(qsizetype(std::ceil(double(sorted.size() - 1) * 0.95)));
    // The limit is a quarter of the time one frame has: at 25 fps and normal speed 0.25 * 40 = 10
    // ms, at half speed 20 ms.
    bool overloaded = sorted.size() >= kMinimumSamples && p95 > 0.25 * 1000.0 / fps / speed;

    if (const std::optional<double> drops = numberOf(readings.frameDrops)) {
        const auto count = qint64(*drops);
        // A count below the baseline means the counter restarted; the comparison is skipped and a
        // new baseline taken.
        if (m_frameDropBaseline && count >= m_frameDropBaseline->first) {
            const double seconds = double(now - m_frameDropBaseline->second) / 1000.0;
            // At 25 fps, 2 seconds hold 50 frames, so one drop is a share of 0.02 and exceeds the
            // limit. Gaps shorter than 1 or longer than 5 seconds are not judged.
            if (seconds >= 1.0 && seconds <= 5.0
                && double(count - m_frameDropBaseline->first) / (fps * seconds) > kDropShareLimit)
                overloaded = true;
        }
        m_frameDropBaseline = std::pair(count, now);
    }

    // One check without overload ends the spell, and the ten seconds start again from the next
    // overloaded one.
    if (!overloaded) {
        m_pressureStart.reset();
        return;
    }
    if (!m_pressureStart)
        m_pressureStart = now;
    if (now - *m_pressureStart < kPressureSpellMs)
        return;
    // Hardware goes to level 2 at most, other backends to one below their own rank. The min keeps
    // an earlier, lower level.
    m_level = std::min(m_level, decision.backend == VideoEnhancementBackend::Hardware ? 2 : rank(decision.backend) - 1);
    m_note = QStringLiteral("本集已为保持流畅降低增强");
    // Gives the replacement six seconds and empty samples, so it is not blamed for its
    // predecessor's load.
    ignorePerformance();
    Q_EMIT changed();
    schedule(true);
}
