#pragma once

#include "app/app_bootstrap.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class LocalStore;

// What the application view shows, decided from the bootstrap and the store: the root screen and its key, the
// theme mode and television mode. Every notification of either makes the view rebuild.
class SavrinApp : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application creates its root")
    Q_PROPERTY(AppBootstrap *bootstrap READ bootstrap CONSTANT)
    Q_PROPERTY(QString rootScreen READ rootScreen NOTIFY changed)
    Q_PROPERTY(QString homeKey READ homeKey NOTIFY changed)
    Q_PROPERTY(QString themeMode READ themeMode NOTIFY changed)
    Q_PROPERTY(bool television READ television NOTIFY changed)

public:
    explicit SavrinApp(AppBootstrap *bootstrap, QObject *parent = nullptr);

    [[nodiscard]] AppBootstrap *bootstrap() const { return m_bootstrap; }
    [[nodiscard]] QString rootScreen() const;
    [[nodiscard]] QString homeKey() const;
    [[nodiscard]] QString themeMode() const;
    [[nodiscard]] bool television() const;

    // The home screen's "用户管理": the users page in management mode, over the current page.
    Q_INVOKABLE void openProfiles();
    // The home menu's "设置与备份".
    Q_INVOKABLE void openSettings();
    // The home screen's "追剧同步".
    Q_INVOKABLE void openLanSync();
    // The root's hand-off opener: the player for `playback` over the first page, which the root has left the only
    // one.
    Q_INVOKABLE void openIncomingPlayback(LanIncomingPlayback *playback);

    // "splash" without a store, "unlock" while it is locked or blocked, else "home".
    [[nodiscard]] static QString rootScreenFor(const LocalStore *store);
    // "profile-" + the active profile's id + "-" + the access epoch: the home screen starts afresh when it changes.
    [[nodiscard]] static QString homeKeyFor(const LocalStore &store);
    // "light", "dark" or "system"; "system" without a store.
    [[nodiscard]] static QString themeModeFor(const LocalStore *store);
    // The display mode "television", or "auto" on a television-style device; without a store the mode is "auto".
    [[nodiscard]] static bool televisionFor(const LocalStore *store, bool televisionDevice);

Q_SIGNALS:
    void changed();

private:
    QPointer<AppBootstrap> m_bootstrap;
};
