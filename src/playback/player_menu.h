#pragma once

#include "playback/player_screen.h"
#include "store/playback_preferences.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>


// The sections the standard player's menu opens at.
enum class PlayerMenuSection { Episodes, Speed, Quality };

// What the player menu shows, as pure functions of what the screen knows.
namespace PlayerMenuRules {

// Landscape: at the right edge, min(0.6 x W, 440) wide and as high as the screen allows; else at the bottom
// centre, 600 wide (narrowed by the screen) and 72 % of the height. 12 from every edge.
[[nodiscard]] QRectF frame(QSizeF screen);
[[nodiscard]] QString title(PlayerMenuSection section, int episodes);
// The shortest decimal form with a digit after the point at least, and "x": "0.75x", "1.0x". The television
// dialogs use it too.
[[nodiscard]] QString speedLabel(double speed);
// 0 first, then every quality above 0 in the given order, without repeats.
[[nodiscard]] QList<qint64> qualityChoices(const QList<qint64> &qualities);
[[nodiscard]] QString qualityLabel(qint64 quality);
// The note under the caption: the local plan, no quality given, or the one playing.
[[nodiscard]] QString qualityNote(bool local, qint64 quality);
// The note after the chips when the preferred quality is not offered, else "".
[[nodiscard]] QString missingQualityNote(const QList<qint64> &choices, qint64 preferred);
[[nodiscard]] QString saveFailure();

} // namespace PlayerMenuRules

// The state behind PlayerMenu.qml: its chips and notes, read again from the screen whenever it changes, and the
// one save that may run at a time.
class PlayerMenuModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(PlayerScreen *screen READ screen WRITE setScreen NOTIFY changed)
    // 0 episodes, 1 speed, 2 quality.
    Q_PROPERTY(int section READ section WRITE setSection NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // Maps of "value", "label", "key" and "selected".
    Q_PROPERTY(QVariantList speeds READ speeds NOTIFY changed)
    Q_PROPERTY(QVariantList qualities READ qualities NOTIFY changed)
    Q_PROPERTY(QString qualityNote READ qualityNote NOTIFY changed)
    Q_PROPERTY(QString missingQualityNote READ missingQualityNote NOTIFY changed)

public:
    explicit PlayerMenuModel(QObject *parent = nullptr);

    [[nodiscard]] PlayerScreen *screen() const { return m_screen; }
    void setScreen(PlayerScreen *screen);
    [[nodiscard]] int section() const { return int(m_section); }
    void setSection(int section);
    [[nodiscard]] QString title() const;
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const QString &error() const { return m_error; }
    [[nodiscard]] QVariantList speeds() const;
    [[nodiscard]] QVariantList qualities() const;
    [[nodiscard]] QString qualityNote() const;
    [[nodiscard]] QString missingQualityNote() const;

    // The dialog's place in a screen of that size.
    Q_INVOKABLE [[nodiscard]] static QRectF frame(qreal width, qreal height)
    {
        return PlayerMenuRules::frame({width, height});
    }
    // Each stores the screen's preferences with one value changed; nothing while a save runs.
    Q_INVOKABLE void chooseSpeed(double speed);
    Q_INVOKABLE void chooseQuality(int quality);
    // By the preference's names ("automatic", "general", ...).
    Q_INVOKABLE void chooseEnhancement(const QString &mode, const QString &content);
    QCoro::Task<> run(PlaybackPreferences preferences);

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] QList<qint64> planQualities() const;

    QPointer<PlayerScreen> m_screen;
    QMetaObject::Connection m_screenChanged;
    PlayerMenuSection m_section = PlayerMenuSection::Episodes;
    bool m_busy = false;
    QString m_error;
};
