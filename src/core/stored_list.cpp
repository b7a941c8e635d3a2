/*
 * Parses stored text and moves out the elements that are objects: [{"a":1},2] gives one record.
 */
#include "core/stored_list.h"

QList<Json> readJsonList(const std::optional<QString> &text)
{
    const std::string utf8 = text ? text->toStdString() : std::string("[]");
    Json value = json::tryParse(utf8);
    QList<Json> objects;
    if (!value.is_array())
        return objects;
    for (Json &element : value) {
        if (element.is_object())
            objects.append(std::move(element));
    }
    return objects;
}
