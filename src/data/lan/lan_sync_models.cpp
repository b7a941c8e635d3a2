/*
 * Reads, checks, merges and writes the synchronised library. A document holds records by drama id,
 * a record holds three cells, and a cell holds one or more candidates, each a JSON value stamped
 * with a version of per-replica counters. Outside JSON comes in through the chain of fromJson
 * methods, which check limits at every level. Local changes come in through reconcile, which
 * stamps edits with the document's own counter, while LanRecord::merge joins two devices' records
 * and keeps concurrent values side by side. Candidates stay in canonical order, so equal content
 * gives equal hashes on both devices.
 */
#include "data/lan/lan_sync_models.h"

#include "core/failures.h"
#include "core/source_site.h"

#include <QUrl>
#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// Member names, made once.
const QString kMember = QStringLiteral("member");
const QString kStatus = QStringLiteral("status");
const QString kProgress = QStringLiteral("progress");
const QString kManual = QStringLiteral("manual");
const QString kDrama = QStringLiteral("drama");
const QString kKnown = QStringLiteral("known");
const QString kRead = QStringLiteral("read");
const QString kV = QStringLiteral("v");
const QString kValue = QStringLiteral("value");

FormatError formatError(const char16_t *message)
{
    return FormatError(QString::fromUtf16(message));
}

StateError stateError(const char16_t *message)
{
    return StateError(QString::fromUtf16(message));
}

// A StateError rather than a FormatError: each version can be valid alone while their union passes
// the limit.
[[noreturn]] void tooManyReplicas()
{
    throw stateError(u"同步设备数量已达上限");
}

bool isStatusName(const QString &name)
{
    return name == u"planned" || name == u"watching" || name == u"watched";
}

// QUrl lowercases the scheme, so an uppercase HTTPS passes as well. Strict mode makes a malformed
// text invalid instead of repairing it.
bool isWebUri(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == u"http" || scheme == u"https");
}

// Both ends are included. A null pointer and a double such as 12.0 fail like a number out of
// range, so a find() result can be passed in unchecked. The type test has to come before
// integer(), which throws for another type.
bool inRange(const LanJson *value, qint64 low, qint64 high)
{
    return value != nullptr && value->isInteger() && value->integer() >= low && value->integer() <= high;
}

// Replaces the value in place, keeping the member order, or appends the key when it is new. The
// argument must be an object, since object() throws otherwise.
LanJson withMember(const LanJson &object, const QString &key, LanJson value)
{
    LanJson::Object members = object.object();
    for (LanJson::Member &member : members) {
        if (member.first == key) {
            member.second = std::move(value);
            return LanJson(std::move(members));
        }
    }
    members.emplace_back(key, std::move(value));
    return LanJson(std::move(members));
}

// Applies the rules of one field, which LanCell::fromJson does not know. Every candidate is
// checked, not just the first, because a merge can drop or reorder candidates and so bring another
// one to the front.
void validateCell(const QString &field, const LanCell &cell)
{
    for (const LanValue &candidate : cell.candidates()) {
        const LanJson &value = candidate.value();
        if (field == kMember) {
            if (!value.isBool())
                throw formatError(u"追剧成员字段无效");
        } else if (field == kStatus) {
            if (!value.isObject())
                throw FormatError(lan::recordFormatMessage());
            const LanJson *status = value.find(kStatus);
            const LanJson *manual = value.find(kManual);
            // Two members with both names found leaves no room for an extra key. The manual mark
            // goes with "watched" alone: {"status":"watched","manual":true} passes, and the same
            // mark with "watching" fails.
            const bool valid = value.object().size() == 2 && status != nullptr && status->isString()
                && isStatusName(status->string()) && manual != nullptr && manual->isBool()
                && (!manual->boolean() || status->string() == u"watched");
            if (!valid)
                throw formatError(u"追剧状态无效");
        } else if (field == kProgress) {
            // Null is a valid progress: lanProgress writes it when there is no history entry, and
            // clearing progress writes it too.
            if (value.isNull())
                continue;
            if (!value.isObject())
                throw FormatError(lan::recordFormatMessage());
            if (!isLanProgress(value))
                throw formatError(u"续播进度无效");
        }
    }
}

// A high half directly followed by a low half is stepped over as one character. A high half at the
// end or before anything else, or a low half by itself, is lone.
bool hasLoneSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

// The drama read from `value` through the data layer's JSON, with each text that holds half a surrogate pair
// (a cut inside the pair, or a peer's text) put back as it was: that JSON turned the half into U+FFFD. Every
// text member of a checked drama is a text or absent, and the reader takes texts as they are.
Drama keepLoneHalves(const Drama &drama, const LanJson &value)
{
    Drama kept = drama;
    const auto keep = [&](const char16_t *key, QString &field) {
        const LanJson *text = value.find(QStringView(key));
        if (text != nullptr && text->isString() && hasLoneSurrogate(text->string()))
            field = text->string();
    };
    keep(u"id", kept.id);
    keep(u"source", kept.source);
    keep(u"sourceId", kept.sourceId);
    keep(u"title", kept.title);
    keep(u"description", kept.description);
    keep(u"cover", kept.cover);
    keep(u"category", kept.category);
    keep(u"heat", kept.heat);
    keep(u"views", kept.views);
    keep(u"onlineDate", kept.onlineDate);
    keep(u"releaseStatus", kept.releaseStatus);
    if (const LanJson *tags = value.find(u"tags"); tags != nullptr && tags->isList()) {
        const LanJson::List &list = tags->list();
        // Reading each tag with string() needs a list of texts only, which lanDrama has checked
        // before it calls this.
        if (std::any_of(list.begin(), list.end(), [](const LanJson &tag) { return hasLoneSurrogate(tag.string()); })) {
            QStringList texts;
            texts.reserve(qsizetype(list.size()));
            for (const LanJson &tag : list)
                texts.append(tag.string());
            kept.tags = std::move(texts);
        }
    }
    return kept;
}

