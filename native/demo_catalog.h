#pragma once

#include "demo_util.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

inline constexpr const char *kSource = "hongguo";
inline constexpr int kPageSize = 20;

enum class DramaKind { Real, Comic, Ai };

// How an episode's stream is made; every drama not named otherwise plays one of the shared pool clips.
enum class MediaKind { Pool, Aes, Cenc, Mp4 };

struct Category {
    std::string id;
    std::string name;
    DramaKind kind;
};

struct DemoDrama {
    std::string sourceId;
    std::string title;
    DramaKind kind = DramaKind::Real;
    std::string categoryId;  // "" when the drama has none
    int episodes = 0;        // announced
    int available = 0;       // chapters that exist now
    int freeEpisodes = 0;    // episodes after this one are VIP
    int chapterShape = 0;
    int heatRank = 0;        // what the boards order by
    MediaKind media = MediaKind::Pool;
    int pool = 0;
    int poster = -1;         // -1: no cover at all
    bool heicCover = false;
    bool brokenFirstRoute = false;
    bool announcedOnly = false; // listed with its episode count, but "detail" gives no chapters yet
    bool onlineDateMissing = false;
    std::string onlineDate;  // what the metadata supplement gives when the listing had none
    Json brief;              // the catalogue record, with the gaps a real listing has
    Json full;               // the detail record

    [[nodiscard]] std::string id() const { return std::string(kSource) + ":" + sourceId; }
};

// The library after `updates` update jobs and `pages` extra pages: deterministic, immutable, shared by readers.
class Catalogue
{
public:
    struct Options {
        int updates = 0;
        int extraPages = 0;
        bool metadataFilled = false;
        // Dramas of the base list; those past the built-in 150 are made the same way and listed after them.
        int size = 150;
    };

    static std::shared_ptr<const Catalogue> build(const Options &options);
    static const std::vector<Category> &categories();
    // How many update jobs still add a drama.
    static int reserveSize();

    [[nodiscard]] const Options &options() const { return m_options; }
    // Newest first.
    [[nodiscard]] const std::vector<DemoDrama> &dramas() const { return m_dramas; }
    [[nodiscard]] const DemoDrama *find(std::string_view sourceId) const;
    // Finds the drama a request names by "id" ("hongguo:" + sourceId) or "sourceId"; fails when unknown.
    [[nodiscard]] const DemoDrama &resolve(const Json &drama) const;

    // Dramas of a category ("" for all) whose title, tags or description contain `query` ("" for all).
    [[nodiscard]] std::vector<const DemoDrama *> select(std::string_view categoryId, std::string_view query) const;
    [[nodiscard]] std::vector<const DemoDrama *> ofKind(DramaKind kind) const;
    // Board members ordered by heat; empty for an unknown board.
    [[nodiscard]] std::vector<const DemoDrama *> board(std::string_view boardId) const;

    [[nodiscard]] Json chapters(const DemoDrama &drama) const;
    [[nodiscard]] Json chapter(const DemoDrama &drama, int number) const;
    [[nodiscard]] int unknownVip() const;
    [[nodiscard]] int pages() const;
    [[nodiscard]] bool hasMorePages() const;

private:
    Options m_options;
    std::vector<DemoDrama> m_dramas;
};

} // namespace demo
