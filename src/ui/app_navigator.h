#pragma once

#include "core/lan_incoming_playback.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

// What the hand-off handler needs of the window's page stack.
class PageNavigator
{
public:
    virtual ~PageNavigator() = default;
    // The page stack exists.
    [[nodiscard]] virtual bool navigationReady() const = 0;
    // Replaces every page above the first with a player for the hand-off.
    virtual void openIncomingPlayback(std::shared_ptr<LanIncomingPlayback> playback) = 0;
};

// The window's page stack as the hand-off handler reaches it: the root view sets `ready` once its stack exists
// and pushes the player page when asked.
class AppNavigator : public QObject, public PageNavigator
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool ready READ navigationReady WRITE setReady NOTIFY readyChanged)
    Q_PROPERTY(LanIncomingPlayback *incoming READ incoming NOTIFY incomingPlaybackRequested)

public:
    explicit AppNavigator(QObject *parent = nullptr) : QObject(parent) {}

    [[nodiscard]] bool navigationReady() const override { return m_ready; }
    void setReady(bool ready);
    void openIncomingPlayback(std::shared_ptr<LanIncomingPlayback> playback) override;

    // The hand-off of the last player opened for one; kept alive while its page may use it.
    [[nodiscard]] LanIncomingPlayback *incoming() const { return m_incoming.get(); }

Q_SIGNALS:
    void readyChanged();
    // Replace every page above the first with a player for `playback`.
    void incomingPlaybackRequested(LanIncomingPlayback *playback);

private:
    bool m_ready = false;
    std::shared_ptr<LanIncomingPlayback> m_incoming;
};
