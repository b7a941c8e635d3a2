/*
 * Makes the player page's decisions as functions without state: its proportions, labels, back
 * action, key routing and failure choices. Each result depends only on the arguments, so callers
 * must ask again when one changes.
 */
#include "playback/player_page_layout.h"

#include <algorithm>

namespace PlayerPageLayout {

Body body(qreal width, qreal height, double aspectRatio)
{
    // Width wins over proportions: 840 x 1000 is taken here although it is taller than wide.
    if (width >= 840)
        return {true, kWidePanel, height};
    if (width > 1.3 * height)
        return {true, kNarrowPanel, height};
    // At 400 x 800, a 16:9 picture gets 225, while a 9:16 one would need 711 and is cut to 512. A
    // ratio of zero or less gives 0.
    const qreal natural = aspectRatio > 0 ? width / aspectRatio : 0;
    return {false, width, std::clamp(natural, qreal(0), std::max(qreal(0), 0.64 * height))};
}

bool showFullscreen(bool television, bool fullscreen)
{
    return television || fullscreen;
}

QString qualityLabel(bool localPlan, qint64 preferredQuality)
{
    if (localPlan)
        return QStringLiteral("本地原画");
    if (preferredQuality != 0)
        return QString::number(preferredQuality) + QLatin1Char('P');
    return QStringLiteral("自动");
}

QString titleLine(const QString &dramaTitle, qint64 episodeNumber, bool localPlan, bool vip, qint64 routeIndex)
{
    QString line = dramaTitle + QStringLiteral(" · 第 ") + QString::number(episodeNumber) + QStringLiteral(" 集");
    if (localPlan)
        line += QStringLiteral(" · 本地");
    if (vip)
        line += QStringLiteral(" · VIP 试看");
    // Counts from zero and leaves the first route unnamed, so index 1 reads as 2.
    if (routeIndex >= 1)
        line += QStringLiteral(" · 线路 ") + QString::number(routeIndex + 1);
    return line;
}

Back back(bool television, bool fullscreen)
{
    // Television never leaves full screen, so back leaves the page there.
    return showFullscreen(television, fullscreen) && !television ? Back::LeaveFullscreen : Back::Leave;
}

bool routesKeys(bool television, bool panelOpen, bool primaryFocus, bool current)
{
    return !television && !panelOpen && primaryFocus && current;
}

Failure failure(bool localFailure, bool allowOnline, bool local, bool localFileRepository)
{
    if (localFailure)
        return {QStringLiteral("重试本地播放"), allowOnline ? FailureExtra::Online : FailureExtra::None};
    return {QStringLiteral("重试播放"), !local && !localFileRepository ? FailureExtra::Diagnostics : FailureExtra::None};
}

} // namespace PlayerPageLayout
