/*
 * Builds the picker's starting choice from a drama's episodes and hands the chosen ones to views
 * as variants.
 */
#include "core/download_selection.h"

DownloadSelection DownloadSelection::initial(const QList<Episode> &episodes, int quality, bool includeVip)
{
    DownloadSelection selection;
    selection.quality = quality;
    for (const Episode &episode : episodes) {
        // Tests the episodes taken, not those seen, so skipped VIP episodes do not use up the
        // limit.
        if (selection.episodes.size() >= kInitialLimit)
            break;
        if (episode.vip && !includeVip)
            continue;
        selection.episodes.append(episode);
    }
    return selection;
}

QVariantList DownloadSelection::episodeList() const
{
    QVariantList list;
    list.reserve(episodes.size());
    for (const Episode &episode : episodes)
        list.append(QVariant::fromValue(episode));
    return list;
}
