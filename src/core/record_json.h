#pragma once

// Member readers and a writer shared by the record readers of core replies.

#include "core/failures.h"
#include "core/json.h"

#include <QList>
#include <QString>

#include <string_view>

namespace records {

[[noreturn]] inline void formatFailure()
{
    throw FormatError(json::defaultFormatMessage());
}

// A member that must be a list when present; null when missing or null.
[[nodiscard]] inline const Json *list(const Json &object, std::string_view key)
{
    const Json *member = json::find(object, key);
    if (member == nullptr || member->is_null())
        return nullptr;
    if (!member->is_array())
        formatFailure();
    return member;
}

// A member that must be an object.
[[nodiscard]] inline const Json &object(const Json &object, std::string_view key)
{
    const Json *member = json::find(object, key);
    if (member == nullptr || !member->is_object())
        formatFailure();
    return *member;
}

inline void requireObject(const Json &value)
{
    if (!value.is_object())
        formatFailure();
}

// A member that must be a list when present, of objects each read by `read`; empty when missing or null.
template<typename T, typename Read>
[[nodiscard]] QList<T> objects(const Json &object, std::string_view key, Read read)
{
    QList<T> values;
    if (const Json *members = list(object, key)) {
        values.reserve(qsizetype(members->size()));
        for (const Json &element : *members) {
            requireObject(element);
            values.append(read(element));
        }
    }
    return values;
}

// intValue of a member; 0 when missing.
[[nodiscard]] inline qint64 integer(const Json &object, std::string_view key)
{
    const Json *member = json::find(object, key);
    return member == nullptr ? 0 : json::intValue(*member);
}

// True only when the member is the JSON value true.
[[nodiscard]] inline bool flag(const Json &object, std::string_view key)
{
    const Json *member = json::find(object, key);
    return member != nullptr && json::isTrue(*member);
}

// Writes members in the order given, straight into the member list: the keys are known to be distinct, so the
// duplicate search of operator[] is skipped.
class ObjectWriter
{
public:
    explicit ObjectWriter(std::size_t size) : m_value(Json::object())
    {
        members().reserve(size);
    }
    ObjectWriter &add(const char *key, Json value)
    {
        members().emplace_back(key, std::move(value));
        return *this;
    }
    ObjectWriter &add(const char *key, const QString &value) { return add(key, Json(json::toStd(value))); }
    [[nodiscard]] Json take() { return std::move(m_value); }

private:
    Json::object_t &members() { return m_value.get_ref<Json::object_t &>(); }
    Json m_value;
};

} // namespace records