// Drama.toJson as a LAN value, built without the detour through the data layer's JSON, which a document
// of 25,000 records would pay for on every read. A text cut inside a surrogate pair keeps its lone half here
// (the LAN writer escapes it), where the data layer's JSON could only hold U+FFFD.
LanJson lanDramaJson(const Drama &drama)
{
    // The object below picks these names by index, so a name inserted in the middle shifts the
    // numbers there.
    static const QString keys[] = {
        QStringLiteral("metadataSchema"), QStringLiteral("id"),          QStringLiteral("source"),
        QStringLiteral("sourceId"),       QStringLiteral("title"),       QStringLiteral("description"),
        QStringLiteral("cover"),          QStringLiteral("episodes"),    QStringLiteral("category"),
        QStringLiteral("vip"),            QStringLiteral("heat"),        QStringLiteral("views"),
        QStringLiteral("onlineDate"),     QStringLiteral("tags"),        QStringLiteral("releaseStatus"),
    };
    LanJson::List tags;
    tags.reserve(size_t(drama.tags.size()));
    for (const QString &tag : drama.tags)
        tags.emplace_back(tag);
    // Stays JSON null for an unknown state, which keeps it apart from a known "no".
    LanJson vip;
    if (drama.vip != Drama::Vip::Unknown)
        vip = LanJson(drama.vip == Drama::Vip::Yes);
    return LanJson(LanJson::Object{
        {keys[0], LanJson(1)},
        {keys[1], LanJson(drama.id)},
        {keys[2], LanJson(drama.source)},
        {keys[3], LanJson(drama.sourceId)},
        {keys[4], LanJson(drama.title)},
        {keys[5], LanJson(drama.description)},
        {keys[6], LanJson(drama.cover)},
        {keys[7], LanJson(drama.episodes)},
        {keys[8], LanJson(drama.category)},
        {keys[9], std::move(vip)},
        {keys[10], LanJson(drama.heat)},
        {keys[11], LanJson(drama.views)},
        {keys[12], LanJson(drama.onlineDate)},
        {keys[13], LanJson(std::move(tags))},
        {keys[14], LanJson(drama.releaseStatus)},
    });
}

// Copies of a QString share their buffer, so the pointer test settles most equal texts without
// reading them. The size is compared as well because two strings can start at one address and
// differ in length.
bool sameText(const QString &a, const QString &b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// Drama equality that looks at shared text before comparing it.
bool sameDrama(const Drama &a, const Drama &b)
{
    return a.episodes == b.episodes && a.vip == b.vip && sameText(a.id, b.id)
        && sameText(a.source, b.source) && sameText(a.sourceId, b.sourceId)
        && sameText(a.title, b.title) && sameText(a.description, b.description)
        && sameText(a.cover, b.cover) && sameText(a.category, b.category)
        && sameText(a.heat, b.heat) && sameText(a.views, b.views)
        && sameText(a.onlineDate, b.onlineDate) && sameText(a.releaseStatus, b.releaseStatus)
        && ((a.tags.constData() == b.tags.constData() && a.tags.size() == b.tags.size())
            || a.tags == b.tags);
}

// The follow facts a record carries: season notices alone change nothing in it.
bool sameFollowing(const FollowState &a, const FollowState &b)
{
    return a.status == b.status && a.manuallyWatched == b.manuallyWatched
        && a.knownEpisodes == b.knownEpisodes && a.readEpisodes == b.readEpisodes;
}

// An absent value counts as 0, so callers first make sure that one side is present. Otherwise an
// absent baseline would become 0, which a record writes differently from null.
qint64 largerRead(std::optional<qint64> a, std::optional<qint64> b)
{
    return std::max(a.value_or(0), b.value_or(0));
}

// Whether the record already is what rebuilding it from the favourite and its follow state makes before the
// progress step. A document read from its text knows no sources, and rebuilding every record of a large library
// costs more than writing it. The record's drama came out of the reader, which gives back what it was handed
// within the record limits, so an equal favourite inside those limits compacts to it.
bool carries(const LanRecord &record, const Drama &favorite, const FollowState &state)
{
    // These limits mirror the cuts in lanCompactDrama and have to change together with them. A
    // favourite beyond one of them would be cut there, so it needs the full rebuild.
    const bool compact = favorite.description.size() <= 4000 && favorite.title.size() <= 300
                         && favorite.cover.size() <= 2048 && favorite.tags.size() <= 32
                         && std::all_of(favorite.tags.cbegin(), favorite.tags.cend(),
                                        [](const QString &tag) { return tag.size() <= 100; });
    // Rebuilding takes the larger episode count, so the record keeps its own only if the state's
    // count is not above it.
    if (!compact || state.knownEpisodes > record.known() || !sameDrama(record.drama(), favorite))
        return false;
    const std::optional<qint64> read = record.read();
    // With a record baseline of 10, a state of 12 would raise it, while 8 or none leaves it at 10.
    // With no record baseline even a state of 0 changes the record, from null to 0.
    if (read ? state.readEpisodes.value_or(0) > *read : state.readEpisodes.has_value())
        return false;
    // Both sides are canonical text, so member order does not matter. The first candidate is the
    // one reconcile compares with too.
    return lanJSON(lanStatus(state)) == record.status().candidates().constFirst().valueText();
}

} // namespace

// Versions

LanVersion LanVersion::fromJson(const LanJson &value)
{
    if (!value.isObject())
        throw FormatError(lan::recordFormatMessage());
    const LanJson::Object &members = value.object();
    // An empty version would be included in every other one, so its value would lose to any
    // candidate it met.
    if (members.empty() || qsizetype(members.size()) > kLanMaxReplicas)
        throw formatError(u"同步版本数量无效");
    QList<Entry> counters;
    counters.reserve(qsizetype(members.size()));
    for (const LanJson::Member &member : members) {
        // Zero is refused because counter() already reports 0 for a replica that is not listed;
        // storing it would give one version two spellings.
        if (!isLanReplica(member.first) || !inRange(&member.second, 1, kLanMaxCounter))
            throw formatError(u"同步版本无效");
        counters.emplace_back(member.first, member.second.integer());
    }
    return LanVersion(std::move(counters));
}

