#pragma once

#include "core/failures.h"
#include "store/preferences_file.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

// Raised when a failed write could neither be confirmed nor undone; the store locks itself until the record is
// read again or a backup is restored.
class SnapshotRecoveryRequired : public Failure
{
public:
    SnapshotRecoveryRequired();
    void raise() const override { throw *this; }
    [[nodiscard]] SnapshotRecoveryRequired *clone() const override { return new SnapshotRecoveryRequired(*this); }
};

// The record's values in insertion order, looked up by key. Copies share their data until one of them changes,
// so taking a copy to merge a change into costs nothing.
class SnapshotValues
{
public:
    struct Entry {
        QString key;
        PreferenceValue value;
        friend bool operator==(const Entry &, const Entry &) = default;
    };

    [[nodiscard]] qsizetype size() const noexcept { return m_entries.size(); }
    [[nodiscard]] bool isEmpty() const noexcept { return m_entries.isEmpty(); }
    [[nodiscard]] bool contains(const QString &key) const { return m_index.contains(key); }
    [[nodiscard]] const PreferenceValue *find(const QString &key) const;
    [[nodiscard]] std::optional<PreferenceValue> value(const QString &key) const;
    [[nodiscard]] QStringList keys() const;
    [[nodiscard]] const QList<Entry> &entries() const noexcept { return m_entries; }
    [[nodiscard]] QList<Entry>::const_iterator begin() const { return m_entries.cbegin(); }
    [[nodiscard]] QList<Entry>::const_iterator end() const { return m_entries.cend(); }

    // Replaces the value in its place, or appends the key at the end.
    void insert(const QString &key, PreferenceValue value);
    void insertText(const QString &key, const QString &text) { insert(key, PreferenceValue::fromText(text)); }
    void insertBool(const QString &key, bool value) { insert(key, PreferenceValue::fromBool(value)); }
    bool remove(const QString &key);

    friend bool operator==(const SnapshotValues &a, const SnapshotValues &b) { return a.m_entries == b.m_entries; }

private:
    QList<Entry> m_entries;
    QHash<QString, qsizetype> m_index;
};

// The preferences record "localSnapshot.v1": every value the application keeps about its users, in one text
// value of the preferences store. Read once into memory, written whole on every change, with a rollback of
// whatever a failed write left behind.
class LocalSnapshot
{
public:
    static inline const QString kKey = QStringLiteral("localSnapshot.v1");
    static constexpr qsizetype kMaxBytes = 16 * 1024 * 1024;

    explicit LocalSnapshot(std::shared_ptr<Preferences> preferences);

    // Whether the key belongs to the record: a global key, a per-profile key written bare, or
    // "profile.<id>.<per-profile key>".
    [[nodiscard]] static bool owns(QStringView key);
    // Keys whose value is a bool; every other owned key holds a text.
    [[nodiscard]] static bool isBoolKey(QStringView key);
    [[nodiscard]] static const QStringList &globalKeys();
    [[nodiscard]] static const QStringList &profileKeys();

    // Fills `values` from the preferences cache. A bad record raises FormatError and leaves `values` as it was.
    void reloadValues();
    // The same reading as a pure function of a copy of the cache, so that a worker thread can do it.
    [[nodiscard]] static SnapshotValues decode(const PreferenceMap &cache);
    // Takes values that `decode` read from `cache`.
    void adoptValues(SnapshotValues values, const PreferenceMap &cache);
    // Whether the preferences still hold the record these values were last read from or written as. Others
    // sharing the preferences may have written them since, which the preferences' own re-read does not tell.
    [[nodiscard]] bool isCurrent() const;

    [[nodiscard]] SnapshotValues values() const { return m_values; }
    [[nodiscard]] std::optional<QString> getString(const QString &key) const;
    // The text as UTF-8, for the large JSON texts that are decoded as such.
    [[nodiscard]] std::optional<QByteArray> getUtf8(const QString &key) const;
    [[nodiscard]] std::optional<bool> getBool(const QString &key) const;

    // The record's text for a set of values.
    [[nodiscard]] static QByteArray encode(const SnapshotValues &values);

    // Writes `values` as the complete new record and makes them `values`. Encoding and writing run on worker
    // threads; `values` changes only after a confirmed write.
    QCoro::Task<> commit(SnapshotValues values);

private:
    QCoro::Task<bool> rollback(std::optional<PreferenceValue> remembered);

    std::shared_ptr<Preferences> m_preferences;
    SnapshotValues m_values;
    // The record as this snapshot last read or wrote it; none for a cache without one.
    std::optional<PreferenceValue> m_record;
};
