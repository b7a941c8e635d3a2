/*
 * Serves typed preferences from an in-memory map and mirrors that map to one JSON file. Writes,
 * removals and reloads pass through a serial queue; a change copies the map, saves the copy on a
 * pool thread, and replaces the cache only once the save succeeded, so reads during a save still
 * see the old values. A file signature recorded at each read and save lets a reload skip a file
 * that has not changed. A file that cannot be read or decoded leaves an empty map plus a failure
 * message, and the next save copies that file aside before replacing it.
 */
#include "store/preferences_file.h"

#include "core/failures.h"
#include "core/json.h"
#include "core/whole_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

PreferenceValue PreferenceValue::fromText(const QString &text)
{
    // The alternative is chosen by index, not by conversion, and `type()` casts that index to
    // `Type`. The order of the variant's alternatives, the enum and the indices in these factories
    // and accessors must therefore stay the same.
    return PreferenceValue(Stored(std::in_place_index<0>, text.toUtf8()));
}

PreferenceValue PreferenceValue::fromUtf8(QByteArray utf8)
{
    return PreferenceValue(Stored(std::in_place_index<0>, std::move(utf8)));
}

PreferenceValue PreferenceValue::fromBool(bool value)
{
    return PreferenceValue(Stored(std::in_place_index<1>, value));
}

PreferenceValue PreferenceValue::fromInteger(qint64 value)
{
    return PreferenceValue(Stored(std::in_place_index<2>, value));
}

PreferenceValue PreferenceValue::fromDouble(double value)
{
    return PreferenceValue(Stored(std::in_place_index<3>, value));
}

PreferenceValue PreferenceValue::fromTextList(QStringList values)
{
    return PreferenceValue(Stored(std::in_place_index<4>, std::move(values)));
}

// Decodes the UTF-8 afresh on every call, while `utf8()` hands out the shared bytes; prefer the
// latter for large records.
QString PreferenceValue::text() const
{
    const auto *utf8 = std::get_if<0>(&m_value);
    return utf8 ? QString::fromUtf8(*utf8) : QString();
}

QByteArray PreferenceValue::utf8() const
{
    const auto *utf8 = std::get_if<0>(&m_value);
    return utf8 ? *utf8 : QByteArray();
}

bool PreferenceValue::boolValue() const
{
    const auto *value = std::get_if<1>(&m_value);
    return value && *value;
}

qint64 PreferenceValue::integerValue() const
{
    const auto *value = std::get_if<2>(&m_value);
    return value ? *value : 0;
}

double PreferenceValue::doubleValue() const
{
    const auto *value = std::get_if<3>(&m_value);
    return value ? *value : 0.0;
}

QStringList PreferenceValue::textList() const
{
    const auto *value = std::get_if<4>(&m_value);
    return value ? *value : QStringList();
}

std::optional<PreferenceValue> Preferences::value(const QString &key) const
{
    // `values()` returns by value, so the map is held in a local: the iterator and `constEnd()`
    // must come from the same, still living map.
    const PreferenceMap all = values();
    const auto it = all.constFind(key);
    if (it == all.constEnd())
        return std::nullopt;
    return *it;
}

QStringList Preferences::keys() const
{
    return values().keys();
}

QCoro::Task<bool> Preferences::setString(QString key, const QString &value)
{
    // This is no coroutine: the text is converted before the call returns, so the caller's `value`
    // reference need not outlive the wait for the write.
    return write(std::move(key), PreferenceValue::fromText(value));
}

QCoro::Task<bool> Preferences::setBool(QString key, bool value)
{
    return write(std::move(key), PreferenceValue::fromBool(value));
}

QCoro::Task<bool> Preferences::setInteger(QString key, qint64 value)
{
    return write(std::move(key), PreferenceValue::fromInteger(value));
}

QCoro::Task<bool> Preferences::setDouble(QString key, double value)
{
    return write(std::move(key), PreferenceValue::fromDouble(value));
}