LanJson LanVersion::toJson() const
{
    LanJson::Object members;
    members.reserve(size_t(m_counters.size()));
    for (const Entry &entry : m_counters)
        members.emplace_back(entry.first, LanJson(entry.second));
    return LanJson(std::move(members));
}

// A replica that is not listed reads as 0, which lets includes compare versions that name
// different replicas.
qint64 LanVersion::counter(QStringView replica) const
{
    for (const Entry &entry : m_counters)
        if (entry.first == replica)
            return entry.second;
    return 0;
}

// True when this version has seen everything the other has, equal versions included. {A:3, B:1}
// includes {A:2}, so the value under {A:2} is outdated. {A:3} and {B:1} include each other in
// neither direction: they are concurrent, and both values have to be kept.
bool LanVersion::includes(const LanVersion &other) const
{
    return std::all_of(other.m_counters.begin(), other.m_counters.end(),
                       [this](const Entry &entry) { return counter(entry.first) >= entry.second; });
}

// Takes the maximum for each replica, giving the smallest version that includes both: {A:3, B:1}
// and {A:2, C:4} give {A:3, B:1, C:4}. The order of entries depends on the order of arguments,
// which is why sortText sorts them before writing.
LanVersion LanVersion::join(const LanVersion &other) const
{
    QList<Entry> counters = m_counters;
    for (const Entry &entry : other.m_counters) {
        auto found = std::find_if(counters.begin(), counters.end(),
                                  [&](const Entry &mine) { return mine.first == entry.first; });
        if (found != counters.end())
            found->second = std::max(found->second, entry.second);
        else
            counters.append(entry);
    }
    if (counters.size() > kLanMaxReplicas)
        tooManyReplicas();
    return LanVersion(std::move(counters));
}

// Never lowers a counter, and does not check the replica limit; LanCell::edit does that on the
// result.
LanVersion LanVersion::raised(const QString &replica, qint64 counter) const
{
    QList<Entry> counters = m_counters;
    auto found = std::find_if(counters.begin(), counters.end(),
                              [&](const Entry &mine) { return mine.first == replica; });
    if (found != counters.end())
        found->second = std::max(found->second, counter);
    else
        counters.emplace_back(replica, counter);
    return LanVersion(std::move(counters));
}

// Candidates

LanValue::LanValue(LanVersion v, LanJson value)
    : m_data(std::make_shared<const Data>(std::move(v), std::move(value)))
{
}

LanValue LanValue::fromJson(const LanJson &value)
{
    if (!value.isObject())
        throw FormatError(lan::recordFormatMessage());
    // A missing value is read as null, and validateCell later decides whether the field allows
    // null. A missing version also becomes null, which LanVersion::fromJson refuses because it is
    // not an object.
    const LanJson *candidate = value.find(kValue);
    LanVersion v = LanVersion::fromJson(value.find(kV) != nullptr ? *value.find(kV) : LanJson());
    return LanValue(std::move(v), candidate != nullptr ? *candidate : LanJson());
}

LanJson LanValue::toJson() const
{
    return LanJson(LanJson::Object{{kV, v().toJson()}, {kValue, value()}});
}

// Orders candidates and also serves LanRecord::hash as a finished piece of text, so it has to
// equal the canonical JSON of toJson() byte for byte. It is built once and shared by copies of the
// candidate, which hold the same data.
const std::string &LanValue::sortText() const
{
    // The canonical candidate object: "v" sorts before "value".
    return m_data->sortText.get([this] {
        std::string text = "{\"v\":{";
        // The version's members in replica order, written directly: there is one or a few of them.
        const QList<LanVersion::Entry> &counters = v().counters();
        QVarLengthArray<const LanVersion::Entry *, 8> sorted;
        for (const LanVersion::Entry &entry : counters)
            sorted.append(&entry);
        // QString compares by UTF-16 code units, the key order of the canonical form. Pointers are
        // sorted so that the stored version keeps its own order.
        std::sort(sorted.begin(), sorted.end(),
                  [](const LanVersion::Entry *a, const LanVersion::Entry *b) { return a->first < b->first; });
        for (qsizetype i = 0; i < counters.size(); ++i) {
            if (i > 0)
                text += ',';
            appendLanString(text, sorted[i]->first);
            text += ':';
            // The longest qint64 takes 20 characters with its sign, so to_chars cannot run out of
            // room. It writes no terminator, hence the length taken from the returned pointer.
            char digits[24];
            text.append(digits, size_t(std::to_chars(digits, digits + sizeof digits, sorted[i]->second).ptr - digits));
        }
        text += "},\"value\":";
        text += valueText();
        text += '}';
        return text;
    });
}

// Shared data answers at once. The cached value text is compared before the versions.
bool LanValue::sameAs(const LanValue &other) const
{
    return m_data == other.m_data || (valueText() == other.valueText() && v() == other.v());
}

// Cells

LanCell::LanCell(QList<LanValue> candidates) : m_candidates(std::move(candidates))
{
    // Callers read the first candidate without asking whether there is one, so an empty list
    // breaks a precondition.
    Q_ASSERT(!m_candidates.isEmpty());
    if (m_candidates.size() < 2)
        return;
    // The same candidates in any order end up as the same list, so both devices show the same
    // first candidate and hash the same text. A single candidate returns above without building
    // its sort text.
    std::stable_sort(m_candidates.begin(), m_candidates.end(), [](const LanValue &a, const LanValue &b) {
        return lanTextLess(a.sortText(), b.sortText());
    });
}

LanCell LanCell::fromJson(const LanJson &value)
{
    if (!value.isList() || value.list().empty() || qsizetype(value.list().size()) > kLanMaxCandidates)
        throw formatError(u"同步字段无效");
    QList<LanValue> candidates;
    candidates.reserve(qsizetype(value.list().size()));
    for (const LanJson &item : value.list())
        candidates.append(LanValue::fromJson(item));
    // Candidates must be concurrent in pairs and differ in value, the state that merge leaves
    // behind. {A:2} beside {A:1} fails because the second is outdated; {A:1} and {B:1} with the
    // same value fail because merging would have folded them into one. The candidate limit checked
    // above bounds the number of pairs.
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        for (qsizetype j = i + 1; j < candidates.size(); ++j) {
            const LanValue &a = candidates[i];
            const LanValue &b = candidates[j];
            if (a.v().includes(b.v()) || b.v().includes(a.v()) || a.valueText() == b.valueText())
                throw formatError(u"同步冲突候选重复或包含过期版本");
        }
    }
    // The joined version itself is not kept. Joining throws when the candidates together name too
    // many replicas, so a cell that passes here can answer version() later without failing.
    LanVersion joined;
    for (const LanValue &candidate : candidates)
        joined = joined.join(candidate.v());
    return LanCell(std::move(candidates));
}

