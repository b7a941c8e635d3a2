/*
 * Decides how a list of probed episodes can be joined into one file and builds the ffmpeg
 * arguments that make each episode fit. `create` elects a reference probe for video and, if some
 * episode has sound, another for audio, then flags the episodes whose signatures differ and throws
 * where a needed conversion is not supported. `normalizeArguments` later reads those flags by
 * position, so its index must follow the order of the list given to `create`. A flagged stream is
 * encoded to the reference's values, and an unflagged one is copied.
 */
#include "media/merge_plan.h"

#include "core/failures.h"
#include "core/json.h"

#include <QHash>

#include <algorithm>

namespace {

// The comparison is exact and case-sensitive, and an empty text is in none of the sets the header
// defines.
template <std::size_t N>
bool isIn(const std::array<std::string_view, N> &set, const QString &value)
{
    const std::string text = value.toStdString();
    return std::find(set.begin(), set.end(), text) != set.end();
}

// A missing key and a JSON null both give an empty text, which callers replace by a default or
// compare as it is.
QString textOf(const Json &stream, std::string_view key)
{
    const Json *value = json::find(stream, key);
    return value && !value->is_null() ? json::toQString(json::textForm(*value)) : QString();
}

// A number, or a text holding one; anything else counts as 0.
qint64 numberOf(const Json &stream, std::string_view key)
{
    const Json *value = json::find(stream, key);
    return value ? json::intValue(*value) : 0;
}

QString codecOf(const Json &stream)
{
    return textOf(stream, "codec_name");
}

} // namespace

// Needs at least one probe, because `order.first()` is read unconditionally; `create` checks this
// before both calls. `order` exists because a QHash has no dependable iteration order. Example:
// signatures A, B, B, A lasting 10, 20, 20 and 15 give two members each, B's 40 beats A's 25, and
// the probe at index 1 is returned.
MediaProbe MergePlan::majority(const QList<MediaProbe> &probes, Signature key)
{
    struct Group {
        qsizetype first = 0;
        int members = 0;
        double duration = 0;
    };
    QList<QString> order;
    QHash<QString, Group> groups;
    for (qsizetype i = 0; i < probes.size(); ++i) {
        const QString signature = (probes.at(i).*key)();
        auto group = groups.find(signature);
        if (group == groups.end()) {
            // The count and duration start at zero because the lines below add this probe as well.
            group = groups.insert(signature, Group{i, 0, 0});
            order.append(signature);
        }
        group->members += 1;
        group->duration += probes.at(i).duration();
    }
    // Stable, so groups equal in both keys keep the order in which they first occurred.
    std::stable_sort(order.begin(), order.end(), [&groups](const QString &a, const QString &b) {
        const Group left = groups.value(a);
        const Group right = groups.value(b);
        if (left.members != right.members)
            return left.members > right.members;
        return left.duration > right.duration;
    });
    return probes.at(groups.value(order.first()).first);
}

