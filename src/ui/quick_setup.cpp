#include "ui/quick_setup.h"

#include "core/main_thread.h"
#include "ui/app_theme.h"

#include <QFont>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTranslator>

#include <QCoroQml>

#include <clocale>

namespace QuickSetup {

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
    // Without a family of its own, fontconfig draws Han characters with the Japanese forms of Noto Sans CJK.
    QFont font = QGuiApplication::font();
    font.setFamilies({AppTheme::fontFamily()});
    QGuiApplication::setFont(font);
    installMainThreadReceiver();
}

void prepareEngine(QQmlEngine &engine)
{
    // The modules live in the program's resources, at their URI's path.
    engine.addImportPath(QStringLiteral("qrc:/"));
    QCoro::Qml::registerTypes();
}

} // namespace QuickSetup
