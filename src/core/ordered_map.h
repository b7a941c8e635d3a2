#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <utility>

// A map from text keys that iterates in insertion order; replacing a value keeps its place. A copy costs
// nothing until one side changes.
template<typename V>
class OrderedMap
{
public:
    using Entry = std::pair<QString, V>;
    using const_iterator = typename QList<Entry>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<Entry> entries)
    {
        for (const Entry &entry : entries)
            insert(entry.first, entry.second);
    }

    [[nodiscard]] qsizetype size() const { return m_entries.size(); }
    [[nodiscard]] bool isEmpty() const { return m_entries.isEmpty(); }
    [[nodiscard]] bool contains(const QString &key) const { return m_index.contains(key); }

    [[nodiscard]] const V *find(const QString &key) const
    {
        const auto found = m_index.constFind(key);
        return found == m_index.cend() ? nullptr : &m_entries.at(*found).second;
    }

    // The same lookup, trying position `hint` first and leaving it after the entry found: walking maps
    // kept in one order costs a comparison per key instead of a hash lookup.
    [[nodiscard]] const V *find(const QString &key, qsizetype &hint) const
    {
        if (hint >= 0 && hint < m_entries.size() && m_entries.at(hint).first == key)
            return &m_entries.at(hint++).second;
        const auto found = m_index.constFind(key);
        if (found == m_index.cend())
            return nullptr;
        hint = *found + 1;
        return &m_entries.at(*found).second;
    }

    void insert(const QString &key, V value)
    {
        const auto found = m_index.constFind(key);
        if (found != m_index.cend()) {
            m_entries[*found].second = std::move(value);
            return;
        }
        m_index.insert(key, m_entries.size());
        m_entries.emplace_back(key, std::move(value));
    }

    // Costs a pass over the later entries; the maps here change far less often than they are read.
    bool remove(const QString &key)
    {
        const auto found = m_index.constFind(key);
        if (found == m_index.cend())
            return false;
        const qsizetype at = *found;
        m_index.erase(found);
        m_entries.removeAt(at);
        for (qsizetype i = at; i < m_entries.size(); ++i)
            m_index[m_entries.at(i).first] = i;
        return true;
    }

    [[nodiscard]] QStringList keys() const
    {
        QStringList keys;
        keys.reserve(m_entries.size());
        for (const Entry &entry : m_entries)
            keys.append(entry.first);
        return keys;
    }

    void reserve(qsizetype count)
    {
        m_entries.reserve(count);
        m_index.reserve(count);
    }

    [[nodiscard]] const_iterator begin() const { return m_entries.begin(); }
    [[nodiscard]] const_iterator end() const { return m_entries.end(); }
    [[nodiscard]] const Entry &at(qsizetype i) const { return m_entries.at(i); }

private:
    QList<Entry> m_entries;
    QHash<QString, qsizetype> m_index;
};
