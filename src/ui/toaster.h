#pragma once

#include "core/clock.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

// The one service for transient messages. Controllers call show(); the root's ToastHost draws the current
// message at the bottom of the window. A newer message replaces the one on screen. A message with an action
// stays until it is dismissed or its action runs. Tests install a fake with setInstance().
class Toaster : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool showing READ showing NOTIFY messageChanged)
    // The label of the message's action; "" for a transient message.
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY messageChanged)

public:
    static constexpr int kDefaultDurationMs = 4000;

    [[nodiscard]] static Toaster &instance();
    // Replaces the process's toaster (tests); nullptr restores the default one. Not owned.
    static void setInstance(Toaster *toaster);
    static Toaster *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] bool showing() const { return !m_message.isEmpty(); }
    [[nodiscard]] const QString &actionLabel() const { return m_actionLabel; }

    Q_INVOKABLE virtual void show(const QString &message, int durationMs = kDefaultDurationMs);
    // A message that stays, with one action; running the action dismisses it.
    virtual void showWithAction(const QString &message, const QString &actionLabel, std::function<void()> action);
    Q_INVOKABLE virtual void dismiss();
    // The action of the message on screen, then the message goes.
    Q_INVOKABLE void activate();

Q_SIGNALS:
    void messageChanged();

protected:
    // Not default-constructible from outside, so that QML takes the process's toaster from create().
    explicit Toaster(QObject *parent = nullptr);

private:
    QString m_message;
    QString m_actionLabel;
    std::function<void()> m_action;
    ScheduledCall m_hide;
};
