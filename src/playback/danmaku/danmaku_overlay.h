#pragma once

#include "core/clock.h"
#include "playback/danmaku/danmaku_flight.h"

#include <QFont>
#include <QHash>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

#include <optional>

class DanmakuController;
class DanmakuMotionItem;

// Lays the controller's comments over the picture: single lines flying from the right edge to the left in 8 s,
// in up to four lanes at the top of the picture rectangle. It re-plans only when the plan key changes, keeps one
// moving item per comment under way (matched by its key, so a comment keeps its motion across notifications and
// across a new page of comments) and takes no pointer input. It hears the controller only when the comments,
// their showing or the clock's anchor change; between those it reads the anchored clock when the set of comments
// under way is next due to change. The page places it over the video, filling the video pane.
class DanmakuOverlay : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(DanmakuController *controller READ controller WRITE setController NOTIFY controllerChanged)
    // The video's width over its height; one that is not finite or not above 0 counts as 16/9.
    Q_PROPERTY(double aspectRatio READ aspectRatio WRITE setAspectRatio NOTIFY aspectRatioChanged)
    // The user's text scaling.
    Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY textScaleChanged)
    Q_PROPERTY(int shownCount READ shownCount NOTIFY shownChanged)
    Q_PROPERTY(int planRevision READ planRevision NOTIFY shownChanged)

public:
    explicit DanmakuOverlay(QQuickItem *parent = nullptr);
    ~DanmakuOverlay() override;

    [[nodiscard]] DanmakuController *controller() const { return m_controller; }
    void setController(DanmakuController *controller);
    [[nodiscard]] double aspectRatio() const { return m_aspectRatio; }
    void setAspectRatio(double ratio);
    [[nodiscard]] double textScale() const { return m_textScale; }
    void setTextScale(double scale);
    [[nodiscard]] int shownCount() const { return int(m_motions.size()); }
    // Raised at every re-plan.
    [[nodiscard]] int planRevision() const { return m_planRevision; }
    [[nodiscard]] const QList<DanmakuFlight> &flights() const { return m_flights; }
    [[nodiscard]] const DanmakuLayout &currentLayout() const { return m_layout; }
    // The overlay's text style at the current layout.
    [[nodiscard]] QFont textFont() const;

Q_SIGNALS:
    void controllerChanged();
    void aspectRatioChanged();
    void textScaleChanged();
    void shownChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void rebuild();
    // The comments under way at the anchored clock's position; schedules the next change of that set.
    void refreshShown();
    // Moves the running comments once per frame of the window.
    void advance();
    void watchWindow();
    void clear();

    QPointer<DanmakuController> m_controller;
    double m_aspectRatio = 16.0 / 9.0;
    double m_textScale = 1.0;
    QQuickItem *m_picture = nullptr;
    QPointer<QQuickWindow> m_window;
    DanmakuLayout m_layout;
    std::optional<DanmakuPlanKey> m_key;
    QList<DanmakuFlight> m_flights;
    QHash<QString, DanmakuMotionItem *> m_motions;
    int m_planRevision = 0;
    ScheduledCall m_nextShown;
};
