/*
 * Keeps the location of the download folder, measures what it holds and moves its content
 * elsewhere. The location is read from "storage.json" in the folder given to `load`, which has to
 * run before the other calls, and `move` rewrites that file. One mutex is held through each
 * operation, so a measurement cannot see a half-finished move, and even `directory` waits until a
 * running move ends.
 */
#include "demo_downloads.h"

#include <algorithm>
#include <vector>

namespace demo {

void DemoDownloads::load(const fs::path &folder)
{
    const std::lock_guard lock(m_mutex);
    m_folder = folder;
    if (const auto text = readFile(m_folder / "storage.json")) {
        // Parsing without exceptions gives a discarded value for broken text. That is no object,
        // so it falls back to the default folder like a missing or empty "directory" does.
        const Json saved = Json::parse(*text, nullptr, false);
        if (saved.is_object() && saved.value("directory", Json()).is_string()
            && !saved["directory"].get<std::string>().empty()) {
            m_downloads = fs::path(saved["directory"].get<std::string>());
            return;
        }
    }
    m_downloads = m_folder / "downloads";
}

fs::path DemoDownloads::directory() const
{
    const std::lock_guard lock(m_mutex);
    return m_downloads;
}

Json DemoDownloads::storage() const
{
    const std::lock_guard lock(m_mutex);
    std::uintmax_t bytes = 0;
    std::int64_t files = 0;
    std::error_code error;
    if (fs::is_directory(m_downloads, error)) {
        for (fs::recursive_directory_iterator it(m_downloads, error), end; !error && it != end; it.increment(error)) {
            // Each entry has its own error code, so one that cannot be examined does not end the
            // walk, while an error of the iterator does.
            std::error_code entryError;
            if (it->is_regular_file(entryError)) {
                bytes += it->file_size(entryError);
                ++files;
            }
        }
    }
    Json data = Json::object();
    data["bytes"] = bytes;
    // The space where the folder lies, or would lie once made; left out when the system cannot tell.
    fs::path probe = m_downloads;
    // Climbs to the nearest existing folder: for "/data/a/b" with just "/data" present, the space
    // of "/data" is reported. The comparison with the parent ends the climb at the root.
    while (!probe.empty() && !fs::exists(probe, error) && probe.has_parent_path() && probe.parent_path() != probe)
        probe = probe.parent_path();
    const fs::space_info space = fs::space(probe, error);
    if (!error && space.available != static_cast<std::uintmax_t>(-1))
        data["free"] = space.available;
    data["files"] = files;
    data["directory"] = m_downloads.string();
    return data;
}

Json DemoDownloads::move(const fs::path &target)
{
    const std::lock_guard lock(m_mutex);
    std::error_code error;
    const fs::path from = fs::weakly_canonical(m_downloads, error);
    const fs::path to = fs::weakly_canonical(target, error);
    if (from == to)
        return {{"directory", m_downloads.string()}};
    // Compares whole path components, so from "/a/b" the target "/a/b/c" is refused but "/a/bc" is
    // not. Copying a folder into itself would keep finding its own copies.
    if (std::mismatch(from.begin(), from.end(), to.begin(), to.end()).first == from.end())
        fail("不能迁移到当前下载目录之内", "bad_request");

    // Everything that can refuse the move does so before a single file is copied.
    const std::string unwritable = "无法写入目标目录：" + target.string();
    fs::create_directories(target, error);
    if (error || !fs::is_directory(target, error))
        fail(unwritable, "storage");
    if (!writeFileAtomic(target / ".savrin-write-check", "ok"))
        fail(unwritable, "storage");
    fs::remove(target / ".savrin-write-check", error);
    std::vector<fs::path> entries;
    if (fs::is_directory(m_downloads, error)) {
        for (const fs::directory_entry &entry : fs::directory_iterator(m_downloads, error)) {
            // Refusing names that already exist also protects `undo`, which may then delete each
            // destination without touching content that was there before.
            if (fs::exists(target / entry.path().filename(), error))
                fail("目标目录中已有同名内容：" + entry.path().filename().string(), "storage");
            entries.push_back(entry.path());
        }
    }

    std::vector<fs::path> copied;
    const auto undo = [&] {
        for (const fs::path &path : copied)
            fs::remove_all(path, error);
    };
    for (const fs::path &entry : entries) {
        const fs::path destination = target / entry.filename();
        std::error_code copyError;
        fs::copy(entry, destination, fs::copy_options::recursive, copyError);
        // Noted before the error is checked, so a partly copied entry is removed as well.
        copied.push_back(destination);
        if (copyError) {
            undo();
            fail("迁移失败：" + copyError.message(), "storage");
        }
    }
    // The new place is saved before the old content is deleted. If saving fails, the copies go and
    // the old folder stays in use.
    if (!writeFileAtomic(m_folder / "storage.json", Json{{"directory", target.string()}}.dump(2))) {
        undo();
        fail("无法保存下载目录位置", "storage");
    }
    // Only once the new place is kept do the old copies go.
    for (const fs::path &entry : entries)
        fs::remove_all(entry, error);
    m_downloads = target;
    return {{"directory", m_downloads.string()}};
}

} // namespace demo
