#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQmlEngine;
class QJSEngine;

// One theme: the colour roles every view reads, the page and bar colours, and the control metrics that the
// television variant changes. Immutable once built; views reach it through AppLayout.theme.
class AppThemeData : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("themes come from AppTheme")

    Q_PROPERTY(bool dark READ dark CONSTANT)
    Q_PROPERTY(bool television READ television CONSTANT)

    Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT)
    Q_PROPERTY(QColor primaryContainer MEMBER primaryContainer CONSTANT)
    Q_PROPERTY(QColor onPrimaryContainer MEMBER onPrimaryContainer CONSTANT)
    Q_PROPERTY(QColor secondary MEMBER secondary CONSTANT)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary CONSTANT)
    Q_PROPERTY(QColor secondaryContainer MEMBER secondaryContainer CONSTANT)
    Q_PROPERTY(QColor onSecondaryContainer MEMBER onSecondaryContainer CONSTANT)
    Q_PROPERTY(QColor tertiary MEMBER tertiary CONSTANT)
    Q_PROPERTY(QColor onTertiary MEMBER onTertiary CONSTANT)
    Q_PROPERTY(QColor tertiaryContainer MEMBER tertiaryContainer CONSTANT)
    Q_PROPERTY(QColor onTertiaryContainer MEMBER onTertiaryContainer CONSTANT)
    Q_PROPERTY(QColor error MEMBER error CONSTANT)
    Q_PROPERTY(QColor onError MEMBER onError CONSTANT)
    Q_PROPERTY(QColor errorContainer MEMBER errorContainer CONSTANT)
    Q_PROPERTY(QColor onErrorContainer MEMBER onErrorContainer CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor onSurface MEMBER onSurface CONSTANT)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant CONSTANT)
    Q_PROPERTY(QColor outline MEMBER outline CONSTANT)
    Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant CONSTANT)
    Q_PROPERTY(QColor inverseSurface MEMBER inverseSurface CONSTANT)
    Q_PROPERTY(QColor onInverseSurface MEMBER onInverseSurface CONSTANT)
    Q_PROPERTY(QColor inversePrimary MEMBER inversePrimary CONSTANT)
    Q_PROPERTY(QColor scrim MEMBER scrim CONSTANT)
    // What a modal dialog lays over the window: the scrim colour at the scrim opacity, in every theme, so that
    // it dims a black picture instead of turning it grey.
    Q_PROPERTY(qreal scrimOpacity MEMBER scrimOpacity CONSTANT)
    Q_PROPERTY(QColor modalScrim READ modalScrim CONSTANT)
    Q_PROPERTY(QColor surfaceContainerLowest MEMBER surfaceContainerLowest CONSTANT)
    Q_PROPERTY(QColor surfaceContainerLow MEMBER surfaceContainerLow CONSTANT)
    Q_PROPERTY(QColor surfaceContainer MEMBER surfaceContainer CONSTANT)
    Q_PROPERTY(QColor surfaceContainerHigh MEMBER surfaceContainerHigh CONSTANT)
    Q_PROPERTY(QColor surfaceContainerHighest MEMBER surfaceContainerHighest CONSTANT)
    Q_PROPERTY(QColor surfaceTint MEMBER surfaceTint CONSTANT)

    Q_PROPERTY(QColor pageBackground MEMBER pageBackground CONSTANT)
    Q_PROPERTY(QColor appBarBackground MEMBER pageBackground CONSTANT)
    Q_PROPERTY(QColor appBarForeground MEMBER onSurface CONSTANT)
    Q_PROPERTY(QColor divider MEMBER outlineVariant CONSTANT)
    Q_PROPERTY(QColor disabled MEMBER disabled CONSTANT)
    Q_PROPERTY(QColor railBackground MEMBER pageBackground CONSTANT)
    Q_PROPERTY(QColor railSelected MEMBER primary CONSTANT)
    Q_PROPERTY(QColor railUnselected MEMBER onSurfaceVariant CONSTANT)
    Q_PROPERTY(QColor inputFill MEMBER surfaceContainer CONSTANT)
    Q_PROPERTY(qreal inputRadius MEMBER inputRadius CONSTANT)
    Q_PROPERTY(qreal inputFontSize MEMBER inputFontSize CONSTANT)

    // The scale of corners, gaps, text and control sizes, the same in every theme; views use these instead of
    // literals.
    Q_PROPERTY(qreal radiusSmall MEMBER radiusSmall CONSTANT)
    Q_PROPERTY(qreal radiusMedium MEMBER radiusMedium CONSTANT)
    Q_PROPERTY(qreal radiusLarge MEMBER radiusLarge CONSTANT)
    Q_PROPERTY(qreal spacingXSmall MEMBER spacingXSmall CONSTANT)
    Q_PROPERTY(qreal spacingSmall MEMBER spacingSmall CONSTANT)
    Q_PROPERTY(qreal spacing MEMBER spacing CONSTANT)
    Q_PROPERTY(qreal spacingMedium MEMBER spacingMedium CONSTANT)
    Q_PROPERTY(qreal spacingLarge MEMBER spacingLarge CONSTANT)
    Q_PROPERTY(qreal spacingXLarge MEMBER spacingXLarge CONSTANT)
    Q_PROPERTY(qreal fontSizeSmall MEMBER fontSizeSmall CONSTANT)
    Q_PROPERTY(qreal fontSizeBody MEMBER fontSizeBody CONSTANT)
    Q_PROPERTY(qreal fontSizeTitle MEMBER fontSizeTitle CONSTANT)
    Q_PROPERTY(qreal iconSize MEMBER iconSize CONSTANT)
    Q_PROPERTY(qreal touchTarget MEMBER touchTarget CONSTANT)
    Q_PROPERTY(qreal dividerWidth MEMBER dividerWidth CONSTANT)
    Q_PROPERTY(qreal splashMarkSize MEMBER splashMarkSize CONSTANT)
    Q_PROPERTY(qreal splashTextPointSize MEMBER splashTextPointSize CONSTANT)

    // Focus and button metrics; the television variant sets them, the plain themes keep Material's own.
    Q_PROPERTY(QColor focusColor MEMBER focusColor CONSTANT)
    Q_PROPERTY(qreal buttonFontSize MEMBER buttonFontSize CONSTANT)
    Q_PROPERTY(qreal buttonMinWidth MEMBER buttonMinWidth CONSTANT)
    Q_PROPERTY(qreal buttonMinHeight MEMBER buttonMinHeight CONSTANT)
    Q_PROPERTY(qreal focusBorderWidth MEMBER focusBorderWidth CONSTANT)
    Q_PROPERTY(QColor focusBorderColor MEMBER focusBorderColor CONSTANT)
    Q_PROPERTY(QColor flatButtonFocusFill MEMBER flatButtonFocusFill CONSTANT)
    // The raised fill of a focused control, under the focus frame; a selected one is filled with the primary
    // container colour instead and carries a check.
    Q_PROPERTY(QColor focusFill MEMBER focusFill CONSTANT)
    Q_PROPERTY(QColor selectedFill MEMBER primaryContainer CONSTANT)
    Q_PROPERTY(QColor onSelectedFill MEMBER onPrimaryContainer CONSTANT)
    Q_PROPERTY(qreal inputFocusBorderWidth MEMBER inputFocusBorderWidth CONSTANT)
    Q_PROPERTY(QColor inputFocusBorderColor MEMBER inputFocusBorderColor CONSTANT)

