/*
 * Turns a playback intent into a stable identity hash and into the JSON a receiver reads, and runs
 * a push through one process-wide flow that setLanPushFlow replaces.
 */
#include "data/lan/lan_playback_intent.h"

#include "data/lan/lan_json.h"
#include "data/lan/lan_sync_models.h"

namespace {

// Created on first call, so installing a flow works even while other static objects are still
// being built.
LanPushFlow &installedFlow()
{
    static LanPushFlow flow;
    return flow;
}

} // namespace

QString LanPlaybackIntent::identity() const
{
    return lanHash(LanJson(LanJson::List{LanJson(drama.id), LanJson(episodeId), LanJson(episode)}));
}

Json LanPlaybackIntent::toJson() const
{
    Json value = Json::object();
    value["drama"] = lanCompactDrama(drama).toJson();
    value["episodeId"] = json::toStd(episodeId);
    value["episode"] = episode;
    value["position"] = position;
    value["playing"] = playing;
    return value;
}

QCoro::Task<> showLanPush(LanPlaybackLink *controller, LanPushRequest request)
{
    // A copy: the flow may be replaced while this push runs.
    const LanPushFlow flow = installedFlow();
    if (flow)
        co_await flow(controller, std::move(request));
}

void setLanPushFlow(LanPushFlow flow)
{
    installedFlow() = std::move(flow);
}
