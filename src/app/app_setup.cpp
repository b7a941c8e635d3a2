/*
 * Runs the given start function and turns any exception into one line on the error stream and a
 * false result.
 */
#include "app/app_setup.h"

#include "core/failures.h"

#include <QTextStream>

namespace AppSetup {

bool startMediaEngine(const std::function<void()> &start, QTextStream &errors)
{
    try {
        start();
        return true;
    } catch (...) {
        errors << failureText(std::current_exception(), QStringLiteral("播放组件无法启动")) << Qt::endl;
        return false;
    }
}

} // namespace AppSetup