LanJson LanCell::toJson() const
{
    LanJson::List items;
    items.reserve(size_t(m_candidates.size()));
    for (const LanValue &candidate : m_candidates)
        items.push_back(candidate.toJson());
    return LanJson(std::move(items));
}

// The union of what all candidates have seen. An edit starts from it in order to supersede every
// one of them.
LanVersion LanCell::version() const
{
    if (m_candidates.size() == 1)
        return m_candidates.constFirst().v();
    LanVersion joined;
    for (const LanValue &candidate : m_candidates)
        joined = joined.join(candidate.v());
    return joined;
}

// Replaces all candidates with a single one whose version includes theirs, which is how an edit
// settles a conflict: {A:3} and {B:2} edited by A with counter 4 become {A:4, B:2}. The counter
// must be above the one the cell holds for this replica. Otherwise the new value could share a
// version with an old one, and a later merge would refuse the pair.
LanCell LanCell::edit(const QString &replica, qint64 counter, LanJson value) const
{
    LanVersion v = version().raised(replica, counter);
    if (v.counters().size() > kLanMaxReplicas)
        tooManyReplicas();
    return LanCell({LanValue(std::move(v), std::move(value))});
}

// Keeps the candidates that no other one supersedes and folds equal values together. {A:2} "x"
// with {A:1} "y" leaves only "x"; {A:1} "x" with {B:1} "y" keeps both as a conflict. Fails if one
// version stands for two different values, or if too many candidates remain.
LanCell LanCell::merge(const LanCell &a, const LanCell &b)
{
    QList<LanValue> result;
    auto consider = [&result](LanValue x) {
        const bool obsolete = std::any_of(result.begin(), result.end(),
                                          [&](const LanValue &r) { return r.v().includes(x.v()); });
        if (obsolete) {
            // The candidate adds nothing new. If inclusion holds in both directions the versions
            // are equal, and then the values must be equal too, since one version names one edit.
            for (const LanValue &r : std::as_const(result)) {
                if (x.v().includes(r.v()) && r.valueText() != x.valueText())
                    throw formatError(u"相同同步版本的内容不一致");
            }
            return;
        }
        // Drops what the new candidate supersedes before looking for equal values among the rest.
        result.removeIf([&](const LanValue &r) { return x.v().includes(r.v()); });
        // Two devices that chose the same value independently are no conflict: true under {A:2}
        // and true under {B:1} become true under {A:2, B:1}. The index stays put after a removal,
        // because the next element has moved into that place.
        for (qsizetype i = 0; i < result.size();) {
            if (result[i].valueText() == x.valueText()) {
                x = LanValue(x.v().join(result[i].v()), x.value());
                result.removeAt(i);
            } else {
                ++i;
            }
        }
        // Joining can make the version include a candidate that was concurrent until now, so the
        // sweep runs again. With {A:2} "x" and {A:1, B:1} "y" held, a new {B:2} "x" joins to {A:2,
        // B:2}, which supersedes "y".
        result.removeIf([&](const LanValue &r) { return x.v().includes(r.v()); });
        result.append(std::move(x));
    };
    // Both lists are in canonical order, so comparing them place by place is enough. Equal cells
    // return here without sorting or building anything.
    if (a.m_candidates.size() == b.m_candidates.size()
        && std::equal(a.m_candidates.begin(), a.m_candidates.end(), b.m_candidates.begin(),
                      [](const LanValue &x, const LanValue &y) { return x.sameAs(y); }))
        return a;
    // Both sides' candidates in one canonical order, so that the outcome does not depend on which side
    // is the first argument (taking one side's candidates before the other's would).
    std::vector<const LanValue *> input;
    input.reserve(size_t(a.m_candidates.size() + b.m_candidates.size()));
    for (const LanCell *cell : {&a, &b})
        for (const LanValue &x : cell->m_candidates)
            input.push_back(&x);
    std::stable_sort(input.begin(), input.end(),
                     [](const LanValue *x, const LanValue *y) { return lanTextLess(x->sortText(), y->sortText()); });
    for (const LanValue *x : input)
        consider(*x);
    // Each input can be within the limit while their union is not, so this is a StateError that
    // asks for conflicts to be settled first.
    if (result.size() > kLanMaxCandidates)
        throw stateError(u"这条记录的冲突过多，请先处理已有冲突");
    return LanCell(std::move(result));
}

// Dramas and progress

Drama lanDrama(const LanJson &value)
{
    if (!value.isObject())
        throw FormatError(lan::recordFormatMessage());
    // A missing member and an explicit null look the same to the checks below.
    auto member = [&value](const char16_t *key) {
        const LanJson *found = value.find(QStringView(key));
        return found != nullptr ? *found : LanJson();
    };
    // Checked first because the id is tested against a prefix made from the source.
    const QString source = lanText(member(u"source"), 32);
    if (!SourceSite::isKnown(source))
        throw formatError(u"记录站源无效");
    const QString id = lanText(member(u"id"), 512);
    const QString sourceId = lanText(member(u"sourceId"), 450, {.empty = true});
    // With source s and sourceId 12 the id must be exactly s:12. With an empty sourceId, s:
    // followed by at least one more character is enough.
    const QString prefix = source + u':';
    if (!id.startsWith(prefix) || id.size() <= prefix.size() || (!sourceId.isEmpty() && id != prefix + sourceId))
        throw formatError(u"剧目身份不一致");
    if (const LanJson episodes = member(u"episodes"); !inRange(&episodes, 0, 1'000'000))
        throw formatError(u"剧目集数无效");
    for (const char16_t *key : {u"description", u"cover", u"category", u"heat", u"views", u"onlineDate",
                                u"releaseStatus"}) {
        // These texts may be absent or empty, but a value of another type still fails in lanText.
        const LanJson text = member(key);
        if (text.isNull())
            continue;
        (void)lanText(text, QStringView(key) == u"description" ? 4000 : 2048, {.empty = true});
    }
    (void)lanText(member(u"title"), 300);
    if (const LanJson tags = member(u"tags"); !tags.isNull()) {
        if (!tags.isList() || tags.list().size() > 32)
            throw formatError(u"剧目标签无效");
        for (const LanJson &tag : tags.list())
            (void)lanText(tag, 100);
    }
    // An empty cover means none. A URL holding a user name or password is refused even if its
    // scheme is fine.
    if (const LanJson cover = member(u"cover"); cover.isString() && !cover.string().isEmpty()) {
        const QUrl url(cover.string(), QUrl::StrictMode);
        if (!isWebUri(cover.string()) || !url.userInfo().isEmpty())
            throw formatError(u"剧目封面地址无效");
    }
    return keepLoneHalves(Drama::fromJson(value.toJson()), value);
}

