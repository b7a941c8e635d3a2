#pragma once

#include "playback/player_screen.h"

#include <QPointer>
#include <QQuickItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class MpvPlayer;

// Builds the player page's screen from the page's properties once they are all set, tells it where the window
// is, and hands it to its disposal when the page goes; the screen then outlives the page until its chain drained.
class PlayerScreenHost : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QVariant detail READ detail WRITE setDetail NOTIFY configured)
    Q_PROPERTY(int initialIndex MEMBER m_initialIndex NOTIFY configured)
    Q_PROPERTY(double startPosition MEMBER m_startPosition NOTIFY configured)
    Q_PROPERTY(bool local MEMBER m_local NOTIFY configured)
    Q_PROPERTY(bool allowOnline MEMBER m_allowOnline NOTIFY configured)
    Q_PROPERTY(QString mediaItemId MEMBER m_mediaItemId NOTIFY configured)
    Q_PROPERTY(QObject *repository MEMBER m_repository NOTIFY configured)
    Q_PROPERTY(QObject *store MEMBER m_store NOTIFY configured)
    Q_PROPERTY(QObject *incoming MEMBER m_incoming NOTIFY configured)
    Q_PROPERTY(PlayerScreen *screen READ screen NOTIFY screenChanged)
    // The screen's player when it draws through libmpv's renderer, for the video item.
    Q_PROPERTY(MpvPlayer *videoPlayer READ videoPlayer NOTIFY screenChanged)

public:
    using PlayerFactory = std::function<std::unique_ptr<Player>()>;

    explicit PlayerScreenHost(QQuickItem *parent = nullptr);
    ~PlayerScreenHost() override;

    [[nodiscard]] const QVariant &detail() const { return m_detail; }
    void setDetail(const QVariant &detail);
    [[nodiscard]] PlayerScreen *screen() const { return m_screen; }
    [[nodiscard]] MpvPlayer *videoPlayer() const;

    // How pages build their players; none restores libmpv with its renderer, hardware decoding and the log at
    // "v". Tests build theirs without hardware decoding.
    static void setPlayerFactory(PlayerFactory factory);

    void componentComplete() override;

Q_SIGNALS:
    void configured();
    void screenChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void watchWindow();
    [[nodiscard]] PlayerLifecycle lifecycle() const;
    void lifecycleChanged();

    QVariant m_detail;
    int m_initialIndex = 0;
    double m_startPosition = 0;
    bool m_local = false;
    bool m_allowOnline = true;
    QString m_mediaItemId;
    QObject *m_repository = nullptr;
    QObject *m_store = nullptr;
    QObject *m_incoming = nullptr;
    QPointer<PlayerScreen> m_screen;
    QPointer<QWindow> m_window;
};
