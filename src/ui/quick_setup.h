#pragma once

class QCoreApplication;
class QGuiApplication;
class QQmlEngine;

// The toolkit's set-up that every window of the program needs, the application's and a test's alike.
namespace QuickSetup {

// What must happen before the application object exists: the OpenGL scene graph (the video item draws with
// OpenGL), the Material style and the application's name and version.
void beforeApplication();
// What needs the application object: numeric C locale for libmpv, Chinese locale and Qt's own zh_CN
// translations, the application's font, the main thread's receiver.
void afterApplication(QGuiApplication &app);
// The Chinese texts of Qt's own controls and dialogs: Qt's zh_CN catalogues, and the few texts of Qt Quick's
// file dialog that they leave in English.
void installTranslations(QCoreApplication &app);
// Registrations every QML engine of the program needs.
void prepareEngine(QQmlEngine &engine);

} // namespace QuickSetup