public:
    [[nodiscard]] bool dark() const { return m_dark; }

    // The marks of a remote-control target in a state: its fill and its ring. RemoteFrame and RemoteTile both
    // draw from these, so that every target marks alike. Focus is the frame (the ring in the primary colour over
    // the raised fill), selection a filled box without a ring of its own, so the two never read alike.
    Q_INVOKABLE [[nodiscard]] QColor targetFill(bool selected, bool focused, bool outlined) const;
    Q_INVOKABLE [[nodiscard]] QColor targetBorder(bool selected, bool focused, bool outlined) const;
    [[nodiscard]] bool television() const { return m_television; }
    [[nodiscard]] QColor modalScrim() const;

    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, onSurfaceVariant, outline, outlineVariant;
    QColor inverseSurface, onInverseSurface, inversePrimary, scrim;
    qreal scrimOpacity = 0.5;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor surfaceTint;
    QColor pageBackground;
    QColor disabled;
    qreal inputRadius = 16;
    qreal inputFontSize = 15;

    qreal radiusSmall = 4;
    qreal radiusMedium = 8;
    qreal radiusLarge = 14;
    qreal spacingXSmall = 4;
    qreal spacingSmall = 6;
    qreal spacing = 8;
    qreal spacingMedium = 12;
    qreal spacingLarge = 16;
    qreal spacingXLarge = 24;
    qreal fontSizeSmall = 12;
    qreal fontSizeBody = 14;
    qreal fontSizeTitle = 22;
    qreal iconSize = 24;
    // The smallest side of anything pressable.
    qreal touchTarget = 48;
    qreal dividerWidth = 0.5;
    qreal splashMarkSize = 96;
    qreal splashTextPointSize = 18;

    QColor focusColor;
    qreal buttonFontSize = 14;
    qreal buttonMinWidth = 64;
    qreal buttonMinHeight = 40;
    qreal focusBorderWidth = 0;
    QColor focusBorderColor = Qt::transparent;
    QColor flatButtonFocusFill = Qt::transparent;
    QColor focusFill;
    qreal inputFocusBorderWidth = 0;
    QColor inputFocusBorderColor;

