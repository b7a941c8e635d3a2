/*
 * Loads the icon font once and hands the same object to C++ callers and to each QML engine.
 */
#include "ui/icons.h"

#include <QFontDatabase>
#include <QJSEngine>

Icons::Icons()
{
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/Kavelin/Ui/fonts/MaterialIcons-Regular.ttf"));
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    m_family = families.isEmpty() ? QStringLiteral("Material Icons") : families.constFirst();
}

Icons &Icons::instance()
{
    static Icons *icons = [] {
        auto *created = new Icons;
        // Otherwise a QML engine would own the object and could delete it while others use it.
        QJSEngine::setObjectOwnership(created, QJSEngine::CppOwnership);
        return created;
    }();
    return *icons;
}

Icons *Icons::create(QQmlEngine *, QJSEngine *)
{
    return &instance();
}
