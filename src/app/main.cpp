#include "app_setup.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char *argv[])
{
    AppSetup::beforeApplication();
    QGuiApplication app(argc, argv);
    AppSetup::afterApplication(app);

    QQmlApplicationEngine engine;
    AppSetup::prepareEngine(engine);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
                     Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Kavelin/App/Main.qml")));
    return QGuiApplication::exec();
}
