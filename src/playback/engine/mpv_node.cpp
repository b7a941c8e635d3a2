/*
 * Copies a libmpv node tree into nested QVariants by recursion, so the result outlives libmpv's
 * memory; an invalid QVariant stands in for whatever cannot be decoded.
 */
#include "playback/engine/mpv_node.h"

#include <mpv/client.h>

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace {

constexpr int kMaxDepth = 10;
constexpr int kMaxItems = 16'384;

QVariant decode(const mpv_node &node, int depth)
{
    // The root is depth 0, so values down to depth 10 are read and one at depth 11 comes back
    // invalid.
    if (depth > kMaxDepth)
        return {};
    switch (node.format) {
    case MPV_FORMAT_STRING:
    case MPV_FORMAT_OSD_STRING:
        return node.u.string ? QVariant(QString::fromUtf8(node.u.string)) : QVariant();
    case MPV_FORMAT_FLAG:
        return node.u.flag != 0;
    case MPV_FORMAT_INT64:
        return qlonglong(node.u.int64);
    case MPV_FORMAT_DOUBLE:
        return node.u.double_;
    case MPV_FORMAT_NODE_ARRAY:
    case MPV_FORMAT_NODE_MAP: {
        const mpv_node_list *list = node.u.list;
        if (list == nullptr || list->num < 0 || list->num > kMaxItems || (list->num > 0 && list->values == nullptr))
            return {};
        if (node.format == MPV_FORMAT_NODE_ARRAY) {
            QVariantList items;
            items.reserve(list->num);
            // An element that cannot be decoded keeps its place as an invalid value, so indexes
            // still match libmpv's.
            for (int i = 0; i < list->num; ++i)
                items << decode(list->values[i], depth + 1);
            return items;
        }
        if (list->num > 0 && list->keys == nullptr)
            return {};
        QVariantMap items;
        for (int i = 0; i < list->num; ++i) {
            // A repeated key ends up with its last value, since insert() overwrites.
            if (list->keys[i] != nullptr)
                items.insert(QString::fromUtf8(list->keys[i]), decode(list->values[i], depth + 1));
        }
        return items;
    }
    default:
        return {};
    }
}

} // namespace

QVariant decodeMpvNode(const mpv_node &node)
{
    return decode(node, 0);
}
