/*
 * Builds four fixed themes and shares them between C++ and QML. The light and dark ones take their
 * base colours from constant tables and derive the rest; each television variant copies a finished
 * plain theme and then overrides its focus and control metrics. AppTheme owns all four for the
 * life of the process and hands out plain pointers, so callers compare and keep them freely but
 * never delete them.
 */
#include "ui/app_theme.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace {

QColor rgb(QRgb value)
{
    // fromRgb() ignores the alpha byte, which these six-digit literals leave at zero, and yields
    // an opaque colour: 0xAD3826 becomes red 173, green 56, blue 38, alpha 255. fromRgba() would
    // make every one of them invisible.
    return QColor::fromRgb(value);
}

// Onto the theme's own scheme. Qt 6.4's Material style has no tonal palette: the roles the theme fixes are
// written out, and the rest were generated once from the seed #FF664F with the Material 3 tonal-spot scheme
// and kept here as constants; the inverse primary of each is the other theme's primary.
void fillLight(AppThemeData &t)
{
    t.primary = rgb(0xAD3826);
    t.onPrimary = rgb(0xFFFFFF);
    t.primaryContainer = rgb(0xFFE0D8);
    t.onPrimaryContainer = rgb(0x4B160D);
    t.tertiary = rgb(0x805500);
    t.surface = rgb(0xFFFFFF);
    t.onSurface = rgb(0x252328);
    t.onSurfaceVariant = rgb(0x68636C);
    t.outline = rgb(0x7C757D);
    t.outlineVariant = rgb(0xE3DFDC);
    // The container steps darken from lowest to highest here and lighten in the dark theme, so a
    // higher step stands out from the page in both.
    t.surfaceContainerLowest = rgb(0xFFFFFF);
    t.surfaceContainerLow = rgb(0xF7F3F0);
    t.surfaceContainer = rgb(0xF2EEEB);
    t.surfaceContainerHigh = rgb(0xEDE8E5);
    t.surfaceContainerHighest = rgb(0xE6E0DC);
    t.pageBackground = rgb(0xFAF8F6);

    t.secondary = rgb(0x775651);
    t.onSecondary = rgb(0xFFFFFF);
    t.secondaryContainer = rgb(0xFFDAD4);
    t.onSecondaryContainer = rgb(0x2C1511);
    t.onTertiary = rgb(0xFFFFFF);
    t.tertiaryContainer = rgb(0xFBE0A6);
    t.onTertiaryContainer = rgb(0x251A00);
    t.error = rgb(0xBA1A1A);
    t.onError = rgb(0xFFFFFF);
    t.errorContainer = rgb(0xFFDAD6);
    t.onErrorContainer = rgb(0x410002);
    t.inverseSurface = rgb(0x392E2C);
    t.onInverseSurface = rgb(0xFFEDEA);
    t.inversePrimary = rgb(0xFF765F);
}

// Must set the same roles as fillLight(): a role left out stays an invalid QColor, as the fields
// have no default.
void fillDark(AppThemeData &t)
{
    t.primary = rgb(0xFF765F);
    t.onPrimary = rgb(0x3B0E07);
    t.primaryContainer = rgb(0x5C3027);
    t.onPrimaryContainer = rgb(0xFFE0D8);
    t.tertiary = rgb(0xF6C86B);
    t.surface = rgb(0x16171B);
    t.onSurface = rgb(0xF2F0F4);
    t.onSurfaceVariant = rgb(0xB9B6C2);
    t.outline = rgb(0x85818B);
    t.outlineVariant = rgb(0x34343D);
    t.surfaceContainerLowest = rgb(0x0D0E11);
    t.surfaceContainerLow = rgb(0x191A20);
    t.surfaceContainer = rgb(0x1E2026);
    t.surfaceContainerHigh = rgb(0x25262D);
    t.surfaceContainerHighest = rgb(0x30313A);
    t.pageBackground = rgb(0x101114);

    t.secondary = rgb(0xE7BDB6);
    t.onSecondary = rgb(0x442925);
    t.secondaryContainer = rgb(0x5D3F3A);
    t.onSecondaryContainer = rgb(0xFFDAD4);
    t.onTertiary = rgb(0x3E2E04);
    t.tertiaryContainer = rgb(0x564519);
    t.onTertiaryContainer = rgb(0xFBE0A6);
    t.error = rgb(0xFFB4AB);
    t.onError = rgb(0x690005);
    t.errorContainer = rgb(0x93000A);
    t.onErrorContainer = rgb(0xFFDAD6);
    t.inverseSurface = rgb(0xF1DFDB);
    t.onInverseSurface = rgb(0x392E2C);
    t.inversePrimary = rgb(0xAD3826);
}

} // namespace

AppThemeData::AppThemeData(bool dark) : m_dark(dark)
{
    // The table has to be filled first, because the colours below are derived from its roles.
    if (dark)
        fillDark(*this);
    else
        fillLight(*this);
    surfaceTint = Qt::transparent;
    scrim = Qt::black;
    // Disabled content: the on-surface colour at 38 %.
    disabled = onSurface;
    disabled.setAlphaF(0.38f);
    focusColor = primary;
    // A translucent tint, alpha about 31 of 255; the television variant uses an opaque colour
    // instead.
    focusColor.setAlphaF(0.12f);
    focusFill = surfaceContainerHighest;
    inputFocusBorderColor = primary;
}