QCoro::Task<bool> Preferences::setStringList(QString key, QStringList value)
{
    return write(std::move(key), PreferenceValue::fromTextList(std::move(value)));
}

namespace {

// 0: as is; 1: a short escape; 2: \u00XX.
constexpr std::array<quint8, 256> escapeClasses()
{
    std::array<quint8, 256> classes{};
    for (int c = 0; c < 0x20; ++c)
        classes[c] = 2;
    // Runs after the control range was filled with 2, so that \b, \f, \n, \r and \t end up in
    // class 1. The other control characters keep the six-byte form.
    for (const char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'})
        classes[quint8(c)] = 1;
    return classes;
}
constexpr std::array<quint8, 256> kEscape = escapeClasses();

} // namespace

namespace {

// Whether any of eight bytes is a control character, a quote or a backslash (bytes of 0x80 and above never are).
bool anyToEscape(const char *bytes)
{
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    constexpr quint64 kHigh = 0x8080808080808080ULL;
    quint64 word;
    // Copying into the word allows any alignment of `bytes`. Byte order does not matter, since
    // only "some byte matched" is asked.
    std::memcpy(&word, bytes, sizeof word);
    // Subtracting 0x20 sets the top bit of a smaller byte: 0x1f gives 0xff, while 'A' (0x41) gives
    // 0x21. `~word` drops bytes of 0x80 and above. A borrow can flag the next byte wrongly, but
    // only when a lower byte truly matched, so the answer for the whole word stays right.
    const quint64 control = (word - kOnes * 0x20) & ~word & kHigh;
    // The XOR turns a matching byte into zero, and the subtraction of one in the return line then
    // sets that byte's top bit (0x00 becomes 0xff).
    const quint64 quote = word ^ (kOnes * '"');
    const quint64 backslash = word ^ (kOnes * '\\');
    return (control | ((quote - kOnes) & ~quote & kHigh) | ((backslash - kOnes) & ~backslash & kHigh)) != 0;
}

} // namespace

qsizetype jsonTextSize(QByteArrayView utf8)
{
    // Bytes each kind of character adds: none, a backslash, or "\\u00XX" for one byte.
    static constexpr qsizetype kExtra[3] = {0, 1, 5};
    const char *data = utf8.data();
    const qsizetype size = utf8.size();
    qsizetype extra = 0;
    qsizetype i = 0;
    while (i < size) {
        if (i + 8 <= size && !anyToEscape(data + i)) {
            i += 8;
            continue;
        }
        // Reached for a word with something to escape or for the last one to seven bytes. The
        // clamp keeps the table loop inside the text.
        const qsizetype end = std::min(i + 8, size);
        for (; i < end; ++i)
            extra += kExtra[kEscape[quint8(data[i])]];
    }
    // The 2 is for the quotes. The four bytes a, quote, b, newline give 4 + 2 + 2 = 8; the single
    // byte 0x01 gives 1 + 5 + 2 = 8.
    return size + extra + 2;
}

// Copies unescaped stretches whole and writes escapes between them. `utf8` must not be a view into
// `out`, because the resize may move that buffer while `data` still points at the old one.
void appendJsonText(QByteArray &out, QByteArrayView utf8)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const char *data = utf8.data();
    const qsizetype size = utf8.size();
    // Sized exactly: an over-allocation of several times a large record would come fresh from the system on
    // every write, and touching fresh pages costs more than the escaping itself.
    const qsizetype start = out.size();
    // The added bytes are uninitialised, so every one must be written below. The write pointer is
    // taken only after this, as the resize can reallocate.
    out.resize(start + jsonTextSize(utf8));
    char *write = out.data() + start;
    *write++ = '"';
    // Start of the stretch not yet copied: bytes from `run` up to `i` need no escape and are still
    // pending.
    qsizetype run = 0;
    for (qsizetype i = 0; i < size; ++i) {
        // Long stretches need no escape; skip them a word at a time.
        while (i + 8 <= size && !anyToEscape(data + i))
            i += 8;
        // The word skip can land exactly on the end, where `data[i]` would be out of range.
        if (i >= size)
            break;
        const auto c = quint8(data[i]);
        const quint8 kind = kEscape[c];
        if (kind == 0)
            continue;
        if (i > run)
            std::memcpy(write, data + run, size_t(i - run));
        write += i - run;
        run = i + 1;
        *write++ = '\\';
        if (kind == 2) {
            *write++ = 'u';
            *write++ = '0';
            *write++ = '0';
            *write++ = kHex[c >> 4];
            *write++ = kHex[c & 0xf];
            continue;
        }
        switch (c) {
        case '\b': *write++ = 'b'; break;
        case '\f': *write++ = 'f'; break;
        case '\n': *write++ = 'n'; break;
        case '\r': *write++ = 'r'; break;
        case '\t': *write++ = 't'; break;
        // Only the quote and the backslash get here, and each stands for itself after the
        // backslash.
        default: *write++ = char(c); break;
        }
    }
    // Whatever follows the last escape is still pending; for a text without escapes that is the
    // whole text.
    if (size > run)
        std::memcpy(write, data + run, size_t(size - run));
    write += size - run;
    *write++ = '"';
    // Holds only while this function and `jsonTextSize` agree on the length of each escape; change
    // both together.
    Q_ASSERT(write == out.constData() + out.size());
}

