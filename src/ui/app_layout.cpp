#include "ui/app_layout.h"

#include "ui/popups.h"

#include <QSet>

namespace {

QSet<const QObject *> &livingLayouts()
{
    static QSet<const QObject *> layouts;
    return layouts;
}

// Items hang from their visual parent (an item not placed yet is found again when it is placed); other
// objects from their owner. A popup's own item hangs under the window's overlay, so the walk goes on from the
// popup, and from there to the item that declared it.
QObject *nextAbove(QObject *object)
{
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        if (QObject *popup = Popups::popupOf(item))
            return popup;
        return item->parentItem();
    }
    return object->parent();
}

} // namespace

AppLayout::AppLayout(QQuickItem *parent)
    : QQuickItem(parent), m_version(defaultVersion()), m_theme(AppTheme::instance().light())
{
    livingLayouts().insert(this);
}

AppLayout::~AppLayout()
{
    livingLayouts().remove(this);
}

AppLayout *AppLayout::living(QObject *object)
{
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
    for (QObject *at = object; at; at = nextAbove(at)) {
        if (AppLayout *layout = AppLayout::living(at))
            return layout;
    }
    return nullptr;
}

void AppLayoutAttached::resolve()
{
    for (const auto &watch : std::as_const(m_watches))
        disconnect(watch);
    m_watches.clear();

    AppLayout *found = nullptr;
    for (QObject *at = m_attachee; at; at = nextAbove(at)) {
        if ((found = AppLayout::living(at)))
            break;
        // A move anywhere on the way up can put a different layout above.
        if (auto *item = qobject_cast<QQuickItem *>(at))
            m_watches << connect(item, &QQuickItem::parentChanged, this, &AppLayoutAttached::resolve);
    }
    m_layout = found;
    if (found) {
        m_watches << connect(found, &AppLayout::televisionChanged, this, &AppLayoutAttached::refresh);
        m_watches << connect(found, &AppLayout::versionChanged, this, &AppLayoutAttached::refresh);
        m_watches << connect(found, &AppLayout::themeChanged, this, &AppLayoutAttached::refresh);
    }
    refresh();
}

void AppLayoutAttached::refresh()
{
    AppLayout *layout = AppLayout::living(m_layout);
    const bool television = layout ? layout->television() : false;
    const QString version = layout ? layout->version() : AppLayout::defaultVersion();
    AppThemeData *theme = layout ? layout->theme() : AppTheme::instance().light();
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
