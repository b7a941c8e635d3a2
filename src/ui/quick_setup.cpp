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

namespace {

// Qt's catalogues of this version carry no text of Qt Quick's file dialog (each text's context is the name of the
// dialog's view), so its labels would stay English beside Chinese buttons.
class FileDialogTexts final : public QTranslator
{
public:
    using QTranslator::QTranslator;

    [[nodiscard]] bool isEmpty() const override { return false; }

    [[nodiscard]] QString translate(const char *context, const char *sourceText, const char *,
                                    int) const override
    {
        if (qstrcmp(context, "FileDialog") != 0)
            return {};
        if (qstrcmp(sourceText, "File name") == 0)
            return QStringLiteral("文件名");
        if (qstrcmp(sourceText, "Filter") == 0)
            return QStringLiteral("文件类型");
        return {};
    }
};

} // namespace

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
    installTranslations(app);
    // Without a family of its own, fontconfig draws Han characters with the Japanese forms of Noto Sans CJK.
    QFont font = QGuiApplication::font();
    font.setFamilies({AppTheme::fontFamily()});
    QGuiApplication::setFont(font);
    installMainThreadReceiver();
}

void installTranslations(QCoreApplication &app)
{
    QCoreApplication::installTranslator(new FileDialogTexts(&app));
    for (const char *catalog : {"qtbase", "qtdeclarative"}) {
        auto *translator = new QTranslator(&app);
        if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QString::fromLatin1(catalog),
                             QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

void prepareEngine(QQmlEngine &engine)
{
    // The modules live in the program's resources, at their URI's path.
    engine.addImportPath(QStringLiteral("qrc:/"));
    QCoro::Qml::registerTypes();
}

} // namespace QuickSetup
