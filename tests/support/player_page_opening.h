#pragma once

#include "core/async.h"
#include "core/drama.h"
#include "ui/app_navigator.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <utility>

namespace test {

// What a screen hands the player page when it opens an episode: the page's properties, with the usual defaults.
struct PlayerPageOpening {
    PlayerPageOpening(DramaDetail detail, QObject *repository, QObject *store)
        : detail(std::move(detail)), repository(repository), store(store)
    {
    }

    DramaDetail detail;
    int initialIndex = 0;
    double startPosition = 0;
    bool local = false;
    bool allowOnline = true;
    QString mediaItemId;
    QObject *repository = nullptr;
    QObject *store = nullptr;
    QObject *incoming = nullptr;

    [[nodiscard]] QVariantMap properties() const
    {
        return {
            {QStringLiteral("detail"), QVariant::fromValue(detail)},
            {QStringLiteral("initialIndex"), initialIndex},
            {QStringLiteral("startPosition"), startPosition},
            {QStringLiteral("local"), local},
            {QStringLiteral("allowOnline"), allowOnline},
            {QStringLiteral("mediaItemId"), mediaItemId},
            {QStringLiteral("repository"), QVariant::fromValue(repository)},
            {QStringLiteral("store"), QVariant::fromValue(store)},
            {QStringLiteral("incoming"), QVariant::fromValue(incoming)},
        };
    }
};

// Pushes the player page through the installed navigator, as the screens do; the page comes on a later turn.
inline void openPlayerPage(const PlayerPageOpening &opening)
{
    fireAndForget(PageNavigator::instance().push(PageNavigator::page(u"Kavelin/Playback", u"PlayerScreen.qml"),
                                                 opening.properties()));
}

} // namespace test
