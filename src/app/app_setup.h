#pragma once

class QGuiApplication;
class QQmlEngine;

namespace AppSetup {

// Platform set-up that must happen before the application object exists: the OpenGL scene graph (the video
// item draws with OpenGL) and the Material style.
void beforeApplication();
// Set-up that needs the application object: numeric C locale for libmpv, Chinese locale and Qt's own zh_CN
// translations, the application's names.
void afterApplication(QGuiApplication &app);
// Registrations every QML engine of the application needs.
void prepareEngine(QQmlEngine &engine);

} // namespace AppSetup
