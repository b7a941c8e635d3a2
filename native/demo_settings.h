#pragma once

#include "demo_util.h"

#include <mutex>

namespace demo {

// The network and resources settings, kept in "resource-settings.json". Safe on any thread.
class DemoSettings
{
public:
    DemoSettings();

    // Takes the saved settings of `folder` over the defaults, member by member.
    void load(const fs::path &folder);
    [[nodiscard]] Json current() const;
    // Checks `settings` (a connection mode and proxy address it knows), clamps its numbers, keeps them and answers
    // what it kept.
    Json save(const Json &settings);

private:
    mutable std::mutex m_mutex;
    fs::path m_folder;
    Json m_settings;
};

} // namespace demo
