/*
 * Converts the merge queue between its saved JSON record and a list of jobs, and makes ids for new
 * jobs. Reading is all or nothing: `read` checks the record as a whole, `MergeQueueJob::fromJson`
 * checks each job, and the first breach throws instead of skipping the entry. `write` goes the
 * other way through `toJson` and refuses a text above the size that `read` accepts. No state is
 * kept between calls, so the caller holds the list and passes it in.
 */
#include "media/merge_queue.h"

#include "core/failures.h"

#include <QSet>

#include <algorithm>
#include <limits>

namespace {

const QString kInvalid = QStringLiteral("合并队列记录无效");
const QString kTooLarge = QStringLiteral("合并队列过大，原记录已保留");
const QString kUnreadable = QStringLiteral("合并队列无法读取，原记录已保留");
const QString kRepeatedId = QStringLiteral("合并队列编号重复，原记录已保留");
const QString kFull = QStringLiteral("合并队列记录已满，请先清理已结束的任务");
constexpr qsizetype kMaxIdLength = 100;
constexpr qsizetype kMaxOwnerLength = 64;
// Joining needs two episodes, the same minimum that `MergePlan::create` demands.
constexpr qsizetype kMinEpisodes = 2;
constexpr qsizetype kMaxEpisodes = 10'000;
constexpr qint64 kMaxEpisodeNumber = 100'000;

// The rules checked directly in `fromJson` and its helpers end here with one shared text, so the
// message does not tell which field broke them.
[[noreturn]] void invalid()
{
    throw FormatError(kInvalid);
}

// ^[a-zA-Z0-9_-]{1,max}$, without a pattern engine: ids are checked by the thousand.
bool plainName(const QString &text, qsizetype max)
{
    if (text.isEmpty() || text.size() > max)
        return false;
    // Explicit ASCII ranges, because QChar's own letter and digit tests would admit other scripts.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
               || u == u'-';
    });
}

// The result refers into `object`, which must outlive it. A key holding null counts as present and
// is left to the caller's type check.
const Json &member(const Json &object, std::string_view key)
{
    const Json *value = json::find(object, key);
    if (!value)
        invalid();
    return *value;
}

// An empty string passes; callers that need content must check for it themselves.
QString textMember(const Json &object, std::string_view key)
{
    const Json &value = member(object, key);
    if (!value.is_string())
        invalid();
    return json::toQString(value.get_ref<const std::string &>());
}

// An unlisted state makes `fromJson` fail and with it the reading of the whole queue. A new state
// therefore has to be added here, and to `label` and possibly `active` in the header.
bool knownState(const QString &state)
{
    static const QSet<QString> states{QStringLiteral("queued"), QStringLiteral("running"), QStringLiteral("cleanup"),
                                      QStringLiteral("paused"), QStringLiteral("failed"), QStringLiteral("completed"),
                                      QStringLiteral("cancelled")};
    return states.contains(state);
}

} // namespace

// Only "error" and "cleanup" may be missing; the other keys read here are required.
MergeQueueJob MergeQueueJob::fromJson(const Json &object)
{
    if (!object.is_object())
        invalid();
    MergeQueueJob job;
    job.id = textMember(object, "id");
    job.owner = textMember(object, "owner");
    job.state = textMember(object, "state");
    if (!plainName(job.id, kMaxIdLength) || !plainName(job.owner, kMaxOwnerLength) || !knownState(job.state))
        invalid();

    // Missing and null both mean no error text, but a value of another type is a breach.
    const Json *error = json::find(object, "error");
    if (error && !error->is_null()) {
        if (!error->is_string())
            invalid();
        job.error = json::toQString(error->get_ref<const std::string &>());
    }
    const Json *cleanup = json::find(object, "cleanup");
    // Deliberately lenient: anything except a JSON true, even 1 or "true", reads as false, so a
    // malformed flag leaves the source episodes in place.
    job.cleanup = cleanup && cleanup->is_boolean() && cleanup->get<bool>();

    const Json &drama = member(object, "drama");
    if (!drama.is_object())
        invalid();
    job.drama = Drama::fromJson(drama);

    const Json &created = member(object, "created");
    if (!created.is_string())
        invalid();
    const std::optional<DateTime> time = DateTime::parse(created.get_ref<const std::string &>());
    if (!time)
        invalid();
    job.created = time->toLocal();

    const Json &jobIds = member(object, "jobIds");
    // The two arrays are parallel, with entry i of each describing the same episode.
    const Json &episodes = member(object, "episodes");
    if (!jobIds.is_array() || !episodes.is_array() || jobIds.size() != episodes.size())
        invalid();
    const auto count = qsizetype(jobIds.size());
    // Bounding the count first also bounds the reservations and the loop below.
    if (count < kMinEpisodes || count > kMaxEpisodes)
        invalid();
    QSet<QString> seen;
    seen.reserve(count);
    job.jobIds.reserve(count);
    job.episodes.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const Json &id = jobIds[std::size_t(i)];
        const Json &number = episodes[std::size_t(i)];
        if (!id.is_string() || !number.is_number_integer())
            invalid();
        QString text = json::toQString(id.get_ref<const std::string &>());
        const qint64 episode = number.get<qint64>();
        // Numbers must rise by exactly one: 5, 6, 7 is accepted, while 5, 7 and 5, 5 are refused.
        // The `i > 0` test guards `back()` on the empty list, and the range check on earlier
        // entries keeps the addition from overflowing.
        if (!plainName(text, kMaxIdLength) || seen.contains(text) || episode < 1 || episode > kMaxEpisodeNumber
            || (i > 0 && episode != job.episodes.back() + 1))
            invalid();
        seen.insert(text);
        job.jobIds << std::move(text);
        job.episodes << episode;
    }

    const Json &versions = member(object, "versions");
    if (!versions.is_object())
        invalid();
    for (auto it = versions.begin(); it != versions.end(); ++it) {
        if (!it.value().is_string())
            invalid();
        job.versions.insert(json::toQString(it.key()), json::toQString(it.value().get_ref<const std::string &>()));
    }
    // Each listed episode needs a version. Keys for other ids are allowed and kept, and `toJson`
    // writes them after the listed ones.
    for (const QString &id : std::as_const(job.jobIds)) {
        if (!job.versions.contains(id))
            invalid();
    }
    return job;
}

