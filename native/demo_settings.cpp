/*
 * Holds the network and resource settings in memory and in one JSON file. load() sets the folder
 * and lays saved values over the defaults, so it has to run before save(), which writes to that
 * folder. current() hands out a copy, and one mutex keeps readers from seeing a half-made change.
 */
#include "demo_settings.h"

namespace demo {

namespace {

Json defaultResourceSettings()
{
    Json settings = Json::object();
    settings["proxyMode"] = "auto";
    settings["proxyUrl"] = "";
    settings["catalogConcurrency"] = 3;
    settings["catalogIntervalMs"] = 250;
    settings["downloadConcurrency"] = 2;
    settings["downloadBySource"] = false;
    return settings;
}

} // namespace

DemoSettings::DemoSettings() : m_settings(defaultResourceSettings()) {}

void DemoSettings::load(const fs::path &folder)
{
    const std::lock_guard lock(m_mutex);
    m_folder = folder;
    if (const auto text = readFile(folder / "resource-settings.json")) {
        // Without exceptions, broken text parses to a discarded value, which is no object, so the
        // defaults stay. Keys without a default are dropped.
        const Json saved = Json::parse(*text, nullptr, false);
        if (saved.is_object())
            for (const auto &[key, value] : saved.items())
                if (m_settings.contains(key))
                    m_settings[key] = value;
    }
}

Json DemoSettings::current() const
{
    const std::lock_guard lock(m_mutex);
    return m_settings;
}

Json DemoSettings::save(const Json &settings)
{
    const std::string mode = textArg(settings, "proxyMode", "auto");
    if (mode != "auto" && mode != "direct" && mode != "manual")
        fail("连接方式无效", "bad_request");
    const std::string url = trim(textArg(settings, "proxyUrl"));
    const bool schemeKnown = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0
        || url.rfind("socks5://", 0) == 0 || url.rfind("socks5h://", 0) == 0;
    if (mode == "manual" && !url.empty() && !schemeKnown)
        fail("代理地址格式无效，仅支持 HTTP、HTTPS、SOCKS5", "bad_request");

    Json stored = Json::object();
    stored["proxyMode"] = mode;
    stored["proxyUrl"] = url;
    // A missing member gets its default, not the value kept so far; a 9 here becomes 6.
    stored["catalogConcurrency"] = clampInt(intArg(settings, "catalogConcurrency", 3), 1, 6);
    stored["catalogIntervalMs"] = clampInt(intArg(settings, "catalogIntervalMs", 250), 0, 5000);
    stored["downloadConcurrency"] = clampInt(intArg(settings, "downloadConcurrency", 2), 1, 6);
    stored["downloadBySource"] = boolArg(settings, "downloadBySource");
    // Held over both steps so that file and memory agree; a failed write throws before m_settings
    // changes.
    const std::lock_guard lock(m_mutex);
    if (!writeFileAtomic(m_folder / "resource-settings.json", stored.dump(2)))
        fail("无法保存网络与资源设置", "storage");
    m_settings = stored;
    return stored;
}

} // namespace demo