MergePlan MergePlan::create(QList<MediaProbe> probes)
{
    const qsizetype n = probes.size();
    // Written as a negated `> 0` so that a NaN duration is refused too.
    const bool incomplete = std::any_of(probes.cbegin(), probes.cend(), [](const MediaProbe &probe) {
        return probe.videoCodec().isEmpty() || !(probe.duration() > 0);
    });
    if (n < 2 || incomplete)
        throw AppFailure(QStringLiteral("请至少选择两集完整视频"));

    MergePlan plan;
    plan.m_videoReference = majority(probes, &MediaProbe::videoSignature);
    // Silent episodes have no vote on the audio reference. With three silent episodes and two AAC
    // ones the reference is AAC, and the silent ones later get a generated track.
    QList<MediaProbe> withAudio;
    for (const MediaProbe &probe : std::as_const(probes)) {
        if (probe.hasAudio())
            withAudio.append(probe);
    }
    if (!withAudio.isEmpty())
        plan.m_audioReference = majority(withAudio, &MediaProbe::audioSignature);

    const QString videoSignature = plan.m_videoReference.videoSignature();
    const QString audioSignature = plan.m_audioReference ? plan.m_audioReference->audioSignature() : QString();
    for (const MediaProbe &probe : std::as_const(probes)) {
        plan.m_encodeVideo.append(probe.videoSignature() != videoSignature);
        plan.m_encodeAudio.append(plan.m_audioReference && probe.audioSignature() != audioSignature);
    }

    const QString audioCodec = plan.m_audioReference ? codecOf(plan.m_audioReference->audio()) : QString();
    const bool anyAudio = plan.m_encodeAudio.contains(true);
    // One differing episode is enough to encode them all: flags of false, true, false become true,
    // true, true. The joined AAC track then comes from one encoder with one profile rather than
    // from a mix of copied and new audio.
    plan.m_uniformAac = audioCodec == QLatin1String("aac") && anyAudio;
    if (plan.m_uniformAac)
        plan.m_encodeAudio.fill(true);

    const QString videoCodec = plan.m_videoReference.videoCodec();
    // Checked only when some video must be encoded. Episodes that all share another codec pass
    // here and are copied.
    if (plan.m_encodeVideo.contains(true) && !isIn(kReencodableVideo, videoCodec))
        throw AppFailure(QStringLiteral("多数分集为 %1，当前不能将其他格式转换为此编码；原文件已保留。").arg(videoCodec));
    // An absent transfer differs from a present one: the empty text stands for it.
    const QString referenceTransfer = textOf(plan.m_videoReference.video(), "color_transfer");
    // The filters built in `normalizeArguments` change size and pixel format but not the transfer
    // curve, so a mismatch involving HDR is refused. "bt709" against a "smpte2084" reference
    // throws, while "bt709" against an absent transfer passes. Copied episodes are skipped.
    for (qsizetype i = 0; i < n; ++i) {
        if (!plan.m_encodeVideo.at(i))
            continue;
        const QString transfer = textOf(probes.at(i).video(), "color_transfer");
        if ((isIn(kHdrTransfers, transfer) || isIn(kHdrTransfers, referenceTransfer)) && transfer != referenceTransfer)
            throw AppFailure(QStringLiteral("分集包含不同 HDR 色彩格式，暂不自动转换，避免改变画面色彩。"));
    }
    if (plan.m_audioReference && anyAudio && !isIn(kReencodableAudio, audioCodec))
        throw AppFailure(QStringLiteral("多数音轨格式暂不支持统一编码，可先按分集导出。"));

    // Both codecs must suit a transport stream: h264 with aac does, h264 with flac does not.
    // Without any audio the video codec decides alone.
    plan.m_transportStream
        = isIn(kReencodableVideo, videoCodec) && (!plan.m_audioReference || isIn(kTransportStreamAudio, audioCodec));
    // Matroska keeps a track's codec setup data once, in its header, so all episodes must agree on
    // it. A transport stream carries that data within the video itself and needs no such check.
    // Hashes absent everywhere compare equal.
    if (!plan.m_transportStream) {
        const QString extradata = textOf(plan.m_videoReference.video(), "extradata_hash");
        for (const MediaProbe &probe : std::as_const(probes)) {
            if (textOf(probe.video(), "extradata_hash") != extradata)
                throw AppFailure(QStringLiteral("视频编码参数不适合直接拼接，可保留分集并导出 Emby。"));
        }
    }
    return plan;
}