private:
    friend class AppTheme;
    explicit AppThemeData(bool dark);
    AppThemeData(const AppThemeData &base, bool television);

    bool m_dark = false;
    bool m_television = false;
};

// How the system's status and navigation bars are drawn over a theme: transparent bars and dividers, icons in
// the opposite brightness, no contrast enforcement. Desktops have no such bars; the record is kept for the
// platforms that do.
struct SystemBarStyle {
    Q_GADGET
    QML_VALUE_TYPE(systemBarStyle)
    Q_PROPERTY(QColor statusBarColor MEMBER statusBarColor CONSTANT)
    Q_PROPERTY(QColor navigationBarColor MEMBER navigationBarColor CONSTANT)
    Q_PROPERTY(QColor navigationBarDividerColor MEMBER navigationBarDividerColor CONSTANT)
    Q_PROPERTY(bool statusBarDark MEMBER statusBarDark CONSTANT)
    Q_PROPERTY(bool lightStatusIcons MEMBER lightStatusIcons CONSTANT)
    Q_PROPERTY(bool lightNavigationIcons MEMBER lightNavigationIcons CONSTANT)
    Q_PROPERTY(bool enforceStatusContrast MEMBER enforceStatusContrast CONSTANT)
    Q_PROPERTY(bool enforceNavigationContrast MEMBER enforceNavigationContrast CONSTANT)

public:
    QColor statusBarColor = Qt::transparent;
    QColor navigationBarColor = Qt::transparent;
    QColor navigationBarDividerColor = Qt::transparent;
    bool statusBarDark = false;
    bool lightStatusIcons = false;
    bool lightNavigationIcons = false;
    bool enforceStatusContrast = false;
    bool enforceNavigationContrast = false;
};

// The application's two themes, built once from the seed colour and shared, and the television variant of
// either. A QML singleton; C++ reaches the same object through instance().
class AppTheme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(AppThemeData *light READ light CONSTANT)
    Q_PROPERTY(AppThemeData *dark READ dark CONSTANT)

public:
    [[nodiscard]] static AppTheme &instance();
    static AppTheme *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] AppThemeData *light() const { return m_light.get(); }
    [[nodiscard]] AppThemeData *dark() const { return m_dark.get(); }
    [[nodiscard]] AppThemeData *theme(bool dark) const { return dark ? this->dark() : light(); }

    // Larger buttons and an unmistakable focus mark for remote-control use; the same object on every call.
    Q_INVOKABLE AppThemeData *televisionTheme(AppThemeData *theme) const;
    // The application's font: the Simplified Chinese forms of Noto Sans CJK.
    [[nodiscard]] static QString fontFamily() { return QStringLiteral("Noto Sans CJK SC"); }
    Q_INVOKABLE [[nodiscard]] static SystemBarStyle systemBars(bool dark);

private:
    AppTheme();

    std::unique_ptr<AppThemeData> m_light;
    std::unique_ptr<AppThemeData> m_dark;
    std::unique_ptr<AppThemeData> m_lightTelevision;
    std::unique_ptr<AppThemeData> m_darkTelevision;
};
