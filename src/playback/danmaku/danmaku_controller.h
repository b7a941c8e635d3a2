#pragma once

#include "core/danmaku_page.h"
#include "core/playback_plan.h"
#include "core/stale_step.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <tuple>
#include <utility>
#include <vector>

class AppRepository;

// Pages the viewers' comments of the bound plan in 30 s windows around the playing position, keeps a few windows
// near it, merges them into one time-ordered list and publishes the playback clock the overlay moves against.
// Failed windows wait 15 s before they are asked for again; so does the rest of a window a shorter page left open,
// whichever position in it asked. `changed` follows every update; `motionChanged` only a change of what the
// overlay draws from (the comments, whether they show, the clock's anchor), so the overlay never hears the ticks. Every time reading is the injectable clock's
// monotonic one, so a change of the wall clock moves neither the comments nor the back-off.
class DanmakuController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The player screen owns its danmaku")

    Q_PROPERTY(bool supported READ supported NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(bool moving READ moving NOTIFY changed)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(qint64 positionMs READ positionMs NOTIFY changed)
    Q_PROPERTY(double rate READ rate NOTIFY changed)
    Q_PROPERTY(int motionRevision READ motionRevision NOTIFY changed)
    Q_PROPERTY(int itemsRevision READ itemsRevision NOTIFY changed)
    Q_PROPERTY(int itemCount READ itemCount NOTIFY changed)

public:
    static constexpr qint64 kWindowMs = 30000;
    static constexpr qint64 kRetryDelayMs = 15000;
    static constexpr qint64 kMaxPositionMs = 86400000;
    static constexpr int kMaxPages = 6;
    static constexpr int kMaxRetryEntries = 8;
    // A moving position may stray this far from the anchored clock before the motion is re-anchored.
    static constexpr qint64 kDriftMs = 600;
    // A forward step beyond this is a jump: the request in flight is abandoned.
    static constexpr qint64 kJumpMs = 2000;
    // The next window is asked for once the position is this close to the end of the covering one.
    static constexpr qint64 kLeadMs = 8000;

    // What the player screen hands over at every change of its state. Times in milliseconds.
    struct Feed {
        bool allowed = false;
        bool buffering = false;
        qint64 durationMs = 0;
        bool foreground = true;
        // Playing, meant to play and not completed.
        bool playing = false;
        double rate = 1.0;
        qint64 positionMs = 0;

        friend bool operator==(const Feed &, const Feed &) = default;
    };

    explicit DanmakuController(AppRepository *repository, QObject *parent = nullptr);
    ~DanmakuController() override;

    // Binds a newly opened plan (none unbinds); the same plan again changes nothing.
    void setPlan(std::optional<PlaybackPlan> plan);
    void update(const Feed &feed);
    void beginSeek();
    void endSeek(qint64 positionMs);
    void setEnabled(bool enabled);
    Q_INVOKABLE void retry();
    void dispose();

    [[nodiscard]] const std::optional<PlaybackPlan> &plan() const { return m_plan; }
    [[nodiscard]] bool supported() const;
    [[nodiscard]] bool enabled() const { return m_enabled; }
    [[nodiscard]] bool visible() const;
    [[nodiscard]] bool moving() const;
    [[nodiscard]] bool canRetry() const;
    [[nodiscard]] QString status() const;
    [[nodiscard]] qint64 positionMs() const { return m_positionMs; }
    // The position the anchored clock gives now: it runs on from the anchor while moving, so it needs no ticks.
    [[nodiscard]] qint64 clockPositionMs() const;
    [[nodiscard]] qint64 durationMs() const { return m_durationMs; }
    [[nodiscard]] double rate() const { return m_rate; }
    [[nodiscard]] int motionRevision() const { return m_motionRevision; }
    [[nodiscard]] int itemsRevision() const { return m_itemsRevision; }
    [[nodiscard]] const QList<DanmakuItem> &items() const { return m_items; }
    [[nodiscard]] int itemCount() const { return int(m_items.size()); }
    [[nodiscard]] bool seeking() const { return m_seeking; }
    [[nodiscard]] bool disposed() const { return m_disposed; }
    // The window start of the request in flight.
    [[nodiscard]] std::optional<qint64> loadingStart() const { return m_loadingStart; }
    // Held window starts in the order they were kept.
    [[nodiscard]] QList<qint64> pageStarts() const;
    // Window starts waiting out their back-off, oldest first.
    [[nodiscard]] QList<qint64> backedOffStarts() const;

Q_SIGNALS:
    void changed();
    void motionChanged();

private:
    struct Anchor {
        std::optional<qint64> time;
        qint64 positionMs = 0;
        double rate = 1.0;
        bool moving = false;
    };

    void cancel();
    // Emits changed, and motionChanged when the comments, their showing or the anchor changed since the last.
    void notify();
    void resetMotion();
    void ensureWindow();
    QCoro::Task<> load(qint64 start);
    void rebuildItems();
    void clearPages();
    [[nodiscard]] const DanmakuPage *covering(qint64 t) const;
    [[nodiscard]] bool holdsPage(qint64 start) const;
    void keepPage(DanmakuPage page);
    void backOff(qint64 start);
    void forgetBackOff(qint64 start);
    [[nodiscard]] qint64 now() const;

    QPointer<AppRepository> m_repository;
    std::optional<PlaybackPlan> m_plan;
    // Insertion-ordered.
    std::vector<DanmakuPage> m_pages;
    std::vector<std::pair<qint64, qint64>> m_retryAfter;
    // Loads in flight; a cancel (and so a disposal) supersedes them.
    StepCounter m_loads;
    std::optional<qint64> m_loadingStart;
    bool m_disposed = false;
    bool m_enabled = true;
    bool m_allowed = false;
    bool m_foreground = true;
    bool m_playing = false;
    bool m_buffering = false;
    bool m_seeking = false;
    qint64 m_positionMs = 0;
    qint64 m_durationMs = 0;
    double m_rate = 1.0;
    int m_motionRevision = 0;
    int m_itemsRevision = 0;
    QList<DanmakuItem> m_items;
    Anchor m_anchor;
    // What the last motionChanged told: the motion and items revisions and visibility.
    std::tuple<int, int, bool> m_toldMotion{-1, -1, false};
};
