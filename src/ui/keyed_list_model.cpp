/*
 * Serves keyed rows to a view and updates them in place. replace() drops repeated keys, gets the
 * steps from ListDiff, then wraps each structural change of m_rows in its begin and end calls, as
 * attached views require.
 */
#include "ui/keyed_list_model.h"

#include "ui/list_diff.h"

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
            // The key is copied into the set before the row is moved from.
            wanted.insert(row.key);
            target.append(std::move(row));
        }
    }
    const int before = count();
    // The steps are all computed before m_rows changes, and each one's indexes assume the earlier
    // ones were applied, so their order must stay.
    for (const ListDiff::Step &step : ListDiff::steps(m_rows, target, &Row::key)) {
        switch (step.kind) {
        case ListDiff::Kind::Remove:
            beginRemoveRows({}, step.first, step.last);
            ListDiff::apply(m_rows, step, target);
            endRemoveRows();
            break;
        case ListDiff::Kind::Insert:
            beginInsertRows({}, step.first, step.last);
            ListDiff::apply(m_rows, step, target);
            endInsertRows();
            break;
        case ListDiff::Kind::Move:
            // Moves only go up, so step.last is already the destination Qt expects: row 5 to place
            // 2 passes 2.
            beginMoveRows({}, step.first, step.first, {}, step.last);
            ListDiff::apply(m_rows, step, target);
            endMoveRows();
            break;
        case ListDiff::Kind::Change:
            ListDiff::apply(m_rows, step, target);
            // Rows are matched by key, so only the entry can differ.
            Q_EMIT dataChanged(index(step.first), index(step.last), {EntryRole});
            break;
        }
    }
    if (count() != before)
        Q_EMIT countChanged();
}
