#include "ui/dialog_asker.h"
#include "ui/quick_setup.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTest>
#include <QtQuickTest>

// Key events as a held key sends them, auto-repeat flag included, which TestCase cannot send.
class KeySender : public QObject
{
    Q_OBJECT

public:
    Q_INVOKABLE void press(int key, bool repeat) { send(QEvent::KeyPress, key, repeat); }
    Q_INVOKABLE void release(int key) { send(QEvent::KeyRelease, key, false); }

private:
    static void send(QEvent::Type type, int key, bool repeat)
    {
        if (QWindow *window = QGuiApplication::focusWindow())
            qt_handleKeyEvent(window, type, key, Qt::NoModifier, QString(), repeat);
    }
};

class Setup : public QObject
{
    Q_OBJECT

    KeySender m_keys;
    DialogAsker m_asker;

public Q_SLOTS:
    void applicationAvailable()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        // Qt's own controls and dialogs in Chinese, as the application shows them.
        QuickSetup::installTranslations(*QCoreApplication::instance());
    }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        // The module's qmldir lives in the resources under its URI.
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->rootContext()->setContextProperty(QStringLiteral("keySender"), &m_keys);
        engine->rootContext()->setContextProperty(QStringLiteral("dialogAsker"), &m_asker);
        // The build's version, which views outside every layout read.
        engine->rootContext()->setContextProperty(QStringLiteral("buildVersion"), QStringLiteral(KAVELIN_VERSION));
    }
};

// One source for both QML test executables; the build names each and its folder of tests.
#define KAVELIN_QUICK_TEST_MAIN(name) QUICK_TEST_MAIN_WITH_SETUP(name, Setup)
KAVELIN_QUICK_TEST_MAIN(KAVELIN_QUICK_TEST)
#include "tst_views_qml.moc"
