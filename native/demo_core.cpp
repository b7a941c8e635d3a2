// The core itself: its parts and the set-up of the first initialize.
#include "demo_core.h"

namespace demo {

DemoCore &DemoCore::instance()
{
    // Never destroyed: threads of the server and the media maker outlive any static destructor order.
    static DemoCore *core = new DemoCore;
    return *core;
}

DemoCore::DemoCore()
{
    // Set before start can run the server, so its first request already obeys the stream faults.
    m_server.setFaults([this](const PlaySession &session, const std::string &name) {
        return m_controls.streamFault(session, name);
    });
}

// Holds the mutex throughout, so a second caller waits and then finds the work done. If a step
// fails, the exception leaves m_initialized false and the next call runs the set-up again from the
// beginning.
void DemoCore::start(const std::string &directory)
{
    const std::lock_guard init(m_initMutex);
    if (m_initialized)
        return;
    const fs::path folder = fs::path(directory) / "savrin-demo";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder, error))
        fail("无法创建本地核心数据目录：" + folder.string(), "storage");
    // Applied before the library and the media are set up, because both take settings from it. A
    // file that is not a JSON object is ignored.
    if (const auto text = readFile(folder / "control.json")) {
        const Json control = Json::parse(*text, nullptr, false);
        if (control.is_object())
            m_controls.apply(control);
    }
    m_folder = folder;
    m_lan.setFolder(folder);
    m_library.load(folder, m_controls.current().catalogueSize);
    m_downloads.load(folder);
    m_settings.load(folder);
    if (!m_server.start())
        fail("无法启动本地播放服务", "server");
    const Controls controls = m_controls.current();
    // "noMedia" wins over a media folder when both are set.
    if (controls.noMedia)
        m_media.disable();
    else if (!controls.mediaFolder.empty())
        m_media.start(controls.mediaFolder, controls.clipSeconds, /*shared=*/true);
    else
        m_media.start(folder / "media", controls.clipSeconds, /*shared=*/false);
    // Jobs a previous run left go on now.
    m_engine.start(
        folder,
        [this](const std::string &sourceId, int episode, std::int64_t quality, int route, const std::atomic<bool> &stop) {
            return openDownload(sourceId, episode, quality, route, stop);
        },
        [this](const std::string &session) { m_server.release(session); });
    // Set last, because requireInitialized reads it without the mutex: a request that passes that
    // check finds every part loaded and started.
    m_initialized = true;
}

fs::path DemoCore::folder()
{
    const std::lock_guard init(m_initMutex);
    return m_folder;
}

void DemoCore::requireInitialized()
{
    if (!m_initialized)
        fail("本地核心尚未初始化", "not_initialized");
}

// The shared pointer keeps this catalogue alive for the caller as long as it is held.
std::shared_ptr<const Catalogue> DemoCore::catalogue()
{
    requireInitialized();
    return m_library.catalogue(nowMs());
}

} // namespace demo
