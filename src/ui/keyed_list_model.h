#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// A list of values under stable text keys, for views that must keep their delegates (and the remote focus on
// one) while the list changes: a new list is applied as the removals, moves, insertions and changed values that
// turn the old one into it (`ListDiff`), never as a reset. Roles "key" and "entry".
class KeyedListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by a controller")

    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { KeyRole = Qt::UserRole + 1, EntryRole };

    struct Row {
        QString key;
        QVariant entry;

        friend bool operator==(const Row &, const Row &) = default;
    };

    explicit KeyedListModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return int(m_rows.size()); }
    [[nodiscard]] const QList<Row> &rows() const { return m_rows; }
    // Makes the model hold `rows`; a key that repeats keeps only its first row.
    void replace(QList<Row> rows);

Q_SIGNALS:
    void countChanged();

private:
    QList<Row> m_rows;
};