// A QObject cannot be copied, so the fields are carried over by hand. A new colour role must be
// added here too, or the television themes get an invalid one. Spacing, radii and the general font
// sizes are not copied, since their initialisers are the same in every theme.
AppThemeData::AppThemeData(const AppThemeData &base, bool television) : QObject(nullptr)
{
    primary = base.primary;
    onPrimary = base.onPrimary;
    primaryContainer = base.primaryContainer;
    onPrimaryContainer = base.onPrimaryContainer;
    secondary = base.secondary;
    onSecondary = base.onSecondary;
    secondaryContainer = base.secondaryContainer;
    onSecondaryContainer = base.onSecondaryContainer;
    tertiary = base.tertiary;
    onTertiary = base.onTertiary;
    tertiaryContainer = base.tertiaryContainer;
    onTertiaryContainer = base.onTertiaryContainer;
    error = base.error;
    onError = base.onError;
    errorContainer = base.errorContainer;
    onErrorContainer = base.onErrorContainer;
    surface = base.surface;
    onSurface = base.onSurface;
    onSurfaceVariant = base.onSurfaceVariant;
    outline = base.outline;
    outlineVariant = base.outlineVariant;
    inverseSurface = base.inverseSurface;
    onInverseSurface = base.onInverseSurface;
    inversePrimary = base.inversePrimary;
    scrim = base.scrim;
    scrimOpacity = base.scrimOpacity;
    surfaceContainerLowest = base.surfaceContainerLowest;
    surfaceContainerLow = base.surfaceContainerLow;
    surfaceContainer = base.surfaceContainer;
    surfaceContainerHigh = base.surfaceContainerHigh;
    surfaceContainerHighest = base.surfaceContainerHighest;
    surfaceTint = base.surfaceTint;
    pageBackground = base.pageBackground;
    disabled = base.disabled;
    inputRadius = base.inputRadius;
    m_dark = base.m_dark;
    m_television = television;

    // Both tables set the container colour, so the primary is only a fallback for a base without
    // one.
    const QColor strong = primaryContainer.isValid() ? primaryContainer : primary;
    focusColor = strong;
    // Against the plain defaults the text grows from 14 to 17 and the minimum height from 40 to
    // 48, while the minimum width drops from 64 to 52.
    buttonFontSize = 17;
    buttonMinWidth = 52;
    buttonMinHeight = 48;
    focusBorderWidth = 3;
    focusBorderColor = primary;
    focusFill = surfaceContainerHighest;
    flatButtonFocusFill = focusFill;
    inputFocusBorderWidth = 3;
    inputFocusBorderColor = primary;
    inputFontSize = 17;
}

QColor AppThemeData::modalScrim() const
{
    // Works on a copy, leaving the scrim role itself opaque. Black at 0.5 halves what lies
    // beneath: a channel of 200 shows as about 100.
    QColor colour = scrim;
    colour.setAlphaF(float(scrimOpacity));
    return colour;
}

QColor AppThemeData::targetFill(bool selected, bool focused, bool) const
{
    // Selection wins over focus for the fill, while targetBorder() lets focus win for the ring. A
    // dark target that is both thus shows 0x5C3027 inside a 0xFF765F ring, and neither state hides
    // the other.
    if (selected)
        return primaryContainer;
    if (focused)
        return focusFill;
    return Qt::transparent;
}

QColor AppThemeData::targetBorder(bool selected, bool focused, bool outlined) const
{
    if (focused)
        return primary;
    // A selected box is a solid chip: its ring takes its fill.
    if (selected)
        return primaryContainer;
    // The outline counts only at rest, when the target is neither focused nor selected.
    return outlined ? outlineVariant : QColor(Qt::transparent);
}

AppTheme::AppTheme()
    : m_light(new AppThemeData(false)), m_dark(new AppThemeData(true)),
      m_lightTelevision(new AppThemeData(*m_light, true)), m_darkTelevision(new AppThemeData(*m_dark, true))
{
    // These objects have no parent, so the QML engine could otherwise claim one returned from
    // televisionTheme() and delete it under its unique_ptr.
    for (AppThemeData *theme : {m_light.get(), m_dark.get(), m_lightTelevision.get(), m_darkTelevision.get()})
        QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
}

AppTheme &AppTheme::instance()
{
    // Created on first use and never deleted, so it outlives any QML engine and the destruction of
    // statics.
    static AppTheme *theme = [] {
        auto *created = new AppTheme;
        QJSEngine::setObjectOwnership(created, QJSEngine::CppOwnership);
        return created;
    }();
    return *theme;
}

AppTheme *AppTheme::create(QQmlEngine *, QJSEngine *)
{
    // Each engine receives the one shared object; its C++ ownership keeps an engine from deleting
    // it on shutdown.
    return &instance();
}

AppThemeData *AppTheme::televisionTheme(AppThemeData *theme) const
{
    if (!theme)
        return nullptr;
    // Asking again with a television theme changes nothing, so callers need not track whether they
    // already converted it.
    if (theme->television())
        return theme;
    return theme->dark() ? m_darkTelevision.get() : m_lightTelevision.get();
}

SystemBarStyle AppTheme::systemBars(bool dark)
{
    SystemBarStyle style;
    style.statusBarDark = dark;
    // Icons take the opposite brightness of the theme: dark gives light icons on both bars.
    // Colours and contrast flags keep their defaults.
    style.lightStatusIcons = dark;
    style.lightNavigationIcons = dark;
    return style;
}
