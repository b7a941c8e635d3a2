#pragma once

#include "core/stale_step.h"

#include <QJSValue>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QAbstractItemModel;

// What an arrow key does to the focus in a grid of `count` items in `columns` columns, from item `index`.
struct RemoteGridStep {
    enum class Kind { Pass, Consume, Move };
    Kind kind = Kind::Pass;
    int target = -1;

    friend bool operator==(const RemoteGridStep &, const RemoteGridStep &) = default;
};

// Down: pass on from the last row, else one row down clamped to the last item. Up: one row up, passed on from
// the first row. Right: consumed at a row end and at the last item (never wraps, never leaves the grid to the
// right). Left: passed on from the first column. Other keys: passed on.
[[nodiscard]] RemoteGridStep remoteGridStep(int key, int index, int count, int columns);

// The scroll offset that brings the row of item `index` into view when that item is not built yet: its bottom
// edge to the bottom of the viewport when the row starts at or after the current offset, else its top edge to
// the top; clamped to 0..maxOffset. Offsets count from the top of the scroll area, padding included.
[[nodiscard]] qreal remoteGridJumpOffset(int index, int columns, qreal paddingTop, qreal extent, qreal spacing,
                                         qreal offset, qreal viewport, qreal maxOffset);

// What the navigator needs of the view that shows the grid.
class RemoteGridHost
{
public:
    virtual ~RemoteGridHost() = default;
    [[nodiscard]] virtual bool isShown() const = 0;
    [[nodiscard]] virtual bool isBuilt(int index) const = 0;
    [[nodiscard]] virtual bool hasFocus(int index) const = 0;
    virtual void focus(int index) = 0;
    [[nodiscard]] virtual bool scrollAttached() const = 0;
    [[nodiscard]] virtual qreal scrollOffset() const = 0;
    [[nodiscard]] virtual qreal viewportExtent() const = 0;
    [[nodiscard]] virtual qreal maxScrollOffset() const = 0;
    virtual void jumpTo(qreal offset) = 0;
    virtual void afterNextFrame(std::function<void()> work) = 0;
};

// The focus state of a remote-control grid: which key last had the focus, which one has been asked for it
// before it was built, and a generation that lets only the newest focus request take effect.
class RemoteGridNavigator
{
public:
    explicit RemoteGridNavigator(RemoteGridHost &host);
    ~RemoteGridNavigator();
    RemoteGridNavigator(const RemoteGridNavigator &) = delete;
    RemoteGridNavigator &operator=(const RemoteGridNavigator &) = delete;

    void setGeometry(int columns, qreal paddingTop, qreal extent, qreal spacing);
    // A new key list; refocuses the item now at the old place when the focused one went away.
    void setKeys(const QStringList &keys);
    [[nodiscard]] const QStringList &keys() const { return m_keys; }

    // Arrow keys that reach the grid from a focused item; true when consumed.
    bool handleKey(int key);
    void focusIndex(int index);
    // After the first frame, the initial item when autofocus is asked for.
    void start(bool autofocus, int initialIndex);

    // An item gained the focus / the focus went to something outside the grid's items.
    void itemFocused(int index);
    void focusLeft();
    // The focused item was destroyed while the grid had the focus (its view rebuilt): once the view has built
    // again, the item of the same key gets the focus back, if the key is still there.
    void focusedItemLost();

    [[nodiscard]] const QString &focusedKey() const { return m_focusedKey; }
    [[nodiscard]] const QString &pendingKey() const { return m_pendingKey; }
    [[nodiscard]] quint64 generation() const { return m_focusSteps.value(); }

private:
    void later(std::function<void()> work);
    void focusBuilt(int index);

    RemoteGridHost &m_host;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QStringList m_keys;
    int m_columns = 1;
    qreal m_paddingTop = 0;
    qreal m_extent = 0;
    qreal m_spacing = 0;
    QString m_focusedKey;
    QString m_pendingKey;
    bool m_focusInside = false;
    // A new focus request, a key list or the navigator's end supersedes the focus steps waiting for a frame.
    StepCounter m_focusSteps;
};

