#include "app/app_setup.h"

#include "core/main_thread.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTranslator>

#include <QCoroQml>

#include <clocale>

namespace AppSetup {

void beforeApplication()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kavelin"));
    QCoreApplication::setApplicationName(QStringLiteral("Kavelin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KAVELIN_VERSION));
}

void afterApplication(QGuiApplication &app)
{
    // libmpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    for (const char *catalog : {"qtbase", "qtdeclarative"}) {
        auto *translator = new QTranslator(&app);
        if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QString::fromLatin1(catalog),
                             QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
    installMainThreadReceiver();
}

void prepareEngine(QQmlEngine &engine)
{
    // The modules live in the executable's resources, at their URI's path.
    engine.addImportPath(QStringLiteral("qrc:/"));
    QCoro::Qml::registerTypes();
}

} // namespace AppSetup