Json MergeQueueJob::toJson() const
{
    Json ids = Json::array();
    Json numbers = Json::array();
    Json versionMap = Json::object();
    for (qsizetype i = 0; i < jobIds.size(); ++i) {
        ids.push_back(json::toStd(jobIds.at(i)));
        // Guards the index if `episodes` is the shorter list; the 0 written then is below the
        // lowest number `fromJson` accepts.
        numbers.push_back(i < episodes.size() ? episodes.at(i) : 0);
        const auto version = versions.constFind(jobIds.at(i));
        if (version != versions.cend())
            versionMap[json::toStd(jobIds.at(i))] = json::toStd(*version);
    }
    const QSet<QString> listed(jobIds.cbegin(), jobIds.cend());
    QStringList others;
    for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
        if (!listed.contains(it.key()))
            others << it.key();
    }
    // QHash order can vary between runs, so sorting the leftover keys makes equal jobs produce
    // equal output.
    others.sort();
    for (const QString &key : std::as_const(others))
        versionMap[json::toStd(key)] = json::toStd(versions.value(key));

    Json object = Json::object();
    object["id"] = json::toStd(id);
    object["owner"] = json::toStd(owner);
    object["drama"] = drama.toJson();
    object["jobIds"] = std::move(ids);
    object["episodes"] = std::move(numbers);
    object["versions"] = std::move(versionMap);
    object["created"] = created.toLocal().toIsoString();
    object["state"] = json::toStd(state);
    object["error"] = json::toStd(error);
    object["cleanup"] = cleanup;
    return object;
}

namespace MergeQueueRecord {

QList<MergeQueueJob> read(QByteArrayView bytes)
{
    // Checked before parsing, so an oversized record costs no parsing work.
    if (bytes.size() > kMaxBytes)
        throw FormatError(kTooLarge);
    const Json record = json::tryParse(std::string_view(bytes.data(), std::size_t(bytes.size())));
    // A record that is not an object leaves both pointers null, and the condition below then
    // covers that case too.
    const Json *schema = record.is_object() ? json::find(record, "schema") : nullptr;
    const Json *jobs = record.is_object() ? json::find(record, "jobs") : nullptr;
    if (!schema || !schema->is_number_integer() || schema->get<qint64>() != 1 || !jobs || !jobs->is_array()
        || qsizetype(jobs->size()) > kMaxJobs)
        throw FormatError(kUnreadable);
    QList<MergeQueueJob> read;
    read.reserve(qsizetype(jobs->size()));
    QSet<QString> ids;
    for (const Json &element : *jobs) {
        MergeQueueJob job = MergeQueueJob::fromJson(element);
        if (ids.contains(job.id))
            throw FormatError(kRepeatedId);
        // The id has to be stored before the next line moves the job away.
        ids.insert(job.id);
        read << std::move(job);
    }
    return read;
}

// Only the byte size is checked here. The caller must keep to `kMaxJobs` and to unique ids,
// because `read` refuses a record that breaks either.
QByteArray write(const QList<MergeQueueJob> &jobs)
{
    Json list = Json::array();
    for (const MergeQueueJob &job : jobs)
        list.push_back(job.toJson());
    Json record = Json::object();
    record["schema"] = 1;
    record["jobs"] = std::move(list);
    const std::string text = json::dump(record);
    // The bound is inclusive on both sides: a text of exactly `kMaxBytes` is written and can be
    // read back.
    if (qsizetype(text.size()) > kMaxBytes)
        throw FormatError(kFull);
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Example: with ids "q1000-0" and "q1005-1" and a clock of 1003, the first is older and changes
// nothing, the second raises the stamp to 1006, and a count of 2 gives "q1006-0" and "q1006-1".
// The suffix keeps ids within one batch apart.
QStringList newIds(const QList<MergeQueueJob> &jobs, qint64 nowMicros, int count)
{
    qint64 stamp = nowMicros;
    for (const MergeQueueJob &job : jobs) {
        // "q<digits>-<n>"; an id of another form (the reader admits any plain name) sets no stamp.
        const qsizetype dash = job.id.indexOf(u'-');
        // A dash below index 2 means there is none, or no digit between it and the "q", as in
        // "q-1".
        if (!job.id.startsWith(u'q') || dash < 2)
            continue;
        bool number = false;
        const qint64 used = job.id.mid(1, dash - 1).toLongLong(&number);
        // Excluding the largest qint64 keeps `used + 1` from overflowing.
        if (number && used >= stamp && used < std::numeric_limits<qint64>::max())
            stamp = used + 1;
    }
    QStringList ids;
    ids.reserve(count);
    for (int i = 0; i < count; ++i)
        ids << QStringLiteral("q%1-%2").arg(stamp).arg(i);
    return ids;
}

} // namespace MergeQueueRecord