namespace {

// `decode` demands exactly this kind and version, so changing either makes existing files count as
// damaged: they load as empty and are set aside at the next write.
constexpr std::string_view kKind = "kavelin.preferences";
constexpr int kVersion = 1;

QString notOurs()
{
    return QStringLiteral("本地配置文件已损坏或不是本应用的配置");
}

QString unreadable()
{
    return QStringLiteral("无法读取本地配置文件");
}

using Signature = PreferencesFile::Signature;

#ifdef Q_OS_UNIX
// Device and inode identify the file itself, so a replacement of equal size and time can still be
// told apart from the old file.
Signature fromStat(const struct stat &info)
{
    Signature signature;
    signature.exists = true;
    signature.size = qint64(info.st_size);
    signature.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    signature.device = quint64(info.st_dev);
    signature.identity = quint64(info.st_ino);
    return signature;
}
#endif

Signature signatureOf(const QString &path)
{
#ifdef Q_OS_UNIX
    // A failed stat gives the default signature, the same one `readFile` records for a missing
    // file.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return fromStat(info);
#else
    const QFileInfo file(path);
    if (!file.exists())
        return {};
    Signature signature;
    signature.exists = true;
    signature.size = file.size();
    signature.modifiedNs = file.lastModified().toMSecsSinceEpoch() * 1000000;
    // A file renamed into place was born when it was written.
    signature.identity = quint64(file.birthTime().toMSecsSinceEpoch());
    return signature;
#endif
}

// The signature the open file will have once it is in place (a rename keeps size, time and identity).
Signature signatureOfOpen(QFileDevice &file)
{
#ifdef Q_OS_UNIX
    // Asks the open handle, not the path, so the answer describes this very file even if another
    // one takes over its name meanwhile.
    struct stat info {};
    if (::fstat(file.handle(), &info) != 0)
        return {};
    return fromStat(info);
#else
    return signatureOf(file.fileName());
#endif
}

// When `failure` is set, `values` is empty. A missing file has neither values nor failure, and the
// default signature.
struct ReadResult {
    PreferenceMap values;
    std::optional<QString> failure;
    Signature signature;
};

ReadResult readFile(const QString &path)
{
    ReadResult result;
    QFile file(path);
    if (!file.exists())
        return result;
    if (!file.open(QIODevice::ReadOnly)) {
        result.failure = unreadable();
        result.signature = signatureOf(path);
        return result;
    }
    // Taken before the content is read: if the file changes during the read, its later signature
    // differs from this one and the next reload reads it again.
    result.signature = signatureOfOpen(file);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.failure = unreadable();
        return result;
    }
    // `decode` throws before the assignment, so a file with one bad entry yields no values at all
    // rather than part of them.
    try {
        result.values = PreferencesFile::decode(bytes);
    } catch (const Failure &failure) {
        result.failure = failure.message();
    }
    return result;
}

