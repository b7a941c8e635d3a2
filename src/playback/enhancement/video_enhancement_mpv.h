#pragma once

#include "core/failures.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

class MpvPlayer;
struct mpv_node;

// A libmpv call of the enhancement that failed: `operation` is the property, the command's first word or a fixed
// name ("disposed", "render", ...); `code` is libmpv's error code, 0 when there is none.
class VideoEnhancementFailure : public Failure
{
public:
    VideoEnhancementFailure(QString operation, int code);

    [[nodiscard]] const QString &operation() const noexcept { return m_operation; }
    [[nodiscard]] int code() const noexcept { return m_code; }

    void raise() const override { throw *this; }
    [[nodiscard]] VideoEnhancementFailure *clone() const override { return new VideoEnhancementFailure(*this); }

private:
    QString m_operation;
    int m_code;
};

// What the enhancement controller does to a libmpv core: plain values read in node format, string properties,
// the shader list and commands. The player's own core in production, a scripted one in tests.
class VideoEnhancementAccess
{
public:
    virtual ~VideoEnhancementAccess() = default;

    // Completes when the core can be used.
    virtual QCoro::Task<> initialize() = 0;
    // Later calls raise "disposed".
    virtual void close() = 0;

    // Text, bool, 64-bit integer, double, lists and maps of them; an invalid QVariant when libmpv has no such
    // value now.
    [[nodiscard]] virtual QVariant read(const QString &name) const = 0;
    // The same read on a thread of its own that holds the core. For what the renderer answers ("vo-passes"):
    // that waits for the render thread, which draws only when the UI thread schedules a frame.
    [[nodiscard]] virtual QCoro::Task<QVariant> readOffThread(QString name) const = 0;
    // Several reads in one trip off the UI thread, in order. libmpv answers even plain properties only once
    // its core is free, and the core waits for the renderer while it reconfigures the output.
    [[nodiscard]] virtual QCoro::Task<QVariantList> readAllOffThread(QStringList names) const = 0;
    virtual void set(const QString &name, const QString &value) = 0;
    // Sets "glsl-shaders" to exactly these files.
    virtual void setStrings(const QStringList &values) = 0;
    virtual void command(const QStringList &arguments) = 0;
};

// The enhancement's direct access to the player's own libmpv core. Every call raises
// VideoEnhancementFailure("disposed", 0) once closed or once the player has let go of its core. UI thread only.
class VideoEnhancementMpv final : public VideoEnhancementAccess
{
public:
    explicit VideoEnhancementMpv(MpvPlayer *player);

    // Completes when the player's core exists and, for a player that draws through a video output, that
    // output is ready.
    QCoro::Task<> initialize() override;
    void close() override { m_closed = true; }

    [[nodiscard]] QVariant read(const QString &name) const override;
    [[nodiscard]] QCoro::Task<QVariant> readOffThread(QString name) const override;
    [[nodiscard]] QCoro::Task<QVariantList> readAllOffThread(QStringList names) const override;
    void set(const QString &name, const QString &value) override;
    void setStrings(const QStringList &values) override;
    void command(const QStringList &arguments) override;


private:
    void checkAvailable() const;

    QPointer<MpvPlayer> m_player;
    bool m_closed = false;
};
