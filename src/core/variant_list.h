#pragma once

#include <QList>
#include <QVariant>

// A list of records for views.
template<typename T>
[[nodiscard]] QVariantList toVariantList(const QList<T> &values)
{
    QVariantList list;
    list.reserve(values.size());
    for (const T &value : values)
        list.append(QVariant::fromValue(value));
    return list;
}