bool writeWhole(const QString &path, const QByteArray &bytes, Signature *signature)
{
    WholeFile::Options options;
    // The signature comes from the temporary file just before the rename. Looking at the path
    // afterwards could pick up a file another process has put there since.
    if (signature)
        options.beforeRename = [signature](QFileDevice &file) { *signature = signatureOfOpen(file); };
    return WholeFile::write(path, bytes, options);
}

// Where a damaged file is kept: "<name>.damaged", or "<name>.damaged.N" when an older, different copy is there.
QString damagedCopyPath(const QString &path, const QByteArray &bytes)
{
    QString candidate = path + QStringLiteral(".damaged");
    // The first name has no number, so counting starts at 2: ".damaged", ".damaged.2",
    // ".damaged.3".
    for (int n = 2;; ++n) {
        QFile existing(candidate);
        if (!existing.open(QIODevice::ReadOnly))
            return candidate;
        if (existing.readAll() == bytes)
            return candidate;
        candidate = path + QStringLiteral(".damaged.") + QString::number(n);
    }
}

// True means the save may go on: there is no file to lose, an identical copy exists, or a new copy
// was written. False makes `saveFile` give up and leave the original in place.
bool keepDamagedCopy(const QString &path)
{
    QFile damaged(path);
    if (!damaged.exists())
        return true;
    if (!damaged.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = damaged.readAll();
    if (damaged.error() != QFileDevice::NoError)
        return false;
    const QString copy = damagedCopyPath(path, bytes);
    QFile existing(copy);
    // A copy kept by an earlier attempt whose save then failed is reused, so repeated attempts do
    // not pile up equal copies.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return true;
    return writeWhole(copy, bytes, nullptr);
}

struct SaveResult {
    bool ok = false;
    Signature signature;
};

// Runs on a pool thread and works only on its arguments, never on the store object. The signature
// in the result counts only when `ok` is true.
SaveResult saveFile(const QString &path, const PreferenceMap &values, bool keepDamaged)
{
    SaveResult result;
    const QByteArray bytes = PreferencesFile::encode(values);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return result;
    // Must come before the write, which replaces the only copy of the damaged content.
    if (keepDamaged && !keepDamagedCopy(path))
        return result;
#ifdef Q_OS_WIN
    // Virus scanners and sync tools hold a replaced file open for a moment.
    constexpr int kAttempts = 3;
#else
    constexpr int kAttempts = 1;
#endif
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Waits 100 ms before the second attempt and 200 ms before the third; there is no wait
        // after the last.
        if (attempt > 0)
            QThread::msleep(50UL << attempt);
        if (writeWhole(path, bytes, &result.signature)) {
            result.ok = true;
            return result;
        }
    }
    return result;
}

// JSON has no notation for NaN or infinity, so such a double is refused before it can reach the
// file.
bool writable(const PreferenceValue &value)
{
    return value.type() != PreferenceValue::Type::Double || std::isfinite(value.doubleValue());
}

} // namespace

QString PreferencesFile::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/preferences.json");
}

// Blocks the calling thread on file access; `open` does the same work on a pool thread.
PreferencesFile::PreferencesFile(QString path) : m_path(std::move(path))
{
    // A write cut short by a crash leaves a whole copy of the record, PIN hashes included.
    WholeFile::removeLeftover(m_path);
    ReadResult result = readFile(m_path);
    m_values = std::move(result.values);
    m_failure = std::move(result.failure);
    m_signature = result.signature;
}

PreferencesFile::PreferencesFile(QString path, PreferenceMap values, std::optional<QString> failure,
                                 Signature signature)
    : m_path(std::move(path)), m_values(std::move(values)), m_failure(std::move(failure)), m_signature(signature)
{
}