// Shortens a local drama to the limits that lanDrama enforces, then passes it through lanDrama, so
// the result obeys the rules a received drama does. Only description, title, tags and cover are
// adjusted; a bad id or source still throws. Cuts count UTF-16 units and can split a surrogate
// pair, in which case the reader keeps the lone half.
Drama lanCompactDrama(const Drama &drama)
{
    LanJson::Object members = lanDramaJson(drama).object();
    for (LanJson::Member &member : members) {
        const QString &key = member.first;
        if (key == u"description" && member.second.isString()) {
            member.second = LanJson(member.second.string().left(4000));
        } else if (key == u"title" && member.second.isString()) {
            member.second = LanJson(member.second.string().left(300));
        } else if (key == u"tags" && member.second.isList()) {
            LanJson::List tags;
            for (const LanJson &tag : member.second.list()) {
                // The first 32 tags stay, in their order.
                if (tags.size() == 32)
                    break;
                tags.push_back(tag.isString() ? LanJson(tag.string().left(100)) : tag);
            }
            member.second = LanJson(std::move(tags));
        } else if (key == u"cover" && member.second.isString()) {
            const QString &cover = member.second.string();
            // A cover that is too long is cleared rather than cut, since a shortened URL would
            // name something else.
            if (cover.size() > 2048 || !isWebUri(cover))
                member.second = LanJson(QString());
        }
    }
    return lanDrama(LanJson(std::move(members)));
}

LanJson lanProgress(const WatchEntry *entry)
{
    if (entry == nullptr)
        return LanJson();
    // Rounds to whole milliseconds: 12.34567 becomes 12345.67, then 12346, then 12.346. Smaller
    // differences therefore do not count as new progress when reconcile compares the written
    // forms. The result stays a double even when it is whole.
    auto milliseconds = [](double seconds) { return std::round(seconds * 1000) / 1000; };
    return LanJson(LanJson::Object{
        {QStringLiteral("episode"), LanJson(entry->episode)},
        {QStringLiteral("position"), LanJson(milliseconds(entry->position))},
        {QStringLiteral("duration"), LanJson(milliseconds(entry->duration))},
        {QStringLiteral("updatedAt"), LanJson(QString::fromStdString(entry->updatedAt.toUtc().toIsoString()))},
    });
}

// Four members with all four names found rules out extra keys. Seconds may be integers or doubles
// because a peer may write 12 for 12.0, but the episode must be an integer. The date text is
// limited in length before it is parsed.
bool isLanProgress(const LanJson &value)
{
    const auto seconds = [](const LanJson *number) {
        return number != nullptr && number->isNumber() && std::isfinite(number->number()) && number->number() >= 0
            && number->number() <= kLanMaxProgressSeconds;
    };
    const LanJson *updatedAt = value.find(u"updatedAt");
    return value.isObject() && value.object().size() == 4
        && inRange(value.find(u"episode"), 1, kLanMaxProgressEpisode) && seconds(value.find(u"position"))
        && seconds(value.find(u"duration")) && updatedAt != nullptr && updatedAt->isString()
        && updatedAt->string().size() <= 48 && DateTime::parse(updatedAt->string().toStdString()).has_value();
}

// Comparisons with a stored status go through lanJSON, which sorts the keys, so the member order
// here has no effect on them.
LanJson lanStatus(const FollowState &state)
{
    return LanJson(LanJson::Object{{kStatus, LanJson(state.statusName())},
                                   {kManual, LanJson(state.manuallyWatched)}});
}

// Records

LanRecord::LanRecord(Drama drama, LanCell member, LanCell status, LanCell progress, qint64 known,
                     std::optional<qint64> read)
{
    m_data = std::make_shared<const Data>(std::move(drama), std::move(member), std::move(status),
                                          std::move(progress), known, read);
}

// The JSON is built from this->drama because the parameter of the same name has already been moved
// from. Members initialise in declaration order, so drama has to stay declared before dramaJson.
LanRecord::Data::Data(Drama drama, LanCell member, LanCell status, LanCell progress, qint64 known,
                      std::optional<qint64> read)
    : drama(std::move(drama))
    , dramaJson(lanDramaJson(this->drama))
    , member(std::move(member))
    , status(std::move(status))
    , progress(std::move(progress))
    , known(known)
    , read(read)
{
}

