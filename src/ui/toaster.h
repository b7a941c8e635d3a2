#pragma once

#include "core/clock.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The one service for transient messages. Controllers call show(); the root's ToastHost draws the current
// message at the bottom of the window. A newer message replaces the one on screen. Tests install a fake with
// setInstance().
class Toaster : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool showing READ showing NOTIFY messageChanged)

public:
    static constexpr int kDefaultDurationMs = 4000;

    [[nodiscard]] static Toaster &instance();
    // Replaces the process's toaster (tests); nullptr restores the default one. Not owned.
    static void setInstance(Toaster *toaster);
    static Toaster *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] bool showing() const { return !m_message.isEmpty(); }

    Q_INVOKABLE virtual void show(const QString &message, int durationMs = kDefaultDurationMs);
    Q_INVOKABLE virtual void dismiss();

Q_SIGNALS:
    void messageChanged();

protected:
    // Not default-constructible from outside, so that QML takes the process's toaster from create().
    explicit Toaster(QObject *parent = nullptr);

private:
    QString m_message;
    ScheduledCall m_hide;
};