QCoro::Task<std::shared_ptr<PreferencesFile>> PreferencesFile::open(QString path)
{
    // Captures a copy of the path, since the lambda runs on another thread and the original is
    // moved into the store afterwards.
    const auto read = [path] {
        WholeFile::removeLeftover(path);
        return readFile(path);
    };
    QFuture<ReadResult> reading = QtConcurrent::run(read);
    ReadResult result = co_await reading;
    co_return std::shared_ptr<PreferencesFile>(
        new PreferencesFile(std::move(path), std::move(result.values), std::move(result.failure), result.signature));
}

std::optional<PreferenceValue> PreferencesFile::value(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

QCoro::Task<bool> PreferencesFile::write(QString key, PreferenceValue value)
{
    // The step receives the key and value as by-value parameters, so its coroutine frame owns them
    // and does not depend on the lambda's captures. It does use `this` after its wait, so the
    // store must outlive queued steps.
    return m_queue.run([this, key = std::move(key), value = std::move(value)] { return changeStep(key, value); });
}

QCoro::Task<bool> PreferencesFile::remove(QString key)
{
    return m_queue.run([this, key = std::move(key)] { return changeStep(key, std::nullopt); });
}

QCoro::Task<bool> PreferencesFile::reload()
{
    return m_queue.run([this] { return reloadStep(); });
}

QCoro::Task<bool> PreferencesFile::changeStep(QString key, std::optional<PreferenceValue> value)
{
    if (value && !writable(*value))
        co_return false;
    // Removing what is not there changes nothing, and in a damaged store it must not replace the file.
    if (!value && (m_failure || !m_values.contains(key)))
        co_return true;
    // The copy shares its data until it is modified, so `m_values` stays intact for readers. The
    // queue ensures that it already holds the result of the preceding change.
    PreferenceMap next = m_values;
    if (value)
        next.insert(key, *value);
    else
        next.remove(key);
    // Encoding and writing run on a worker; the cache takes the new values only once they are on disk.
    const SaveResult saved = co_await QtConcurrent::run(&saveFile, m_path, next, m_failure.has_value());
    // A failed save leaves cache, failure and signature as they were, so the caller can simply try
    // again.
    if (!saved.ok)
        co_return false;
    m_values = std::move(next);
    // The file is now a valid one. After a damaged read the cache was empty, so it holds just the
    // value written here; the old content lives on in the kept copy.
    m_failure.reset();
    // With the signature of our own write recorded, the next reload does not mistake it for an
    // outside change.
    m_signature = saved.signature;
    co_return true;
}

QCoro::Task<bool> PreferencesFile::reloadStep()
{
    // An unchanged file is not read again, but a failure already known is raised again, so a
    // damaged store never passes for a merely unchanged one.
    if (signatureOf(m_path) == m_signature) {
        if (m_failure)
            throw FormatError(*m_failure);
        co_return false;
    }
    ReadResult result = co_await QtConcurrent::run(&readFile, m_path);
    // All three members are set before the throw, so a caller that catches the error already finds
    // no values and `readFailure` set.
    m_values = std::move(result.values);
    m_failure = std::move(result.failure);
    m_signature = result.signature;
    if (m_failure)
        throw FormatError(*m_failure);
    co_return true;
}

// Writes one entry per line, such as "a":{"integer":5}, with the type as the inner key. The map is
// ordered by key, so equal maps give equal bytes.
QByteArray PreferencesFile::encode(const PreferenceMap &values)
{
    // Only a reservation: 64 for the envelope, 32 per entry for punctuation, type name and number.
    // List items are not counted, so the buffer may still grow for them.
    qsizetype estimate = 64;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        estimate += jsonTextSize(it.key().toUtf8()) + jsonTextSize(it->utf8()) + 32;
    QByteArray out;
    out.reserve(estimate);
    out += "{\"kind\":\"";
    out += QByteArrayView(kKind.data(), qsizetype(kKind.size()));
    out += "\",\"version\":";
    out += QByteArray::number(kVersion);
    out += ",\"values\":{";
    bool first = true;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        // The separator precedes each entry but the first, which leaves no trailing comma; an
        // empty map still gives a valid empty object.
        out += first ? "\n" : ",\n";
        first = false;
        appendJsonText(out, it.key().toUtf8());
        const PreferenceValue &value = *it;
        switch (value.type()) {
        case PreferenceValue::Type::Text:
            out += ":{\"text\":";
            appendJsonText(out, value.utf8());
            break;
        case PreferenceValue::Type::Bool:
            out += value.boolValue() ? ":{\"bool\":true" : ":{\"bool\":false";
            break;
        case PreferenceValue::Type::Integer:
            out += ":{\"integer\":";
            out += QByteArray::number(value.integerValue());
            break;
        case PreferenceValue::Type::Double: {
            // The shortest text that reads back as the same double, always with a fraction or exponent.
            out += ":{\"double\":";
            out += QByteArray::fromStdString(json::dump(Json(value.doubleValue())));
            break;
        }
        case PreferenceValue::Type::TextList: {
            out += ":{\"textList\":[";
            const QStringList list = value.textList();
            for (qsizetype i = 0; i < list.size(); ++i) {
                if (i > 0)
                    out += ',';
                appendJsonText(out, list[i].toUtf8());
            }
            out += ']';
            break;
        }
        }
        out += '}';
    }
    out += "\n}}\n";
    return out;
}

