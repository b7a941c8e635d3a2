/*
 * Publishes one-character strings, and the name of the font that draws them, to C++ and QML. A
 * text item takes one of these constants as its text and `family` as its font family; the two
 * belong together, since Unicode assigns these characters no shape of their own. The QML engine
 * gets the object from create(), which passes on the one that instance() gives to C++. The values
 * are fixed once the object is built, so no property needs a change signal. A new icon takes two
 * entries, the const member and its Q_PROPERTY: with the member alone the code compiles, but QML
 * can't see the icon.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Only pointers to the engines appear in this header, so declarations are enough and the QML
// engine headers stay out of it.
class QQmlEngine;
class QJSEngine;

// The icon set: glyphs of the bundled Material icon font, drawn as text in `family` (see AppIcon.qml).
class Icons : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString family READ family CONSTANT)
    Q_PROPERTY(QString film MEMBER film CONSTANT)
    Q_PROPERTY(QString refresh MEMBER refresh CONSTANT)
    Q_PROPERTY(QString check MEMBER check CONSTANT)
    Q_PROPERTY(QString emptyCircle MEMBER emptyCircle CONSTANT)
    Q_PROPERTY(QString premium MEMBER premium CONSTANT)
    Q_PROPERTY(QString history MEMBER history CONSTANT)
    Q_PROPERTY(QString play MEMBER play CONSTANT)
    Q_PROPERTY(QString home MEMBER home CONSTANT)
    Q_PROPERTY(QString search MEMBER search CONSTANT)
    Q_PROPERTY(QString download MEMBER download CONSTANT)
    Q_PROPERTY(QString favorite MEMBER favorite CONSTANT)
    Q_PROPERTY(QString settings MEMBER settings CONSTANT)
    Q_PROPERTY(QString person MEMBER person CONSTANT)
    Q_PROPERTY(QString more MEMBER more CONSTANT)
    Q_PROPERTY(QString back MEMBER back CONSTANT)
    Q_PROPERTY(QString lock MEMBER lock CONSTANT)
    Q_PROPERTY(QString forward MEMBER forward CONSTANT)
    Q_PROPERTY(QString administrator MEMBER administrator CONSTANT)
    Q_PROPERTY(QString edit MEMBER edit CONSTANT)
    Q_PROPERTY(QString personAdd MEMBER personAdd CONSTANT)
    Q_PROPERTY(QString restore MEMBER restore CONSTANT)
    Q_PROPERTY(QString copy MEMBER copy CONSTANT)
    Q_PROPERTY(QString folderMove MEMBER folderMove CONSTANT)
    Q_PROPERTY(QString eye MEMBER eye CONSTANT)
    Q_PROPERTY(QString eyeOff MEMBER eyeOff CONSTANT)
    Q_PROPERTY(QString devices MEMBER devices CONSTANT)
    Q_PROPERTY(QString server MEMBER server CONSTANT)
    Q_PROPERTY(QString palette MEMBER palette CONSTANT)
    Q_PROPERTY(QString people MEMBER people CONSTANT)
    Q_PROPERTY(QString folder MEMBER folder CONSTANT)
    Q_PROPERTY(QString network MEMBER network CONSTANT)
    Q_PROPERTY(QString backup MEMBER backup CONSTANT)
    Q_PROPERTY(QString episodeNumber MEMBER episodeNumber CONSTANT)
    Q_PROPERTY(QString previous MEMBER previous CONSTANT)
    Q_PROPERTY(QString next MEMBER next CONSTANT)
    Q_PROPERTY(QString hub MEMBER hub CONSTANT)
    Q_PROPERTY(QString networkCheck MEMBER networkCheck CONSTANT)
    Q_PROPERTY(QString expandMore MEMBER expandMore CONSTANT)
    Q_PROPERTY(QString expandLess MEMBER expandLess CONSTANT)
    Q_PROPERTY(QString error MEMBER error CONSTANT)
    Q_PROPERTY(QString checkCircle MEMBER checkCircle CONSTANT)
    Q_PROPERTY(QString stop MEMBER stop CONSTANT)
    Q_PROPERTY(QString moreHorizontal MEMBER moreHorizontal CONSTANT)
    Q_PROPERTY(QString bookmark MEMBER bookmark CONSTANT)
    Q_PROPERTY(QString bookmarkAdd MEMBER bookmarkAdd CONSTANT)
    Q_PROPERTY(QString playCircle MEMBER playCircle CONSTANT)
    Q_PROPERTY(QString checkCircleOutline MEMBER checkCircleOutline CONSTANT)
    Q_PROPERTY(QString markRead MEMBER markRead CONSTANT)
    Q_PROPERTY(QString checklist MEMBER checklist CONSTANT)
    Q_PROPERTY(QString historyOff MEMBER historyOff CONSTANT)
    Q_PROPERTY(QString close MEMBER close CONSTANT)
    Q_PROPERTY(QString deleteSweep MEMBER deleteSweep CONSTANT)
    Q_PROPERTY(QString sparkle MEMBER sparkle CONSTANT)
    Q_PROPERTY(QString screenRotation MEMBER screenRotation CONSTANT)
    Q_PROPERTY(QString cloud MEMBER cloud CONSTANT)
    Q_PROPERTY(QString videoOff MEMBER videoOff CONSTANT)
    Q_PROPERTY(QString arrowDropDown MEMBER arrowDropDown CONSTANT)
    Q_PROPERTY(QString bookmarkFilled MEMBER bookmarkFilled CONSTANT)
    Q_PROPERTY(QString gridView MEMBER gridView CONSTANT)
    Q_PROPERTY(QString newBadge MEMBER newBadge CONSTANT)
    Q_PROPERTY(QString explore MEMBER explore CONSTANT)
    Q_PROPERTY(QString wifiOff MEMBER wifiOff CONSTANT)
    Q_PROPERTY(QString searchOff MEMBER searchOff CONSTANT)
    Q_PROPERTY(QString arrowDownward MEMBER arrowDownward CONSTANT)
    Q_PROPERTY(QString tune MEMBER tune CONSTANT)
    Q_PROPERTY(QString leaderboard MEMBER leaderboard CONSTANT)
    Q_PROPERTY(QString sync MEMBER sync CONSTANT)
    Q_PROPERTY(QString pause MEMBER pause CONSTANT)
    Q_PROPERTY(QString skipPrevious MEMBER skipPrevious CONSTANT)
    Q_PROPERTY(QString skipNext MEMBER skipNext CONSTANT)
    Q_PROPERTY(QString volumeUp MEMBER volumeUp CONSTANT)
    Q_PROPERTY(QString volumeOff MEMBER volumeOff CONSTANT)
    Q_PROPERTY(QString fullscreen MEMBER fullscreen CONSTANT)
    Q_PROPERTY(QString fullscreenExit MEMBER fullscreenExit CONSTANT)
    Q_PROPERTY(QString cast MEMBER cast CONSTANT)
    Q_PROPERTY(QString castConnected MEMBER castConnected CONSTANT)
    Q_PROPERTY(QString compare MEMBER compare CONSTANT)
    Q_PROPERTY(QString folderOpen MEMBER folderOpen CONSTANT)
    Q_PROPERTY(QString offlinePin MEMBER offlinePin CONSTANT)
    Q_PROPERTY(QString downloading MEMBER downloading CONSTANT)
    Q_PROPERTY(QString videoLibrary MEMBER videoLibrary CONSTANT)
    Q_PROPERTY(QString filterList MEMBER filterList CONSTANT)

public:
    // The factory that QML_SINGLETON looks for by name and signature, so neither may change. Both
    // engine arguments go unused: the result doesn't depend on who asks, and a second engine in
    // the process gets the same object as the first.
    static Icons *create(QQmlEngine *, QJSEngine *);
    // Builds the object on the first call and never deletes it, so references to it and to its
    // strings stay valid until the process ends. The first call loads a font, which needs a
    // QGuiApplication to exist already.
    [[nodiscard]] static Icons &instance();

    // May return a reference because the constructor sets the name before anyone can reach the
    // object, and nothing assigns it later; the CONSTANT on the property relies on this too.
    [[nodiscard]] const QString &family() const { return m_family; }

    const QString film = QStringLiteral("\ue43a");        // movie_filter
    const QString refresh = QStringLiteral("\ue5d5");
    const QString check = QStringLiteral("\ue5ca");
    const QString emptyCircle = QStringLiteral("\ue836"); // radio_button_unchecked
    const QString premium = QStringLiteral("\ue7af");     // workspace_premium
    const QString history = QStringLiteral("\ue889");
    const QString play = QStringLiteral("\ue037");
    const QString home = QStringLiteral("\ue88a");
    const QString search = QStringLiteral("\ue8b6");
    const QString download = QStringLiteral("\uf090");
    const QString favorite = QStringLiteral("\ue87d");
    const QString settings = QStringLiteral("\ue8b8");
    const QString person = QStringLiteral("\ue7fd");
    const QString more = QStringLiteral("\ue5d4");        // more_vert
    // Three left and right pairs exist and aren't interchangeable: back and forward are arrows,
    // previous and next are chevrons, and skipPrevious and skipNext are a pair of their own.
    const QString back = QStringLiteral("\ue5c4");        // arrow_back
    const QString lock = QStringLiteral("\ue897");
    const QString forward = QStringLiteral("\ue5c8");     // arrow_forward
    const QString administrator = QStringLiteral("\uef3d"); // admin_panel_settings
    const QString edit = QStringLiteral("\ue3c9");
    const QString personAdd = QStringLiteral("\ue7fe");
    const QString restore = QStringLiteral("\ue8b3");
    const QString copy = QStringLiteral("\ue14d");       // content_copy
    const QString folderMove = QStringLiteral("\ue675"); // drive_file_move
    const QString eye = QStringLiteral("\ue8f4");        // visibility
    const QString eyeOff = QStringLiteral("\ue8f5");     // visibility_off
    const QString devices = QStringLiteral("\ue1b1");
    const QString server = QStringLiteral("\ue875");     // dns
    const QString palette = QStringLiteral("\ue40a");
    const QString people = QStringLiteral("\ue7fb");
    const QString folder = QStringLiteral("\ue2c7");
    const QString network = QStringLiteral("\ueb2f");    // lan
    const QString backup = QStringLiteral("\ue864");
    const QString episodeNumber = QStringLiteral("\ue9ef"); // tag
    const QString previous = QStringLiteral("\ue5cb");      // chevron_left
    const QString next = QStringLiteral("\ue5cc");          // chevron_right
    const QString hub = QStringLiteral("\ue9f4");
    const QString networkCheck = QStringLiteral("\ue640");
    const QString expandMore = QStringLiteral("\ue5cf");
    // Codes don't follow the order of a pair: less is ue5ce and more is ue5cf, just as skipNext
    // (ue044) comes before skipPrevious (ue045).
    const QString expandLess = QStringLiteral("\ue5ce");
    // U+E000 is the very first code point of the private use area, a valid character and not a
    // placeholder for a missing one.
    const QString error = QStringLiteral("\ue000");
    const QString checkCircle = QStringLiteral("\ue86c");
    const QString stop = QStringLiteral("\ue047");
    const QString moreHorizontal = QStringLiteral("\ue5d3"); // more_horiz
    // The outlined shape. The glyph that the font itself calls bookmark is bookmarkFilled, so
    // searching by the font's name leads to the other member.
    const QString bookmark = QStringLiteral("\ue867");       // bookmark_border
    const QString bookmarkAdd = QStringLiteral("\ue598");    // bookmark_add
    const QString playCircle = QStringLiteral("\ue039");     // play_circle_outline
    // Here the member with the plain name, checkCircle, is the solid shape and the outline is
    // spelled out; bookmark and playCircle do the reverse and give the outline under the plain
    // name.
    const QString checkCircleOutline = QStringLiteral("\ue92d"); // check_circle_outline
    const QString markRead = QStringLiteral("\uf18c");       // mark_email_read
    const QString checklist = QStringLiteral("\ue6b1");
    const QString historyOff = QStringLiteral("\uf17d");     // history_toggle_off
    const QString close = QStringLiteral("\ue5cd");
    const QString deleteSweep = QStringLiteral("\ue16c");    // delete_sweep
    const QString sparkle = QStringLiteral("\ue65f");        // auto_awesome
    const QString screenRotation = QStringLiteral("\ue1c1");
    const QString cloud = QStringLiteral("\ue2bd");
    const QString videoOff = QStringLiteral("\ue04c");     // videocam_off
    const QString arrowDropDown = QStringLiteral("\ue5c5");
    const QString bookmarkFilled = QStringLiteral("\ue866");  // bookmark
    const QString gridView = QStringLiteral("\ue9b0");
    const QString newBadge = QStringLiteral("\ue05e");        // fiber_new
    const QString explore = QStringLiteral("\ue87a");        // the compass
    const QString wifiOff = QStringLiteral("\ue648");
    const QString searchOff = QStringLiteral("\uea76");
    const QString arrowDownward = QStringLiteral("\ue5db");
    const QString tune = QStringLiteral("\ue429");
    const QString leaderboard = QStringLiteral("\uf20c");
    const QString sync = QStringLiteral("\ue627");
    const QString pause = QStringLiteral("\ue034");
    const QString skipPrevious = QStringLiteral("\ue045");
    const QString skipNext = QStringLiteral("\ue044");
    const QString volumeUp = QStringLiteral("\ue050");
    // The code of an "off" glyph can't be worked out from its partner: this one is one below
    // volumeUp (ue04f against ue050), while eyeOff is one above eye (ue8f5 against ue8f4).
    const QString volumeOff = QStringLiteral("\ue04f");
    const QString fullscreen = QStringLiteral("\ue5d0");
    const QString fullscreenExit = QStringLiteral("\ue5d1");
    const QString cast = QStringLiteral("\ue307");
    const QString castConnected = QStringLiteral("\ue308");
    const QString compare = QStringLiteral("\ue3b9");
    const QString folderOpen = QStringLiteral("\ue2c8");
    const QString offlinePin = QStringLiteral("\ue90a");
    const QString downloading = QStringLiteral("\uf001");
    const QString videoLibrary = QStringLiteral("\ue04a");
    const QString filterList = QStringLiteral("\ue152");

private:
    // Private not just to keep C++ callers on instance(): given a public default constructor, the
    // QML engine would prefer it to create() and build an object of its own, apart from the one
    // C++ uses.
    Icons();

    // The family name as the font database reports it for the loaded file, or the fixed name
    // "Material Icons" when loading fails or yields no family; text then depends on a font of that
    // name being installed.
    QString m_family;
};
