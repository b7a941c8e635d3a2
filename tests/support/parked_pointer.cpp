#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace {

// A fresh X server puts its pointer in the middle of the screen, over most test windows. The hover and motion
// events it sends there arrive whenever the server gets round to them, so a loaded machine could see the chrome
// of a player come back under a pointer no test moved. The pointer waits in the far corner instead.
void parkPointer()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        QCursor::setPos(screen, screen->geometry().bottomRight());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(parkPointer)