// ffmpeg applies options to the next file named, so the order is fixed: inputs, stream maps,
// codecs, container options and finally the output. An index outside the list reads as false from
// `value` and leads to a stream copy.
QStringList MergePlan::normalizeArguments(const QString &input, const QString &output, const MediaProbe &probe,
                                          qsizetype index) const
{
    QStringList arguments{QStringLiteral("-i"), input};
    const Json referenceAudio = m_audioReference ? m_audioReference->audio() : Json::object();
    const bool silence = m_audioReference && !probe.hasAudio();
    // The silent track is a second input, which is why its map below is 1:a:0. One or two channels
    // are named directly, and other counts use the reported layout or else stereo. A stereo
    // reference at 48000 Hz gives "anullsrc=r=48000:cl=stereo".
    if (silence) {
        const qint64 channels = numberOf(referenceAudio, "channels");
        QString layout = channels == 1 ? QStringLiteral("mono") : channels == 2 ? QStringLiteral("stereo")
                                                                                : textOf(referenceAudio, "channel_layout");
        if (layout.isEmpty())
            layout = QStringLiteral("stereo");
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("anullsrc=r=%1:cl=%2").arg(numberOf(referenceAudio, "sample_rate")).arg(layout);
    }
    // Explicit maps keep one video and at most one audio stream; subtitles and additional tracks
    // are left out of the part.
    arguments << QStringLiteral("-map") << QStringLiteral("0:v:0");
    if (m_audioReference)
        arguments << QStringLiteral("-map") << (silence ? QStringLiteral("1:a:0") : QStringLiteral("0:a:0"));

    const QString videoCodec = m_videoReference.videoCodec();
    const bool hevc = videoCodec == QLatin1String("hevc");
    if (m_encodeVideo.value(index)) {
        const Json referenceVideo = m_videoReference.video();
        const qint64 width = numberOf(referenceVideo, "width");
        const qint64 height = numberOf(referenceVideo, "height");
        QString pixelFormat = textOf(referenceVideo, "pix_fmt");
        if (pixelFormat.isEmpty())
            pixelFormat = QStringLiteral("yuv420p");
        QString aspect = textOf(referenceVideo, "sample_aspect_ratio");
        if (aspect.isEmpty())
            aspect = QStringLiteral("1:1");
        // A colon separates options in ffmpeg's filter syntax, so a ratio of 32:27 has to be
        // written 32/27.
        aspect.replace(QLatin1Char(':'), QLatin1Char('/'));
        // `create` lets only h264 or hevc references get here. The picture is fitted inside the
        // reference frame and centred with bars: 720x960 into 1080x1920 scales to 1080x1440, then
        // gets 240 lines above and below.
        arguments << QStringLiteral("-c:v") << (hevc ? QStringLiteral("libx265") : QStringLiteral("libx264"))
                  << QStringLiteral("-preset") << QStringLiteral("veryfast") << QStringLiteral("-crf") << QStringLiteral("18")
                  << QStringLiteral("-threads") << QStringLiteral("2") << QStringLiteral("-vf")
                  << QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease,pad=%1:%2:(ow-iw)/2:(oh-ih)/2,"
                                    "setsar=%3,format=%4")
                         .arg(width)
                         .arg(height)
                         .arg(aspect, pixelFormat);
        // x265 takes its thread pool and frame threading from its own parameters.
        if (hevc)
            arguments << QStringLiteral("-x265-params") << QStringLiteral("pools=2:frame-threads=1");
    } else {
        arguments << QStringLiteral("-c:v") << QStringLiteral("copy");
    }

    if (m_audioReference) {
        if (m_encodeAudio.value(index)) {
            const QString audioCodec = codecOf(referenceAudio);
            arguments << QStringLiteral("-c:a") << audioCodec << QStringLiteral("-ar") << textOf(referenceAudio, "sample_rate")
                      << QStringLiteral("-ac") << textOf(referenceAudio, "channels");
            if (m_uniformAac)
                arguments << QStringLiteral("-profile:a") << QStringLiteral("aac_low");
            // The other encodable codecs are lossless and take no target bitrate.
            if (isIn(kTransportStreamAudio, audioCodec))
                arguments << QStringLiteral("-b:a") << QStringLiteral("192k");
        } else {
            arguments << QStringLiteral("-c:a") << QStringLiteral("copy");
        }
    }
    // `anullsrc` never ends by itself, so the output is cut at the episode's duration, for
    // instance "61.500000".
    if (silence)
        arguments << QStringLiteral("-t") << QString::number(probe.duration(), 'f', 6);
    // Drops the source's global metadata and shifts timestamps so that the part starts at zero.
    arguments << QStringLiteral("-map_metadata") << QStringLiteral("-1") << QStringLiteral("-avoid_negative_ts")
              << QStringLiteral("make_zero");
    // Transport streams need start codes where MP4-style video has length prefixes. `create` sets
    // this flag only for h264 or hevc, so the second choice is always hevc.
    if (m_transportStream) {
        arguments << QStringLiteral("-bsf:v")
                  << (videoCodec == QLatin1String("h264") ? QStringLiteral("h264_mp4toannexb")
                                                          : QStringLiteral("hevc_mp4toannexb"))
                  << QStringLiteral("-mpegts_flags") << QStringLiteral("+resend_headers") << QStringLiteral("-f")
                  << QStringLiteral("mpegts");
    }
    arguments << output;
    return arguments;
}

int MergePlan::videoTranscodes() const
{
    return int(m_encodeVideo.count(true));
}

// With `m_uniformAac` set this counts all episodes, including those that already matched.
int MergePlan::audioTranscodes() const
{
    return int(m_encodeAudio.count(true));
}
