#pragma once

#include <functional>

class QGuiApplication;
class QQmlEngine;
class QTextStream;

namespace AppSetup {

// Platform set-up that must happen before the application object exists: the OpenGL scene graph (the video
// item draws with OpenGL) and the Material style.
void beforeApplication();
// Set-up that needs the application object: numeric C locale for libmpv, Chinese locale and Qt's own zh_CN
// translations, the application's font.
void afterApplication(QGuiApplication &app);
// Registrations every QML engine of the application needs.
void prepareEngine(QQmlEngine &engine);
// Runs the media engine's start (MediaEngine::initialize); when it fails, writes its message to `errors` and
// returns false, for the entry to end the process with a failure code.
[[nodiscard]] bool startMediaEngine(const std::function<void()> &start, QTextStream &errors);

} // namespace AppSetup
