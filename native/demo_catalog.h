#pragma once

#include "demo_server.h"
#include "demo_util.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

inline constexpr const char *kSource = "hongguo";
inline constexpr int kPageSize = 20;

enum class DramaKind { Real, Comic, Ai };

// How an episode's stream is made; every drama not named otherwise plays one of the shared pool clips. The long
// drama's episodes all play one tiny clip, so that a thousand of them download in moments. A mixed drama's
// episodes differ as real downloads do: mostly the upright clip, every fourth the wide one, the third without sound.
enum class MediaKind { Pool, Aes, Cenc, Mp4, Tiny, Mixed };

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
    std::vector<int> repeated; // numbers whose chapter the detail lists a second time, after the others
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

// One job of the source: what it does, when it ran and what it left.
struct SourceJob {
    std::string operation;
    std::string sample;
    std::int64_t startedAt = 0;
    std::int64_t finishedAt = 0;
    int total = 0;
    std::int64_t stepMs = 500;
    int added = 0;
    bool cancelled = false;
    std::string stage;
};

// Where a recommendation feed stands: its round (a forced read starts the next) and its batch.
struct RecommendationCursor {
    int round = 0;
    int position = 0;
};

// The source's library as its jobs left it (the updates applied, the extra pages, the filled records), the pages
// served per category, the last job and health check, all kept in "library.json", and where each recommendation
// feed stands. A job takes effect at the first look after its last step. Safe on any thread.
class DemoLibrary
{
public:
    // How long ago a category was served, for "cached".
    struct Served {
        int pages = 0;
        std::int64_t at = 0;
    };

    // The health check names the host it reached: the stream server.
    explicit DemoLibrary(const DemoServer &server) : m_server(server) {}

    // The steps of a job of `operation`; 0 for an operation the source has no job for.
    [[nodiscard]] static int jobSteps(const std::string &operation);

    // Reads "library.json" in `folder` (writing it when it holds no update time yet) and builds the catalogue
    // with a base list of `size` dramas.
    void load(const fs::path &folder, int size);
    // Builds the catalogue again when the base list's size changed.
    void resize(int size);

    [[nodiscard]] std::shared_ptr<const Catalogue> catalogue(std::int64_t now);
    // The source's status, before the test's overrides.
    [[nodiscard]] Json status(std::int64_t now);
    // Starts a job of `steps` steps of `stepMs` (on the newest drama when `sample` is empty); fails while one
    // runs. Answers the status.
    Json startJob(const std::string &operation, const std::string &sample, int steps, std::int64_t stepMs,
                  std::int64_t now);
    // Stops a running job. Answers the status.
    Json cancelJob(std::int64_t now);

    // A page of `category` was asked for; a `delivered` page further than any before is kept.
    void noteServed(const std::string &category, int page, bool delivered, std::int64_t now);
    [[nodiscard]] Served served(const std::string &category) const;

    // The feed's next place: a new round when forced, the next batch for "more", else the round's first.
    RecommendationCursor moveRecommendations(const std::string &category, bool force, bool more);
    [[nodiscard]] RecommendationCursor recommendations(const std::string &category) const;

private:
    void settleLocked(std::int64_t now);
    void rebuildLocked();
    void saveLocked();
    void loadLocked();
    [[nodiscard]] Json statusLocked(std::int64_t now) const;

    const DemoServer &m_server;
    mutable std::mutex m_mutex; // everything below
    fs::path m_folder;
    std::shared_ptr<const Catalogue> m_catalogue;
    Catalogue::Options m_options;
    std::int64_t m_updatedAt = 0;
    std::map<std::string, int> m_servedPages;
    std::map<std::string, std::int64_t> m_servedAt;
    std::optional<SourceJob> m_job;
    Json m_health;
    std::map<std::string, RecommendationCursor> m_recommendations;
};

} // namespace demo
