#pragma once

#include "core/drama.h"

#include <QList>
#include <QVariantList>

// The episodes and the quality chosen to download of one drama, as the download picker closes with it.
class DownloadSelection
{
    Q_GADGET
    Q_PROPERTY(QVariantList episodes READ episodeList CONSTANT)
    Q_PROPERTY(int quality MEMBER quality CONSTANT)
    Q_PROPERTY(int count READ count CONSTANT)

public:
    static constexpr int kInitialLimit = 500;

    // In the order of the drama's episode list.
    QList<Episode> episodes{};
    int quality = 0;

    // What the picker starts with: the first 500 episodes that may be chosen, VIP ones only when
    // `includeVip`, at `quality`.
    [[nodiscard]] static DownloadSelection initial(const QList<Episode> &episodes, int quality, bool includeVip);

    [[nodiscard]] QVariantList episodeList() const;
    [[nodiscard]] int count() const { return int(episodes.size()); }

    friend bool operator==(const DownloadSelection &, const DownloadSelection &) = default;
};
