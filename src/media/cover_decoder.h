#pragma once

#include "core/cover_conversion.h"
#include "media/ffmpeg_executor.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

// Turns posters the core reports as HEIC into JPEGs of at most 800x800 with ffmpeg, one conversion at a time for
// the whole process, and keeps them in a small cache folder ("compatible-v1") beside the core's poster files.
class CoverDecoder final : public CoverConversion
{
public:
    using ExecutorFactory = std::function<std::unique_ptr<FFmpegExecutor>()>;

    static constexpr int kMaxPending = 96;
    static constexpr qint64 kTimeLimitMs = 12'000;
    static constexpr qint64 kCancelGraceMs = 5'000;
    static constexpr int kMaxCachedFiles = 128;
    static constexpr qint64 kMaxCachedBytes = 64 * 1024 * 1024;
    static constexpr qint64 kMaxJpegBytes = 4 * 1024 * 1024;
    static constexpr qint64 kStalePartMs = 60'000;

    // Each conversion gets a new executor from `executorFactory` (a plain FFmpegExecutor when none is given).
    explicit CoverDecoder(ExecutorFactory executorFactory = {});
    ~CoverDecoder() override;

    QCoro::Task<QString> convert(QString path, Prepare prepare, bool force) override;

    // Makes CoverDecoder the process-wide cover conversion.
    static void install();

    // Conversions queued or running.
    [[nodiscard]] int pendingCount() const;

private:
    struct State;

    // One conversion at its turn in the chain: asks the core to prepare the poster and runs ffmpeg if needed.
    static QCoro::Task<QString> runConversion(std::shared_ptr<State> state, QString path, QString target,
                                              Prepare prepare);
    // The cache's rules: a usable cached JPEG, and trimming the cache folder to its bounds without ever
    // deleting `keep`.
    [[nodiscard]] static bool isJpeg(const QString &file);
    static void prune(const QString &folder, const QString &keep);

    std::shared_ptr<State> m_state;
};
