#pragma once

#include "core/serial_queue.h"

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// Keeps the application's preferred screen orientations in line with the display mode. Every re-application
// runs on its own serial chain, one after another. A desktop window has no orientation to lock, so the step
// that would hand the preference to the platform is empty here.
class AppOrientationController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by AppOrientationScope")

    Q_PROPERTY(bool television READ television NOTIFY televisionChanged)

public:
    explicit AppOrientationController(bool television, QObject *parent = nullptr);

    [[nodiscard]] bool television() const { return m_television; }
    [[nodiscard]] bool disposed() const { return m_disposed; }
    // Always all four: portrait, landscape, upside-down portrait, upside-down landscape.
    [[nodiscard]] const QList<Qt::ScreenOrientation> &orientations() const { return m_orientations; }
    [[nodiscard]] static QList<Qt::ScreenOrientation> allOrientations();

    // Applies the preference again.
    QCoro::Task<> refresh();
    // Changes the mode, resets the orientations to all four and applies again.
    QCoro::Task<> setTelevision(bool television);
    void dispose() { m_disposed = true; }

Q_SIGNALS:
    void televisionChanged();
    // One re-application has run.
    void applied();

private:
    friend class AppOrientationScope;

    QCoro::Task<> reapply();

    bool m_television;
    bool m_disposed = false;
    QList<Qt::ScreenOrientation> m_orientations;
    SerialQueue m_chain;
};

class AppOrientationScopeAttached;

// Placed by the root around the layout holder. Owns one orientation controller and publishes it to every view
// below (AppOrientationScope.controller in QML, maybeOf in C++). It re-applies the orientations when it
// starts, when the application becomes active again and when `television` changes.
class AppOrientationScope : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    QML_ATTACHED(AppOrientationScopeAttached)

    Q_PROPERTY(bool television READ television WRITE setTelevision NOTIFY televisionChanged)
    Q_PROPERTY(AppOrientationController *controller READ controller CONSTANT)

public:
    explicit AppOrientationScope(QQuickItem *parent = nullptr);
    ~AppOrientationScope() override;

    [[nodiscard]] bool television() const { return m_television; }
    void setTelevision(bool television);
    [[nodiscard]] AppOrientationController *controller() const { return m_controller; }

    // The controller of the nearest scope at or above `object`, or none.
    [[nodiscard]] static AppOrientationController *maybeOf(QObject *object);
    // `object` is a scope not yet being destroyed.
    [[nodiscard]] static AppOrientationScope *living(QObject *object);

    static AppOrientationScopeAttached *qmlAttachedProperties(QObject *object);

Q_SIGNALS:
    void televisionChanged();

protected:
    void componentComplete() override;

private:
    // The toolkit's error reporting gets any failure; there is none in practice.
    void start(QCoro::Task<> task);

    bool m_television = false;
    bool m_started = false;
    AppOrientationController *m_controller;
};

// The controller of the nearest AppOrientationScope above an object, followed as the object or an ancestor
// is moved.
class AppOrientationScopeAttached : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS

    Q_PROPERTY(AppOrientationController *controller READ controller NOTIFY controllerChanged)

public:
    explicit AppOrientationScopeAttached(QObject *attachee);

    [[nodiscard]] AppOrientationController *controller() const;

Q_SIGNALS:
    void controllerChanged();

private:
    void resolve();

    QObject *m_attachee;
    QPointer<QObject> m_scope;
    QPointer<AppOrientationController> m_controller;
    QList<QMetaObject::Connection> m_watches;
};
