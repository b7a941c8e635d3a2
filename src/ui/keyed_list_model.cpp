#include "ui/keyed_list_model.h"

#include <QSet>

KeyedListModel::KeyedListModel(QObject *parent) : QAbstractListModel(parent) {}

int KeyedListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant KeyedListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    if (role == KeyRole)
        return row.key;
    if (role == EntryRole)
        return row.entry;
    return {};
}

QHash<int, QByteArray> KeyedListModel::roleNames() const
{
    return {{KeyRole, QByteArrayLiteral("key")}, {EntryRole, QByteArrayLiteral("entry")}};
}

void KeyedListModel::replace(QList<Row> rows)
{
    QSet<QString> wanted;
    QList<Row> target;
    target.reserve(rows.size());
    for (Row &row : rows) {
        if (!wanted.contains(row.key)) {
            wanted.insert(row.key);
            target.append(std::move(row));
        }
    }
    const int before = count();

    // Removals first, back to front, a run of neighbours at a time.
    for (qsizetype last = m_rows.size() - 1; last >= 0; --last) {
        if (wanted.contains(m_rows.at(last).key))
            continue;
        qsizetype first = last;
        while (first > 0 && !wanted.contains(m_rows.at(first - 1).key))
            --first;
        beginRemoveRows({}, int(first), int(last));
        m_rows.remove(first, last - first + 1);
        endRemoveRows();
        last = first;
    }

    // Every row left is wanted; walk the target, moving rows up to their place and inserting new ones in runs.
    QSet<QString> present;
    for (const Row &row : std::as_const(m_rows))
        present.insert(row.key);
    for (qsizetype at = 0; at < target.size(); ++at) {
        const Row &row = target.at(at);
        if (!present.contains(row.key)) {
            qsizetype end = at + 1;
            while (end < target.size() && !present.contains(target.at(end).key))
                ++end;
            beginInsertRows({}, int(at), int(end - 1));
            for (qsizetype i = at; i < end; ++i)
                m_rows.insert(i, target.at(i));
            endInsertRows();
            at = end - 1;
            continue;
        }
        if (m_rows.at(at).key != row.key) {
            qsizetype from = at + 1;
            while (m_rows.at(from).key != row.key)
                ++from;
            beginMoveRows({}, int(from), int(from), {}, int(at));
            m_rows.move(from, at);
            endMoveRows();
        }
        if (m_rows.at(at).entry != row.entry) {
            m_rows[at].entry = row.entry;
            const QModelIndex changed = index(int(at));
            Q_EMIT dataChanged(changed, changed, {EntryRole});
        }
    }
    if (count() != before)
        Q_EMIT countChanged();
}