LanRecord LanRecord::fromJson(const LanJson &value)
{
    // The size comes first and is measured without writing the text, so an oversized record is
    // refused before its parts are read.
    if (value.compactSize() > kLanMaxRecordBytes)
        throw formatError(u"单条同步记录超过保存上限");
    if (!value.isObject())
        throw FormatError(lan::recordFormatMessage());
    auto member = [&value](const QString &key) {
        const LanJson *found = value.find(key);
        return found != nullptr ? *found : LanJson();
    };
    Drama drama = lanDrama(member(kDrama));
    LanCell memberCell = LanCell::fromJson(member(kMember));
    LanCell statusCell = LanCell::fromJson(member(kStatus));
    LanCell progressCell = LanCell::fromJson(member(kProgress));
    // The cells were read without regard to their field, so the meaning of their values is checked
    // here.
    validateCell(kMember, memberCell);
    validateCell(kStatus, statusCell);
    validateCell(kProgress, progressCell);
    const LanJson known = member(kKnown);
    // Kept as a pointer to tell a missing member, which is refused, from an explicit null, which
    // means no baseline. A baseline may not pass the known count: with 12 known, 12 is accepted
    // and 13 is not. The known count is checked first, as its integer() is used for that limit.
    const LanJson *read = value.find(kRead);
    if (!inRange(&known, 0, 1'000'000) || read == nullptr
        || !(read->isNull() || inRange(read, 0, known.integer())))
        throw formatError(u"新集已读基准无效");
    return LanRecord(std::move(drama), std::move(memberCell), std::move(statusCell), std::move(progressCell),
                     known.integer(), read->isNull() ? std::nullopt : std::optional<qint64>(read->integer()));
}

LanJson LanRecord::toJson() const
{
    return LanJson(LanJson::Object{
        {kDrama, m_data->dramaJson},
        {kMember, m_data->member.toJson()},
        {kStatus, m_data->status.toJson()},
        {kProgress, m_data->progress.toJson()},
        {kKnown, LanJson(m_data->known)},
        {kRead, m_data->read ? LanJson(*m_data->read) : LanJson()},
    });
}

