/*
 * Hands television mode, version and theme from a layout item to the objects below it. A setter's
 * signal runs refresh() in the attached objects connected to that layout, while resolve() looks up
 * the nearest layout, connects to it and then refreshes. The set of living layouts decides, on
 * both ways, whether an object may be treated as an AppLayout.
 */
#include "ui/app_layout.h"

#include "ui/nearest_scope.h"

#include <QSet>

namespace {

QSet<const QObject *> &livingLayouts()
{
    static QSet<const QObject *> layouts;
    return layouts;
}

} // namespace

AppLayout::AppLayout(QQuickItem *parent)
    : QQuickItem(parent), m_version(defaultVersion()), m_theme(AppTheme::instance().light())
{
    livingLayouts().insert(this);
}

AppLayout::~AppLayout()
{
    // Done in the destructor's body, before the base destructors run, so that nothing they trigger
    // finds this layout.
    livingLayouts().remove(this);
}

AppLayout *AppLayout::living(QObject *object)
{
    // The lookup compares addresses without touching the object, and the cast holds because only
    // AppLayout's constructor inserts.
    return livingLayouts().contains(object) ? static_cast<AppLayout *>(object) : nullptr;
}

QString AppLayout::defaultVersion()
{
    return QStringLiteral(KAVELIN_VERSION);
}

void AppLayout::setTelevision(bool television)
{
    if (m_television == television)
        return;
    m_television = television;
    Q_EMIT televisionChanged();
}

void AppLayout::setVersion(const QString &version)
{
    if (m_version == version)
        return;
    m_version = version;
    Q_EMIT versionChanged();
}

void AppLayout::setTheme(AppThemeData *theme)
{
    // Replaced before the comparison, so that setting null while the light theme is in force emits
    // nothing.
    if (!theme)
        theme = AppTheme::instance().light();
    if (m_theme == theme)
        return;
    m_theme = theme;
    Q_EMIT themeChanged();
}

AppLayoutAttached *AppLayout::qmlAttachedProperties(QObject *object)
{
    return new AppLayoutAttached(object);
}

AppLayoutAttached::AppLayoutAttached(QObject *attachee)
    : QObject(attachee), m_attachee(attachee), m_version(AppLayout::defaultVersion()),
      m_theme(AppTheme::instance().light())
{
    resolve();
}

AppLayout *AppLayoutAttached::findLayout(QObject *object)
{
    return nearestScope(object, &AppLayout::living, PopupPassage::ToDeclaringItem);
}

void AppLayoutAttached::resolve()
{
    AppLayout *found = followNearestScope(m_attachee, &AppLayout::living, PopupPassage::ToDeclaringItem, m_watches,
                                          this, &AppLayoutAttached::resolve);
    m_layout = found;
    if (found) {
        m_watches << connect(found, &AppLayout::televisionChanged, this, &AppLayoutAttached::refresh);
        m_watches << connect(found, &AppLayout::versionChanged, this, &AppLayoutAttached::refresh);
        m_watches << connect(found, &AppLayout::themeChanged, this, &AppLayoutAttached::refresh);
    }
    // Also runs when no layout was found, to go back to the defaults.
    refresh();
}

void AppLayoutAttached::refresh()
{
    // A QPointer is cleared only in the QObject destructor, so m_layout may still point at a
    // layout being torn down; living() gives null for it.
    AppLayout *layout = AppLayout::living(m_layout);
    const bool television = layout ? layout->television() : false;
    const QString version = layout ? layout->version() : AppLayout::defaultVersion();
    AppThemeData *theme = layout ? layout->theme() : AppTheme::instance().light();
    // One slot serves three signals, so each value is compared on its own. The member is set
    // before its signal, so that a binding it wakes reads the new value.
    if (m_television != television) {
        m_television = television;
        Q_EMIT televisionChanged();
    }
    if (m_version != version) {
        m_version = version;
        Q_EMIT versionChanged();
    }
    if (m_theme != theme) {
        m_theme = theme;
        Q_EMIT themeChanged();
    }
}
