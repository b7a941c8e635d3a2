#pragma once

#include "playback/mpv_player.h"

#include <QPointer>
#include <QQuickFramebufferObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class MpvVideoRenderer;

// Shows the picture of a player created with a video output, drawn by libmpv's OpenGL renderer into the item's
// framebuffer on the scene graph's render thread. The scene graph must be OpenGL; the player opens its files
// once the first render context exists.
class MpvVideoItem : public QQuickFramebufferObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(MpvPlayer *player READ player WRITE setPlayer NOTIFY playerChanged)

public:
    explicit MpvVideoItem(QQuickItem *parent = nullptr);
    ~MpvVideoItem() override;

    [[nodiscard]] MpvPlayer *player() const { return m_player; }
    void setPlayer(MpvPlayer *player);

    [[nodiscard]] Renderer *createRenderer() const override;

    // Between libmpv's frame callback and this item; emptied when the item goes.
    struct FrameRelay;

Q_SIGNALS:
    void playerChanged();

private:
    friend class MpvVideoRenderer;

    QPointer<MpvPlayer> m_player;
    std::shared_ptr<FrameRelay> m_relay;
};