// RemoteGrid.qml's link between the navigator and its GridView.
class RemoteGridController : public QObject, private RemoteGridHost
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QQuickItem *view READ view WRITE setView NOTIFY viewChanged)
    // Holds the focus while the view rebuilds after its focused item went away, so that the view does not
    // hand it to an item of its own choosing.
    Q_PROPERTY(QQuickItem *focusHolder MEMBER m_focusHolder NOTIFY viewChanged)
    // The items: a list model, or an array. Item i's key is its `keyRole` (a role of the list model, a property
    // of the array's entry) or, with no key role, the array's entry itself. The keys follow every change before
    // `model` notifies, so a view that shows `model` is never ahead of them; a list model's removals are seen
    // before the rows go.
    Q_PROPERTY(QJSValue model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString keyRole READ keyRole WRITE setKeyRole NOTIFY keyRoleChanged)
    Q_PROPERTY(QStringList keys READ keys NOTIFY keysChanged)
    Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY geometryChanged)
    Q_PROPERTY(qreal extent READ extent WRITE setExtent NOTIFY geometryChanged)
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY geometryChanged)
    Q_PROPERTY(qreal topPadding READ topPadding WRITE setTopPadding NOTIFY geometryChanged)
    Q_PROPERTY(QString focusedKey READ focusedKey NOTIFY focusChanged)
    Q_PROPERTY(QString pendingKey READ pendingKey NOTIFY focusChanged)

public:
    explicit RemoteGridController(QObject *parent = nullptr);
    ~RemoteGridController() override;

    [[nodiscard]] QQuickItem *view() const { return m_view; }
    void setView(QQuickItem *view);
    [[nodiscard]] const QJSValue &model() const { return m_model; }
    void setModel(const QJSValue &model);
    [[nodiscard]] const QString &keyRole() const { return m_keyRole; }
    void setKeyRole(const QString &role);
    [[nodiscard]] const QStringList &keys() const { return m_navigator.keys(); }
    [[nodiscard]] int columns() const { return m_columns; }
    void setColumns(int columns);
    [[nodiscard]] qreal extent() const { return m_extent; }
    void setExtent(qreal extent);
    [[nodiscard]] qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);
    [[nodiscard]] qreal topPadding() const { return m_topPadding; }
    void setTopPadding(qreal padding);
    [[nodiscard]] const QString &focusedKey() const { return m_navigator.focusedKey(); }
    [[nodiscard]] const QString &pendingKey() const { return m_navigator.pendingKey(); }

    Q_INVOKABLE bool handleKey(int key);
    Q_INVOKABLE void focusIndex(int index);
    Q_INVOKABLE void start(bool autofocus, int initialIndex);

Q_SIGNALS:
    void viewChanged();
    void modelChanged();
    void keyRoleChanged();
    void keysChanged();
    void geometryChanged();
    void focusChanged();

private:
    [[nodiscard]] bool isShown() const override;
    [[nodiscard]] bool isBuilt(int index) const override;
    [[nodiscard]] bool hasFocus(int index) const override;
    void focus(int index) override;
    [[nodiscard]] bool scrollAttached() const override;
    [[nodiscard]] qreal scrollOffset() const override;
    [[nodiscard]] qreal viewportExtent() const override;
    [[nodiscard]] qreal maxScrollOffset() const override;
    void jumpTo(qreal offset) override;
    void afterNextFrame(std::function<void()> work) override;

    [[nodiscard]] QQuickItem *itemAt(int index) const;
    void setKeys(const QStringList &keys);
    // The keys of the model as it stands.
    void readKeys();
    [[nodiscard]] int keyRoleId() const;
    void watchItems(QAbstractItemModel *items);
    void watchWindow();
    void onActiveFocusItemChanged();
    // Follows the focused item as it moves, to see it handed to another key.
    void watchFocusedCell(QQuickItem *cell);
    void checkFocusedCell();
    void pushGeometry();

    QPointer<QQuickItem> m_view;
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_focusHolder;
    QMetaObject::Connection m_focusWatch;
    QPointer<QQuickItem> m_focusedCell;
    QMetaObject::Connection m_cellMovedX;
    QMetaObject::Connection m_cellMovedY;
    QJSValue m_model;
    QString m_keyRole;
    QPointer<QAbstractItemModel> m_items;
    int m_columns = 1;
    qreal m_extent = 0;
    qreal m_spacing = 0;
    qreal m_topPadding = 0;
    RemoteGridNavigator m_navigator;
};
