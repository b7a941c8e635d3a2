/*
 * Turns every user's stored values into one JSON backup, and such a backup into stored values
 * again. writeBackup builds the libraries in parallel, assembles the document and runs the reader
 * over its own output. readBackup checks the header, the users and then the libraries, again in
 * parallel; most parts are checked by reading them into their model types and dropping the result,
 * while the JSON itself is kept. backupRecord turns that JSON into store keys and uses required
 * members without checking them, so it must be given a document that readBackup accepted.
 */
#include "store/backup_document.h"

#include "core/failures.h"
#include "data/lan/lan_sync_models.h"
#include "store/store_keys.h"
#include "store/stored_library.h"
#include "store/stored_settings.h"
#include "store/stored_values.h"

#include <QHash>
#include <QSet>
#include <QtConcurrent>

#include <algorithm>
#include <exception>

namespace {

// A JSON value of the wrong kind: the reader's own error, with no message of the application's.
[[noreturn]] void wrongKind()
{
    throw FormatError(json::defaultFormatMessage());
}

const LanJson &emptyObject()
{
    // A lasting instance, because optional() hands its fallback on by reference and callers go on
    // using it after the call.
    static const LanJson value{LanJson::Object{}};
    return value;
}

const LanJson &emptyList()
{
    static const LanJson value{LanJson::List{}};
    return value;
}

// A member that must be present and of one kind.
const LanJson &required(const LanJson &object, QStringView key, LanJson::Type type)
{
    const LanJson *value = object.find(key);
    if (value == nullptr || value->type() != type)
        wrongKind();
    return *value;
}

// A member of one kind, or `fallback` when absent.
const LanJson &optional(const LanJson &object, QStringView key, LanJson::Type type, const LanJson &fallback)
{
    const LanJson *value = object.find(key);
    // Only absence gives the fallback. A member that is present but null has the wrong kind and is
    // refused, unlike a null "followSync", which counts as missing.
    if (value == nullptr)
        return fallback;
    if (value->type() != type)
        wrongKind();
    return *value;
}

// Every item an object, read by `read`.
template<typename Read>
void readObjects(const LanJson::List &items, Read read)
{
    for (const LanJson &item : items) {
        if (!item.isObject())
            wrongKind();
        read(item.toJson());
    }
}

QSet<QString> favoriteIdsOf(const LanJson &library)
{
    // The ids come from reading each entry as a drama, as in validateLibrary, so both places
    // compare follow records with the same set.
    QSet<QString> ids;
    for (const LanJson &favorite : required(library, u"favorites", LanJson::Type::List).list()) {
        if (!favorite.isObject())
            wrongKind();
        ids.insert(Drama::fromJson(favorite.toJson()).id);
    }
    return ids;
}

// The "followSync" member of a user's library in a backup: {"followSync": records} or {} without a document.
LanJson::Object followSyncOf(const SnapshotValues &values, const QString &profileId)
{
    const std::optional<QByteArray> stored = storedUtf8(values, profileKey(store_keys::kLanRecords, profileId));
    // The member is left out instead of written as an empty list. Beside favorites a and b, an
    // empty list would fail the comparison in readFollowSync, whereas a missing one skips it.
    if (!stored)
        return {};
    const LanDocument document = LanDocument::fromText(*stored);
    LanJson::List records;
    records.reserve(size_t(document.records().size()));
    for (const auto &[id, record] : document.records())
        records.push_back(record.toJson());
    return {{QStringLiteral("followSync"), LanJson(std::move(records))}};
}

// The records of a backup library's "followSync" by drama id; none when it has none.
std::optional<LanRecords> readFollowSync(const LanJson &library, const QSet<QString> &favoriteIds)
{
    const LanJson *sync = library.find(u"followSync");
    if (sync == nullptr || sync->isNull())
        return std::nullopt;
    // The count is checked before space is reserved or a record is read, so an oversized list
    // costs neither.
    if (!sync->isList() || qsizetype(sync->list().size()) > kLanMaxRecords)
        throw FormatError(QStringLiteral("备份同步记录数量无效"));
    LanRecords records;
    records.reserve(qsizetype(sync->list().size()));
    QSet<QString> followed;
    for (const LanJson &item : sync->list()) {
        LanRecord record = LanRecord::fromJson(item);
        const QString id = record.id();
        // Looked up before inserting, so that two records for one drama are reported instead of
        // silently becoming one.
        if (records.contains(id))
            throw FormatError(QStringLiteral("备份同步记录重复"));
        if (record.followed())
            followed.insert(id);
        records.insert(id, std::move(record));
    }
    // Records of dramas no longer followed are allowed and take no part here. With a followed and
    // b not, favorites of a alone match, while favorites of a and b are refused, as are empty
    // ones.
    if (followed != favoriteIds)
        throw FormatError(QStringLiteral("备份同步记录与追剧列表不一致"));
    return records;
}

// Checks one user's library and throws at the first fault. It runs on a pool thread beside the
// checks of other users, so it must only read the shared document.
void validateLibrary(const LanJson &library)
{
    const LanJson::List &history = required(library, u"history", LanJson::Type::List).list();
    const LanJson::List &favorites = required(library, u"favorites", LanJson::Type::List).list();
    const LanJson::Object &media = optional(library, u"mediaHistory", LanJson::Type::Object, emptyObject()).object();
    // These counts are checked before any entry is decoded, so an overlong list is refused without
    // the work of reading it.
    if (qsizetype(media.size()) > kMaxMediaHistory || qsizetype(history.size()) > kMaxHistory
        || qsizetype(favorites.size()) > kMaxFavorites)
        throw FormatError(QStringLiteral("备份记录过多"));
    // The store keeps a resume point only when it fits the LAN record that mirrors it (storableWatch); a backup
    // this application wrote never holds another, so one that does is refused whole rather than restored short.
    // The store keeps one entry per drama as well, so a drama twice is refused the same way.
    QSet<QString> watchedIds;
    readObjects(history, [&](const Json &entry) {
        const std::optional<WatchEntry> kept = storableWatch(WatchEntry::fromJson(entry));
        if (!kept)
            throw FormatError(QStringLiteral("备份观看记录无效"));
        if (watchedIds.contains(kept->drama.id))
            throw FormatError(QStringLiteral("备份观看记录重复"));
        watchedIds.insert(kept->drama.id);
    });
    // A single entry that does not read refuses the whole backup here, which is why mediaHistoryOf
    // drops such entries on export.
    for (const LanJson::Member &entry : media) {
        if (!entry.second.isObject())
            wrongKind();
        (void)WatchEntry::fromJson(entry.second.toJson());
    }
    // Gathered for two later checks: the followed records must equal this set, and each follow
    // state must belong to a member of it.
    QSet<QString> favoriteIds;
    readObjects(favorites, [&](const Json &favorite) {
        const QString id = Drama::fromJson(favorite).id;
        if (favoriteIds.contains(id))
            throw FormatError(QStringLiteral("备份追剧列表重复"));
        favoriteIds.insert(id);
    });
    const LanJson::Object &states = optional(library, u"followStates", LanJson::Type::Object, emptyObject()).object();
    const LanJson::List &candidates =
        optional(library, u"seriesCandidates", LanJson::Type::List, emptyList()).list();

    (void)readFollowSync(library, favoriteIds);

    if (qsizetype(states.size()) > kMaxFavorites)
        throw FormatError(QStringLiteral("备份追剧状态无效"));
    // A state needs its favorite, but a favorite may go without a state: favorites a and b with a
    // state for a alone pass, while a state for c is refused.
    for (const LanJson::Member &state : states) {
        if (!favoriteIds.contains(state.first))
            throw FormatError(QStringLiteral("备份追剧状态无效"));
        if (!state.second.isObject())
            wrongKind();
        (void)FollowState::fromJson(state.second.toJson());
    }
    if (qsizetype(candidates.size()) > kMaxSeriesCandidates)
        throw FormatError(QStringLiteral("备份系列候选过多"));
    readObjects(candidates, [](const Json &candidate) { (void)Drama::fromJson(candidate); });

    const LanJson *hideVip = library.find(u"hideVip");
    const LanJson *source = library.find(u"source");
    // Both members must be present, unlike the preferences below, because backupRecord reads them
    // with no fallback.
    if (hideVip == nullptr || !hideVip->isBool() || source == nullptr || !source->isString())
        throw FormatError(QStringLiteral("备份设置无效"));
    (void)PlaybackPreferences::fromJson(
        optional(library, u"playback", LanJson::Type::Object, emptyObject()).toJson());
    (void)DownloadPreferences::fromJson(
        optional(library, u"downloadPreferences", LanJson::Type::Object, emptyObject()).toJson());
    (void)CatalogView::fromJson(optional(library, u"catalogView", LanJson::Type::Object, emptyObject()).toJson());
    const LanJson::List &searches = optional(library, u"recentSearches", LanJson::Type::List, emptyList()).list();
    const bool searchesValid = qsizetype(searches.size()) <= kMaxRecentSearches
                               && std::all_of(searches.begin(), searches.end(), [](const LanJson &search) {
                                      // Length is counted in code points, not in the UTF-16 units
                                      // of QString, so an emoji stored as a surrogate pair counts
                                      // once. libraryOf measures in the same way, so what it keeps
                                      // passes here.
                                      return search.isString() && search.string().toUcs4().size() <= kMaxSearchCodePoints;
                                  });
    if (!searchesValid)
        throw FormatError(QStringLiteral("备份搜索记录无效"));
}

// Waits for every one before it raises the first failure in their order: none may outlive what it reads.
template<typename T>
void finishAll(QList<QFuture<T>> &futures)
{
    std::exception_ptr first;
    for (QFuture<T> &future : futures) {
        try {
            future.waitForFinished();
        } catch (...) {
            // The list is in user order, not in order of completion: if the second and third users
            // both fail, the second one's error is raised even when the third failed sooner.
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

// Members of an object by key, looked up once each.
QHash<QString, const LanJson *> indexOf(const LanJson::Object &object)
{
    // The pointers lead into the given object, so the index may be used only while that object
    // lives unchanged.
    QHash<QString, const LanJson *> index;
    index.reserve(qsizetype(object.size()));
    for (const LanJson::Member &member : object) {
        // A repeated key has already kept its last value.
        index.insert(member.first, &member.second);
    }
    return index;
}

LanJson fromJsonText(const std::optional<QByteArray> &text, std::string_view fallback)
{
    const std::optional<Json> value = decodeStored(text, fallback);
    return value ? LanJson::fromJson(*value) : LanJson();
}

// The media history as its reader sees it: entries that do not read are left out, as they would read as none.
LanJson mediaHistoryOf(const std::optional<QByteArray> &text)
{
    const LanJson stored = fromJsonText(text, "{}");
    LanJson::Object kept;
    // Stored text that does not give an object counts as an empty history, so it cannot stop the
    // export.
    if (!stored.isObject())
        return LanJson(std::move(kept));
    for (const LanJson::Member &entry : stored.object()) {
        if (!entry.second.isObject())
            continue;
        // The read is only a trial: the entry is kept as stored, not as the model would write it.
        // Only a Failure marks it as unreadable; other exceptions travel on through the future to
        // writeBackup.
        try {
            (void)WatchEntry::fromJson(entry.second.toJson());
            kept.push_back(entry);
        } catch (const Failure &) {
        }
    }
    return LanJson(std::move(kept));
}

// One user's library object, as the store reads that user's values.
LanJson libraryOf(const SnapshotValues &values, const QString &id)
{
    const auto text = [&](const QString &name) {
        return storedUtf8(values, profileKey(name, id));
    };
    // These parts pass through their models and back, so the backup carries the form the models
    // write and not the stored text. The media history is the exception, as its entries are
    // copied.
    const StoreLibrary library = readLibrary(values, id);
    LanJson::Object object = followSyncOf(values, id);

    LanJson::List history;
    // The drama id used as key is dropped, since the reader takes it from the drama inside each
    // entry.
    for (const auto &[dramaId, entry] : library.history)
        history.push_back(LanJson::fromJson(entry.toJson()));
    LanJson::List favorites;
    for (const auto &[dramaId, drama] : library.favorites)
        favorites.push_back(LanJson::fromJson(drama.toJson()));
    // States stay keyed by drama id, because validateLibrary matches that key against the
    // favorites.
    LanJson::Object states;
    for (const auto &[dramaId, state] : library.followStates)
        states.emplace_back(dramaId, LanJson::fromJson(state.toJson()));
    LanJson::List candidates;
    for (const auto &[dramaId, drama] : library.seriesCandidates)
        candidates.push_back(LanJson::fromJson(drama.toJson()));
    const PreferenceValue *hideVip = values.find(profileKey(store_keys::kHideVip, id));
    const std::optional<QByteArray> source = text(store_keys::kSource);
    LanJson::List searches;
    for (const QString &search : readRecentSearches(text(store_keys::kRecentSearches))) {
        // Longer ones were never remembered here; such a leftover would refuse the whole backup.
        if (search.toUcs4().size() <= kMaxSearchCodePoints)
            searches.push_back(LanJson(search));
    }

    object.emplace_back(QStringLiteral("history"), LanJson(std::move(history)));
    object.emplace_back(QStringLiteral("favorites"), LanJson(std::move(favorites)));
    object.emplace_back(QStringLiteral("followStates"), LanJson(std::move(states)));
    object.emplace_back(QStringLiteral("seriesCandidates"), LanJson(std::move(candidates)));
    object.emplace_back(QStringLiteral("mediaHistory"), mediaHistoryOf(text(store_keys::kMediaHistory)));
    // Written even when nothing is stored, as an empty string, because the reader refuses a
    // library without this member.
    object.emplace_back(QStringLiteral("source"), LanJson(source ? QString::fromUtf8(*source) : QString()));
    // Hidden unless a stored boolean says otherwise: a missing value or one of another type gives
    // true, and only a stored false gives false.
    const bool hidden = hideVip == nullptr || !hideVip->isBool() || hideVip->boolValue();
    object.emplace_back(QStringLiteral("hideVip"), LanJson(hidden));
    object.emplace_back(QStringLiteral("playback"),
                        LanJson::fromJson(readPlaybackPreferences(text(store_keys::kPlayback)).toJson()));
    object.emplace_back(
        QStringLiteral("downloadPreferences"),
        LanJson::fromJson(readDownloadPreferences(text(store_keys::kDownloadPreferences)).toJson()));
    object.emplace_back(QStringLiteral("catalogView"),
                        LanJson::fromJson(readCatalogView(text(store_keys::kCatalogView)).toJson()));
    object.emplace_back(QStringLiteral("recentSearches"), LanJson(std::move(searches)));
    return LanJson(std::move(object));
}

PreferenceValue jsonValue(const LanJson &value)
{
    // The data layer's JSON: a lone surrogate from a foreign backup becomes U+FFFD.
    return PreferenceValue::fromUtf8(QByteArray::fromStdString(json::dump(value.toJson())));
}

} // namespace

QList<LocalProfile> backupProfiles(const LanJson &backup)
{
    // A missing list is passed on as a JSON null, so readProfiles alone decides how a backup
    // without users is treated.
    const LanJson *profiles = backup.find(u"profiles");
    return readProfiles(profiles != nullptr ? profiles->toJson() : Json());
}

ReadBackup readBackup(QByteArrayView text)
{
    // Checked before parsing, so an oversized file is never decoded. A text of exactly 8 MiB,
    // 8388608 bytes, is accepted, and one byte more is refused.
    if (text.size() > kMaxBackupBytes)
        throw FormatError(QStringLiteral("备份文件过大"));
    LanJson backup = LanJson::parse(text, json::defaultFormatMessage());
    if (!backup.isObject())
        wrongKind();
    const LanJson *schema = backup.find(u"schema");
    const LanJson *app = backup.find(u"app");
    // Settled before the other members are looked at, so JSON from elsewhere is reported as an
    // unsupported format and not by some later fault.
    if (schema == nullptr || !schema->isNumber() || schema->number() != 1 || app == nullptr || !app->isString()
        || app->string() != kBackupApplication)
        throw FormatError(QStringLiteral("不支持的备份格式"));
    const QList<LocalProfile> profiles = backupProfiles(backup);
    // The theme may be absent, but one that is present must be known. The display mode is not
    // checked here, since backupRecord replaces an unusable one.
    if (const LanJson *theme = backup.find(u"themeMode")) {
        if (!theme->isString() || !themeModes().contains(theme->string()))
            throw FormatError(QStringLiteral("备份主题设置无效"));
    }
    // Absence is allowed, as backupRecord then derives the value from the administrator; a null is
    // refused.
    if (const LanJson *forceLogin = backup.find(u"forceLogin"); forceLogin != nullptr && !forceLogin->isBool())
        throw FormatError(QStringLiteral("备份登录设置无效"));
    const QHash<QString, const LanJson *> libraries =
        indexOf(required(backup, u"libraries", LanJson::Type::Object).object());
    // Each user's library on a pool thread of its own; the first user's fault is the one reported.
    QList<QFuture<void>> validating;
    // The user list decides which libraries are looked at, so one stored under an id that is not
    // listed is neither checked nor restored.
    for (const LocalProfile &profile : profiles) {
        const LanJson *library = libraries.value(profile.id);
        // A missing library is reported from within the task, not here, so that its error takes
        // its turn in user order with the others.
        validating.append(QtConcurrent::run([library] {
            if (library == nullptr || !library->isObject())
                wrongKind();
            validateLibrary(*library);
        }));
    }
    // Has to come before the move below: the tasks hold pointers into the document, which must
    // stay in place until the last of them has ended.
    finishAll(validating);
    return ReadBackup(std::move(backup));
}

QByteArray writeBackup(const BackupSource &source)
{
    // Each user's library is read and written on a pool thread of its own.
    const SnapshotValues *values = &source.values;
    QList<QFuture<LanJson>> building;
    for (const LocalProfile &profile : source.profiles)
        building.append(QtConcurrent::run([values, id = profile.id] { return libraryOf(*values, id); }));
    // The tasks read the source through a pointer, so all of them must end before this function
    // returns or throws. A failure is raised here, before any of the document is put together.
    finishAll(building);
    LanJson::List profiles;
    LanJson::Object libraries;
    // Goes by index, so users and libraries keep the order of the source whichever task finished
    // first.
    for (qsizetype i = 0; i < source.profiles.size(); ++i) {
        const LocalProfile &profile = source.profiles.at(i);
        profiles.push_back(LanJson::fromJson(profile.toJson()));
        libraries.emplace_back(profile.id, building[i].result());
    }
    const LanJson backup(LanJson::Object{
        {QStringLiteral("schema"), LanJson(1)},
        {QStringLiteral("app"), LanJson(kBackupApplication)},
        {QStringLiteral("profiles"), LanJson(std::move(profiles))},
        {QStringLiteral("displayMode"), LanJson(source.displayMode)},
        {QStringLiteral("themeMode"), LanJson(source.themeMode)},
        {QStringLiteral("autoExport"), LanJson(source.autoExport)},
        {QStringLiteral("exportPosters"), LanJson(source.exportPosters)},
        {QStringLiteral("forceLogin"), LanJson(source.forceLogin)},
        {QStringLiteral("libraries"), LanJson(std::move(libraries))},
    });
    // The size is measured before the text is built, against the same limit the reader applies, so
    // an export that is too large fails with this message and not with the reader's.
    if (backup.compactSize() > kMaxBackupBytes)
        throw StateError(QStringLiteral("备份超过 8 MiB 保存上限，请先整理记录；尚未写出备份文件"));
    const QByteArray text = QByteArray::fromStdString(backup.compact());
    // An export always reads back.
    (void)readBackup(text);
    return text;
}


SnapshotValues backupRecord(const LanJson &backup, const QString &currentTheme)
{
    const QList<LocalProfile> profiles = backupProfiles(backup);
    // The list must hold an administrator, since the result is dereferenced below for the active
    // user and for the login default.
    const auto administrator = std::find_if(profiles.cbegin(), profiles.cend(),
                                            [](const LocalProfile &profile) { return profile.admin; });
    SnapshotValues values;
    values.insert(store_keys::kProfiles, PreferenceValue::fromUtf8(encodeProfiles(profiles)));
    // A backup does not say which user was active, so a restore starts with the administrator.
    values.insertText(store_keys::kActiveProfile, administrator->id);
    const LanJson *display = backup.find(u"displayMode");
    // An absent, mistyped or unknown mode becomes "auto" instead of failing the restore, because
    // readBackup lets it through.
    values.insertText(store_keys::kDisplayMode,
                      display != nullptr && display->isString() && displayModes().contains(display->string())
                          ? display->string()
                          : QStringLiteral("auto"));
    const LanJson *theme = backup.find(u"themeMode");
    // Used without a check, because readBackup has already refused a theme that is not a string or
    // not known.
    values.insertText(store_keys::kThemeMode, theme != nullptr ? theme->string() : currentTheme);
    // readBackup does not look at these flags, so a missing one or one that is not a boolean
    // counts as off here.
    const auto isTrue = [&](QStringView key) {
        const LanJson *value = backup.find(key);
        return value != nullptr && value->isBool() && value->boolean();
    };
    values.insertBool(store_keys::kAutoExport, isTrue(u"autoExport"));
    values.insertBool(store_keys::kExportPosters, isTrue(u"exportPosters"));
    const LanJson *forceLogin = backup.find(u"forceLogin");
    // A backup that lacks this member requires a login exactly when its administrator is
    // protected.
    values.insertBool(store_keys::kForceLogin,
                      forceLogin != nullptr ? forceLogin->boolean() : administrator->isProtected());

    const QHash<QString, const LanJson *> libraries = indexOf(backup.find(u"libraries")->object());
    for (const LocalProfile &profile : profiles) {
        // The pointer cannot be null, because readBackup refuses a backup in which a listed user
        // has no library.
        const LanJson &library = *libraries.value(profile.id);
        const auto put = [&](const QString &name, const LanJson &value) {
            values.insert(profileKey(name, profile.id), jsonValue(value));
        };
        // The follow list is read for its ids only when there are records to hold against it.
        const LanJson *sync = library.find(u"followSync");
        // A null counts as missing, just as in readFollowSync, and no record key is then written
        // for this user.
        const bool synced = sync != nullptr && !sync->isNull();
        if (const std::optional<LanRecords> records =
                synced ? readFollowSync(library, favoriteIdsOf(library)) : std::nullopt) {
            // Only the records travel: the restored document is a replica of its own.
            const LanDocument document(lanID(), 0, *records);
            values.insert(profileKey(store_keys::kLanRecords, profile.id),
                          PreferenceValue::fromUtf8(QByteArray::fromStdString(document.text())));
        }
        // The checked JSON is stored as it stands and not rebuilt from the models, so a member
        // they do not use reaches the store as well.
        put(store_keys::kHistory, *library.find(u"history"));
        put(store_keys::kFavorites, *library.find(u"favorites"));
        // Parts the backup leaves out are written as empty objects or lists, so these keys are set
        // for each user whatever the backup held.
        put(store_keys::kFollowStates, optional(library, u"followStates", LanJson::Type::Object, emptyObject()));
        put(store_keys::kSeriesCandidates, optional(library, u"seriesCandidates", LanJson::Type::List, emptyList()));
        put(store_keys::kMediaHistory, optional(library, u"mediaHistory", LanJson::Type::Object, emptyObject()));
        values.insertText(profileKey(store_keys::kSource, profile.id), library.find(u"source")->string());
        values.insertBool(profileKey(store_keys::kHideVip, profile.id), library.find(u"hideVip")->boolean());
        put(store_keys::kPlayback, optional(library, u"playback", LanJson::Type::Object, emptyObject()));
        put(store_keys::kDownloadPreferences,
            optional(library, u"downloadPreferences", LanJson::Type::Object, emptyObject()));
        put(store_keys::kCatalogView, optional(library, u"catalogView", LanJson::Type::Object, emptyObject()));
        put(store_keys::kRecentSearches, optional(library, u"recentSearches", LanJson::Type::List, emptyList()));
    }
    return values;
}