// All or nothing: a single entry of unknown type or wrong form rejects the file, since skipping it
// would drop it for good at the next write.
PreferenceMap PreferencesFile::decode(QByteArrayView bytes)
{
    const Json root = json::parse(std::string_view(bytes.data(), size_t(bytes.size())), notOurs());
    const Json *kind = json::find(root, "kind");
    const Json *version = json::find(root, "version");
    const Json *values = json::find(root, "values");
    if (kind == nullptr || !kind->is_string() || kind->get_ref<const std::string &>() != kKind || version == nullptr || !version->is_number_integer()
        || *version != kVersion || values == nullptr || !values->is_object())
        throw FormatError(notOurs());
    PreferenceMap result;
    for (auto it = values->begin(); it != values->end(); ++it) {
        const Json &entry = it.value();
        // Exactly one member is required, because its key names the type and its value is the
        // content.
        if (!entry.is_object() || entry.size() != 1)
            throw FormatError(notOurs());
        const std::string &type = entry.begin().key();
        const Json &stored = entry.begin().value();
        PreferenceValue value;
        if (type == "text" && stored.is_string()) {
            const auto &text = stored.get_ref<const std::string &>();
            value = PreferenceValue::fromUtf8(QByteArray(text.data(), qsizetype(text.size())));
        } else if (type == "bool" && stored.is_boolean()) {
            value = PreferenceValue::fromBool(stored.get<bool>());
        } else if (type == "integer" && stored.is_number_integer()) {
            // Above 9223372036854775807 the conversion would wrap: 9223372036854775808 would come
            // out as the lowest negative number.
            if (stored.is_number_unsigned() && stored.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
                throw FormatError(notOurs());
            value = PreferenceValue::fromInteger(stored.get<qint64>());
        } else if (type == "double" && stored.is_number()) {
            // Whole numbers are accepted too, so {"double":1} reads as 1.0.
            value = PreferenceValue::fromDouble(stored.get<double>());
        } else if (type == "textList" && stored.is_array()) {
            QStringList list;
            for (const Json &item : stored) {
                if (!item.is_string())
                    throw FormatError(notOurs());
                list.append(json::toQString(item.get_ref<const std::string &>()));
            }
            value = PreferenceValue::fromTextList(std::move(list));
        } else {
            throw FormatError(notOurs());
        }
        result.insert(json::toQString(it.key()), std::move(value));
    }
    return result;
}
