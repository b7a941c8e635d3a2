/*
 * Hands the television flag, version and theme down the item tree. A layout item holds the three
 * values, and an attached object mirrors those of the nearest layout at or above its attachee.
 * resolve() finds that layout by walking up, watching each item it passes for a new parent, then
 * refresh() copies the values and signals those that differ. With no layout found, the values are
 * no television, defaultVersion() and the light theme.
 */
#include "app_layout.h"

namespace {

// Items hang from their visual parent; other objects (and items not placed yet) from their owner.
QObject *nextAbove(QObject *object)
{
    if (auto *item = qobject_cast<QQuickItem *>(object); item && item->parentItem())
        return item->parentItem();
    return object->parent();
}

} // namespace

AppLayout::AppLayout(QQuickItem *parent)
    : QQuickItem(parent), m_version(defaultVersion()), m_theme(AppTheme::instance().light())
{
}

QString AppLayout::defaultVersion()
{
    return QStringLiteral("0.2.32");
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
    // Null stands for the light theme. It is replaced before the comparison, so passing null while
    // the light theme is set emits nothing.
    if (!theme)
        theme = AppTheme::instance().light();
    if (m_theme == theme)
        return;
    m_theme = theme;
    Q_EMIT themeChanged();
}

AppLayoutAttached *AppLayout::qmlAttachedProperties(QObject *object)
{
    // The attachee becomes its parent, so the two are destroyed together.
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
    for (QObject *at = object; at; at = nextAbove(at)) {
        if (auto *layout = qobject_cast<AppLayout *>(at))
            return layout;
    }
    return nullptr;
}

void AppLayoutAttached::resolve()
{
    // Each run rebuilds the watches from nothing. Otherwise a reparented item would stay connected
    // to its old ancestors and get a second connection to those still on the path.
    for (const auto &watch : std::as_const(m_watches))
        disconnect(watch);
    m_watches.clear();

    m_layout = nullptr;
    for (QObject *at = m_attachee; at; at = nextAbove(at)) {
        if (auto *layout = qobject_cast<AppLayout *>(at)) {
            m_layout = layout;
            break;
        }
        // A move anywhere on the way up can put a different layout above.
        if (auto *item = qobject_cast<QQuickItem *>(at))
            m_watches << connect(item, &QQuickItem::parentChanged, this, &AppLayoutAttached::resolve);
    }
    if (m_layout) {
        m_watches << connect(m_layout, &AppLayout::televisionChanged, this, &AppLayoutAttached::refresh);
        m_watches << connect(m_layout, &AppLayout::versionChanged, this, &AppLayoutAttached::refresh);
        m_watches << connect(m_layout, &AppLayout::themeChanged, this, &AppLayoutAttached::refresh);
        // destroyed() is emitted from inside the layout's destructor; queuing puts the new walk
        // off until the event loop runs again.
        m_watches << connect(m_layout, &QObject::destroyed, this, &AppLayoutAttached::resolve,
                             Qt::QueuedConnection);
    }
    refresh();
}

void AppLayoutAttached::refresh()
{
    const bool television = m_layout ? m_layout->television() : false;
    const QString version = m_layout ? m_layout->version() : AppLayout::defaultVersion();
    AppThemeData *theme = m_layout ? m_layout->theme() : AppTheme::instance().light();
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