// Computed once per record data and kept. The source that reconcile notes on the data is not part
// of the text, so setting it does not make the hash stale.
const QString &LanRecord::hash() const
{
    // The canonical text of toJson(), written from its parts: a candidate's sort text is its canonical JSON.
    return m_data->hash.get([this] {
        auto appendCell = [](std::string &text, const LanCell &cell) {
            text += '[';
            for (qsizetype i = 0; i < cell.candidates().size(); ++i) {
                if (i > 0)
                    text += ',';
                text += cell.candidates()[i].sortText();
            }
            text += ']';
        };
        auto appendInteger = [](std::string &text, qint64 value) {
            char digits[24];
            text.append(digits, size_t(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
        };
        // Keys are written in sorted order (drama, known, member, progress, read, status), not in
        // the order of toJson(). A member added there has to be added here at its sorted place, or
        // this hash stops matching lanHash(toJson()).
        std::string text = "{\"drama\":";
        text += lanJSON(m_data->dramaJson);
        text += ",\"known\":";
        appendInteger(text, m_data->known);
        text += ",\"member\":";
        appendCell(text, m_data->member);
        text += ",\"progress\":";
        appendCell(text, m_data->progress);
        text += ",\"read\":";
        if (m_data->read)
            appendInteger(text, *m_data->read);
        else
            text += "null";
        text += ",\"status\":";
        appendCell(text, m_data->status);
        text += '}';
        return lanSha256(text);
    });
}

// A conflict between true and false counts as not followed, since all candidates have to be true.
bool LanRecord::followed() const
{
    const QList<LanValue> &candidates = member().candidates();
    return std::all_of(candidates.begin(), candidates.end(), [](const LanValue &candidate) {
        return candidate.value().isBool() && candidate.value().boolean();
    });
}

// Counts the fields in conflict, 0 to 3, not the rival candidates inside them.
int LanRecord::conflicts() const
{
    return int(member().conflicted()) + int(status().conflicted()) + int(progress().conflicted());
}

QList<std::pair<QString, LanCell>> LanRecord::fields() const
{
    return {{kMember, member()}, {kStatus, status()}, {kProgress, progress()}};
}

// Points into the shared record data, so the result is valid only while some copy of this record
// holds that data. Null for a name that is not one of the three fields.
const LanCell *LanRecord::field(QStringView name) const
{
    if (name == kMember)
        return &m_data->member;
    if (name == kStatus)
        return &m_data->status;
    if (name == kProgress)
        return &m_data->progress;
    return nullptr;
}

// Null progress gives no entry. Otherwise the drama, which the stored progress leaves out, is put
// back from the record before the entry is read.
std::optional<WatchEntry> LanRecord::watch() const
{
    const LanJson &shown = progress().value();
    if (!shown.isObject())
        return std::nullopt;
    return WatchEntry::fromJson(withMember(shown, kDrama, m_data->dramaJson).toJson());
}

// A missing or unknown status name falls back to Planned. The episode counts come from the record
// itself, because the status cell does not hold them.
FollowState LanRecord::following() const
{
    const LanJson &shown = status().value();
    std::optional<FollowStatus> status;
    if (const LanJson *name = shown.find(kStatus); name != nullptr && name->isString())
        status = followStatusFromName(name->string());
    const LanJson *manual = shown.find(kManual);
    const bool manuallyWatched = manual != nullptr && manual->isBool() && manual->boolean();
    return FollowState(status.value_or(FollowStatus::Planned), manuallyWatched, known(), read());
}

// Builds new record data, so the hash is computed afresh and no source is carried over; reconcile
// has to set the source again. An unknown name changes no field.
LanRecord LanRecord::withField(QStringView name, const LanCell &cell) const
{
    return LanRecord(drama(), name == kMember ? cell : member(), name == kStatus ? cell : status(),
                     name == kProgress ? cell : progress(), known(), read());
}

LanRecord LanRecord::merge(const LanRecord &a, const LanRecord &b)
{
    if (a.id() != b.id())
        throw formatError(u"不能合并不同剧目");
    if (a.isSameAs(b))
        return a;
    Drama drama = a.drama();
    // Equal metadata merges into itself, already compact.
    if (!(a.m_data->dramaJson == b.m_data->dramaJson)) {
        // The drama with the smaller canonical text always receives the other, so two devices that
        // merge the same pair call Drama::merge the same way round and reach the same result.
        const bool bFirst = lanTextLess(lanJSON(b.m_data->dramaJson), lanJSON(a.m_data->dramaJson));
        const LanRecord &receiver = bFirst ? b : a;
        const LanRecord &argument = bFirst ? a : b;
        // Compacted again so that the merged drama meets the record limits.
        drama = lanCompactDrama(receiver.drama().merge(argument.drama()));
    }
    // Absent only when both sides have no baseline; 10 and absent give 10.
    std::optional<qint64> read;
    if (a.read() || b.read())
        read = largerRead(a.read(), b.read());
    // The three cells merge independently, so a conflict in one leaves the others alone. Taking
    // the maximum of both counts keeps the baseline within the known count if it was so on each
    // side: 12 known with 10 read, and 8 with 8, give 12 with 10.
    return LanRecord(std::move(drama), LanCell::merge(a.member(), b.member()),
                     LanCell::merge(a.status(), b.status()), LanCell::merge(a.progress(), b.progress()),
                     std::max(a.known(), b.known()), read);
}

// Documents

namespace {

QString damagedMessage()
{
    return QStringLiteral("局域网同步记录损坏，原记录已保留");
}

} // namespace

LanDocument::LanDocument(QString replica, qint64 counter, LanRecords records)
    : m_replica(std::move(replica))
    , m_counter(counter)
    , m_records(std::move(records))
{
    // A record may hold a higher counter of this replica than the one stored: with 5 stored and 9
    // in a record, the counter becomes 9 and the next edit gets 10. Without this, a new edit could
    // reuse a version that already names another value.
    for (const LanRecords::Entry &entry : m_records)
        raiseCounter(entry.second);
}

// Each call draws a new replica id, so its counters share no history with another document's.
LanDocument LanDocument::empty()
{
    return LanDocument(lanID(), 0, {});
}

void LanDocument::raiseCounter(const LanRecord &record)
{
    for (const LanCell *cell : {&record.member(), &record.status(), &record.progress()})
        for (const LanValue &candidate : cell->candidates())
            m_counter = std::max(m_counter, candidate.v().counter(m_replica));
}

LanDocument LanDocument::fromJson(const LanJson &value)
{
    if (!value.isObject())
        throw FormatError(damagedMessage());
    const LanJson *replicaValue = value.find(u"replica");
    const QString replica = lanText(replicaValue != nullptr ? *replicaValue : LanJson(), 32);
    const LanJson *schema = value.find(u"schema");
    const LanJson *counter = value.find(u"counter");
    const LanJson *records = value.find(u"records");
    // The number of records is checked before space is reserved and before any record is read.
    if (!inRange(schema, 1, 1) || !isLanReplica(replica) || !inRange(counter, 0, kLanMaxCounter)
        || records == nullptr || !records->isList() || qsizetype(records->list().size()) > kLanMaxRecords)
        throw FormatError(damagedMessage());
    LanRecords map;
    map.reserve(qsizetype(records->list().size()));
    for (const LanJson &item : records->list()) {
        LanRecord record = LanRecord::fromJson(item);
        const QString id = record.id();
        // A repeated id is refused, as inserting it would let one record silently replace the
        // other.
        if (map.contains(id))
            throw formatError(u"同步记录重复");
        map.insert(id, std::move(record));
    }
    return LanDocument(replica, counter->integer(), std::move(map));
}

LanDocument LanDocument::fromText(QByteArrayView text)
{
    return fromJson(LanJson::parse(text, damagedMessage()));
}

LanJson LanDocument::toJson() const
{
    LanJson::List records;
    records.reserve(size_t(m_records.size()));
    for (const LanRecords::Entry &entry : m_records)
        records.push_back(entry.second.toJson());
    return LanJson(LanJson::Object{
        {QStringLiteral("schema"), LanJson(1)},
        {QStringLiteral("replica"), LanJson(m_replica)},
        {QStringLiteral("counter"), LanJson(m_counter)},
        {QStringLiteral("records"), LanJson(std::move(records))},
    });
}

// Follows member and record order, so documents with equal records can give different texts;
// hashFor is the comparison that ignores order.
std::string LanDocument::text() const
{
    return toJson().compact();
}

void LanDocument::setRecord(const LanRecord &record)
{
    // A record from elsewhere can carry counters of this very replica, and later edits have to be
    // numbered above them.
    raiseCounter(record);
    m_records.insert(record.id(), record);
}

// Covers the records from the given sources and leaves out the replica id and the counter, so two
// devices with equal records get the same digest whatever order they hold them in. With no
// matching record the text hashed is [].
QString LanDocument::hashFor(const QSet<QString> &sources) const
{
    // Ids and hashes side by side, so that the sort does not chase each record.
    std::vector<std::pair<QStringView, const QString *>> chosen;
    chosen.reserve(size_t(m_records.size()));
    for (const LanRecords::Entry &entry : m_records)
        if (sources.contains(entry.second.drama().source))
            chosen.emplace_back(entry.second.id(), &entry.second.hash());
    std::sort(chosen.begin(), chosen.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // The canonical text of [[id, hash], ...], hashed as it is written.
    LanDigest digest;
    digest.add("[");
    for (size_t i = 0; i < chosen.size(); ++i) {
        digest.add(i == 0 ? "[" : ",[");
        digest.addString(chosen[i].first);
        digest.add(",");
        digest.addString(*chosen[i].second);
        digest.add("]");
    }
    digest.add("]");
    return digest.finish();
}

LanCell LanDocument::cell(LanJson value)
{
    // Raised before use, so the first edit gets 1, the lowest counter LanVersion::fromJson
    // accepts. The version names this replica alone, which suits only a field with no earlier
    // value; an existing cell goes through edit.
    ++m_counter;
    return LanCell({LanValue(LanVersion({{m_replica, m_counter}}), std::move(value))});
}

LanCell LanDocument::edit(const LanCell &cell, LanJson value)
{
    // Goes above both the document's counter and the cell's own entry: with 7 and 9 the edit gets
    // 10.
    m_counter = std::max(m_counter, cell.version().counter(m_replica)) + 1;
    return cell.edit(m_replica, m_counter, std::move(value));
}

// Brings the records in line with the local library in two passes: the first updates records that
// already exist, the second creates records for favourites without one. The previous favourites
// and history show what changed locally since the last run, so a change that came from a peer is
// not mistaken for a local edit. A favourite that was there before, is unchanged and is not in
// clearProgress gets no new version, so its hash stays as it was.
void LanDocument::reconcile(const OrderedMap<Drama> &favorites, const OrderedMap<WatchEntry> &history,
                            const OrderedMap<WatchEntry> &previousHistory,
                            const OrderedMap<Drama> &previousFavorites,
                            const OrderedMap<FollowState> &followStates, const QSet<QString> &clearProgress)
{
    // Inserts in this loop use ids already present, so the count holds. Reading by index also
    // depends on such an insert leaving the entry in its place.
    const qsizetype present = m_records.size();
    // Records, favourites and follow states mostly share one order.
    qsizetype favoriteAt = 0;
    qsizetype previousAt = 0;
    qsizetype stateAt = 0;
    for (qsizetype i = 0; i < present; ++i) {
        const QString id = m_records.at(i).first;
        LanRecord record = m_records.at(i).second;
        const Drama *favorite = favorites.find(id, favoriteAt);
        const bool wasFavorite = previousFavorites.find(id, previousAt) != nullptr;
        const bool clear = clearProgress.contains(id);
        if (favorite == nullptr) {
            // The record stays and says false under a new version, which supersedes an older true
            // held by a peer; a deleted record could not do that. A record that was not a
            // favourite before is left alone, or each run would stamp another edit on it.
            if (wasFavorite) {
                record = record.withField(kMember, edit(record.member(), LanJson(false)));
                record = record.withField(kProgress, edit(record.progress(), LanJson()));
            } else if (clear) {
                record = record.withField(kProgress, edit(record.progress(), LanJson()));
            } else {
                continue;
            }
            m_records.insert(id, record);
            continue;
        }
        const FollowState *given = followStates.find(id, stateAt);
        // Without a given state the record's own is used, so the status does not change.
        const FollowState state = given != nullptr ? *given : record.following();
        // Held separately because each rebuild of the record below makes data without a source.
        std::shared_ptr<const LanRecord::Source> source = record.m_data->source;
        // Rebuilding from the same favourite and follow state changes nothing before the progress step.
        const bool unchanged =
            wasFavorite
            && (source ? sameFollowing(source->state, state) && sameDrama(source->favorite, *favorite)
                       : carries(record, *favorite, state));
        if (!unchanged) {
            // A drama that has just become a favourite gets a fresh true, which also settles a
            // conflict about membership.
            const LanCell member = wasFavorite ? record.member() : edit(record.member(), LanJson(true));
            std::optional<qint64> read;
            if (state.readEpisodes || record.read())
                read = largerRead(state.readEpisodes, record.read());
            LanCell status = record.status();
            const LanJson wanted = lanStatus(state);
            // Edited only when the first candidate differs from the wanted status. A conflict
            // whose first candidate already matches stays open.
            if (lanJSON(wanted) != status.candidates().constFirst().valueText())
                status = edit(status, wanted);
            record = LanRecord(lanCompactDrama(*favorite), member, status, record.progress(),
                               std::max(record.known(), state.knownEpisodes), read);
        }
        const WatchEntry *entry = history.find(id);
        // A requested clear wins over a history entry for the same drama.
        if (clear) {
            record = record.withField(kProgress, edit(record.progress(), LanJson()));
        } else if (entry != nullptr) {
            const LanJson progress = lanProgress(entry);
            // Compares with the previous local entry rather than with the record, so an old local
            // position does not overwrite newer progress merged from a peer. A missing previous
            // entry is written as null and therefore counts as a change. If the history has no
            // entry and no clear is asked for, the progress stays.
            if (!wasFavorite || lanJSON(progress) != lanJSON(lanProgress(previousHistory.find(id))))
                record = record.withField(kProgress, edit(record.progress(), progress));
        }
        if (!record.isSameAs(m_records.at(i).second)) {
            // The old source still describes the inputs when nothing was rebuilt from them;
            // otherwise the current favourite and state are noted for the next run's comparison.
            if (!source || !unchanged)
                source = std::make_shared<const LanRecord::Source>(LanRecord::Source{*favorite, state});
            record.m_data->source = std::move(source);
            m_records.insert(id, record);
        }
    }
    for (const auto &[id, favorite] : favorites) {
        if (m_records.contains(id))
            continue;
        const WatchEntry *entry = history.find(id);
        const FollowState *given = followStates.find(id);
        const FollowState state = given != nullptr ? *given : FollowState::initial(favorite, entry);
        Drama drama = lanCompactDrama(favorite);
        // Separate statements fix the numbering, which the unspecified evaluation order of
        // constructor arguments would not: from counter 7, member gets 8, status 9 and progress
        // 10.
        LanCell member = cell(LanJson(true));
        LanCell status = cell(lanStatus(state));
        LanCell progress = cell(lanProgress(entry));
        LanRecord record(std::move(drama), std::move(member), std::move(status), std::move(progress),
                         state.knownEpisodes, state.readEpisodes);
        record.m_data->source = std::make_shared<const LanRecord::Source>(LanRecord::Source{favorite, state});
        m_records.insert(id, record);
    }
    // Unfollowed records count towards the limit too, since they remain in the map.
    if (m_records.size() > kLanMaxRecords)
        throw stateError(u"同步记录已达保存上限，请先整理设备记录");
}

// Change counts

LanChangeCount LanChangeCount::between(const LanRecords &before, const LanRecords &after)
{
    LanChangeCount count;
    for (const auto &[id, record] : after) {
        const LanRecord *old = before.find(id);
        // A drama without an earlier record counts as not followed before.
        const bool followedBefore = old != nullptr && old->followed();
        if (record.followed()) {
            if (!followedBefore)
                ++count.added;
            else if (old->hash() != record.hash())
                ++count.updated;
        } else if (followedBefore) {
            ++count.removed;
        }
        // A total of the open conflicts afterwards, whether or not they were there before, and it
        // includes records that are not followed.
        count.conflicts += record.conflicts();
    }
    return count;
}

QString LanChangeCount::label() const
{
    return QStringLiteral("新增 %1 · 更新 %2 · 移除 %3 · 冲突 %4")
        .arg(added)
        .arg(updated)
        .arg(removed)
        .arg(conflicts);
}
