#pragma once

#include "core/drama.h"

#include <QString>

#include <utility>

// A drama with the given id, title and source, its source id the part of the id after "<source>:" (none when the
// id has no such prefix), and every other field as an empty object reads. Tests set further fields directly.
inline Drama makeDrama(const QString &id, const QString &title = QStringLiteral("重生之我在短剧"),
                       const QString &source = Drama::defaultSource())
{
    Drama drama;
    drama.id = id;
    drama.title = title;
    drama.source = source;
    if (const QString prefix = source + u':'; id.startsWith(prefix))
        drama.sourceId = id.mid(prefix.size());
    return drama;
}

// `drama` with episodes 1..count, ids "e<n>", VIP from episode `freeEpisodes` + 1 on.
inline DramaDetail makeDetail(Drama drama, int count, int freeEpisodes = -1)
{
    DramaDetail detail;
    drama.episodes = count;
    detail.drama = std::move(drama);
    for (int number = 1; number <= count; ++number) {
        Episode episode;
        episode.id = QStringLiteral("e%1").arg(number);
        episode.number = number;
        episode.vip = freeEpisodes >= 0 && number > freeEpisodes;
        detail.episodes << episode;
    }
    return detail;
}
