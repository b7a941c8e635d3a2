#pragma once

#include "core/serial_queue.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <variant>

// One value of the key-value preferences store: text, bool, integer, double or a list of texts. Text is kept as
// UTF-8 and shared on copy, so a record of many megabytes passes between the store, its cache and the writer
// thread without being copied.
class PreferenceValue
{
public:
    enum class Type { Text, Bool, Integer, Double, TextList };

    // The empty text.
    PreferenceValue() = default;

    [[nodiscard]] static PreferenceValue fromText(const QString &text);
    // `utf8` must be valid UTF-8; it is not checked again.
    [[nodiscard]] static PreferenceValue fromUtf8(QByteArray utf8);
    [[nodiscard]] static PreferenceValue fromBool(bool value);
    [[nodiscard]] static PreferenceValue fromInteger(qint64 value);
    [[nodiscard]] static PreferenceValue fromDouble(double value);
    [[nodiscard]] static PreferenceValue fromTextList(QStringList values);

    [[nodiscard]] Type type() const noexcept { return Type(m_value.index()); }
    [[nodiscard]] bool isText() const noexcept { return type() == Type::Text; }
    [[nodiscard]] bool isBool() const noexcept { return type() == Type::Bool; }

    // Each accessor gives the empty or zero value when the value has another type.
    [[nodiscard]] QString text() const;
    [[nodiscard]] QByteArray utf8() const;
    [[nodiscard]] bool boolValue() const;
    [[nodiscard]] qint64 integerValue() const;
    [[nodiscard]] double doubleValue() const;
    [[nodiscard]] QStringList textList() const;

    friend bool operator==(const PreferenceValue &, const PreferenceValue &) = default;

private:
    using Stored = std::variant<QByteArray, bool, qint64, double, QStringList>;
    explicit PreferenceValue(Stored value) : m_value(std::move(value)) {}

    Stored m_value;
};

using PreferenceMap = QMap<QString, PreferenceValue>;

// The platform's key-value preferences store: typed values under text keys, served from an in-memory cache and
// written through to storage. Lives on the UI loop; reads never wait for a write.
class Preferences
{
public:
    virtual ~Preferences() = default;

    // Why the stored values cannot be read (the storage is damaged or not ours); none when they can. While set,
    // no value is served, and the damaged storage is kept aside before a write replaces it.
    [[nodiscard]] virtual std::optional<QString> readFailure() const = 0;
    // The whole cache.
    [[nodiscard]] virtual PreferenceMap values() const = 0;
    [[nodiscard]] virtual std::optional<PreferenceValue> value(const QString &key) const;
    [[nodiscard]] virtual QStringList keys() const;

    // Stores one value; true once it is in storage. The cache changes only then.
    virtual QCoro::Task<bool> write(QString key, PreferenceValue value) = 0;
    virtual QCoro::Task<bool> remove(QString key) = 0;
    // Re-reads the cache from storage: true when it was read again, false when storage is unchanged since the
    // last read or write. Damaged storage raises FormatError and leaves no values (readFailure is set).
    virtual QCoro::Task<bool> reload() = 0;

    QCoro::Task<bool> setString(QString key, const QString &value);
    QCoro::Task<bool> setBool(QString key, bool value);
    QCoro::Task<bool> setInteger(QString key, qint64 value);
    QCoro::Task<bool> setDouble(QString key, double value);
    QCoro::Task<bool> setStringList(QString key, QStringList value);
};

// Appends `utf8` (valid UTF-8) as a JSON string: quotes, backslashes and control characters escaped, everything
// else as is.
void appendJsonText(QByteArray &out, QByteArrayView utf8);
// The size of that JSON string, quotes included.
[[nodiscard]] qsizetype jsonTextSize(QByteArrayView utf8);

// The preferences store as one typed JSON file, written whole and atomically: a temporary sibling, flushed to
// disk, renamed into place. A torn, unreadable or foreign file is never replaced without first being kept beside
// it as "<name>.damaged".
class PreferencesFile final : public Preferences
{
public:
    // "preferences.json" in the application-support directory.
    [[nodiscard]] static QString defaultPath();

    // Reads the file at once. A missing file is an empty store; a damaged one sets readFailure.
    explicit PreferencesFile(QString path);
    // The same, with the file read on a pool thread: start-up shows its first frame meanwhile.
    [[nodiscard]] static QCoro::Task<std::shared_ptr<PreferencesFile>> open(QString path);

    [[nodiscard]] const QString &path() const noexcept { return m_path; }

    [[nodiscard]] std::optional<QString> readFailure() const override { return m_failure; }
    [[nodiscard]] PreferenceMap values() const override { return m_values; }
    [[nodiscard]] std::optional<PreferenceValue> value(const QString &key) const override;
    [[nodiscard]] QStringList keys() const override { return m_values.keys(); }

    QCoro::Task<bool> write(QString key, PreferenceValue value) override;
    QCoro::Task<bool> remove(QString key) override;
    QCoro::Task<bool> reload() override;

    // The file's text for a set of values, and back (FormatError for anything that is not such a file).
    [[nodiscard]] static QByteArray encode(const PreferenceMap &values);
    [[nodiscard]] static PreferenceMap decode(QByteArrayView bytes);

    // What tells one version of the file from another without reading it.
    struct Signature {
        bool exists = false;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        quint64 device = 0;
        quint64 identity = 0;
        friend bool operator==(const Signature &, const Signature &) = default;
    };

private:
    PreferencesFile(QString path, PreferenceMap values, std::optional<QString> failure, Signature signature);

    QCoro::Task<bool> changeStep(QString key, std::optional<PreferenceValue> value);
    QCoro::Task<bool> reloadStep();

    QString m_path;
    PreferenceMap m_values;
    std::optional<QString> m_failure;
    Signature m_signature;
    // Writes and reloads each start from the cache the previous one left.
    SerialQueue m_queue;
};
