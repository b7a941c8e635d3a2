#include "core/playback_launcher.h"

namespace {

class NoLauncher final : public PlaybackLauncher
{
public:
    QCoro::Task<> openDirectly(QPointer<QObject>, Drama, QPointer<AppRepository>, QPointer<LocalStore>) override
    {
        co_return;
    }
    [[nodiscard]] bool launching(const QObject *) const override { return false; }
};

PlaybackLauncher *&installed()
{
    static PlaybackLauncher *launcher = nullptr;
    return launcher;
}

} // namespace

PlaybackLauncher &PlaybackLauncher::instance()
{
    static NoLauncher none;
    return installed() ? *installed() : none;
}

void PlaybackLauncher::setInstance(PlaybackLauncher *launcher)
{
    installed() = launcher;
}
