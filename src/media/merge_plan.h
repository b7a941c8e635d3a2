#pragma once

#include "media/ffmpeg_executor.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string_view>

// How the episodes of one drama become one file: the encoding the merged file keeps (what most episodes already
// have), which episodes must have their video or audio re-encoded to match it, and the kind of intermediate part.
// Made only by `create`, which refuses episodes that no safe conversion can join.
class MergePlan
{
public:
    // Values of a stream's "codec_name" (and the video's "color_transfer" for HDR).
    static constexpr std::array<std::string_view, 2> kReencodableVideo{"h264", "hevc"};
    static constexpr std::array<std::string_view, 8> kReencodableAudio{"aac", "ac3", "eac3", "flac",
                                                                       "alac", "mp2", "pcm_s16le", "pcm_s24le"};
    static constexpr std::array<std::string_view, 4> kTransportStreamAudio{"aac", "ac3", "eac3", "mp2"};
    static constexpr std::array<std::string_view, 2> kHdrTransfers{"smpte2084", "arib-std-b67"};

    // `probes` of the remuxed episodes in episode order; fails with an AppFailure saying why they cannot be merged.
    [[nodiscard]] static MergePlan create(QList<MediaProbe> probes);

    // The ffmpeg arguments (after the executor's fixed prefix) that turn episode `index` of the list given to
    // `create`, remuxed at `input` and described by `probe`, into the part `output`.
    [[nodiscard]] QStringList normalizeArguments(const QString &input, const QString &output, const MediaProbe &probe,
                                                 qsizetype index) const;

    [[nodiscard]] const MediaProbe &videoReference() const noexcept { return m_videoReference; }
    // None when no episode has audio.
    [[nodiscard]] const std::optional<MediaProbe> &audioReference() const noexcept { return m_audioReference; }
    [[nodiscard]] const QList<bool> &encodeVideo() const noexcept { return m_encodeVideo; }
    [[nodiscard]] const QList<bool> &encodeAudio() const noexcept { return m_encodeAudio; }
    // MPEG transport stream parts (".ts"); else Matroska (".mkv").
    [[nodiscard]] bool transportStream() const noexcept { return m_transportStream; }
    // The reference audio is AAC and an episode differed, so every episode's audio is re-encoded to AAC-LC.
    [[nodiscard]] bool uniformAac() const noexcept { return m_uniformAac; }
    [[nodiscard]] int videoTranscodes() const;
    [[nodiscard]] int audioTranscodes() const;

private:
    using Signature = QString (MediaProbe::*)() const;

    MergePlan() = default;
    // The first probe of the largest group of equal signatures; ties go to the longer total duration, then to
    // the group seen first.
    [[nodiscard]] static MediaProbe majority(const QList<MediaProbe> &probes, Signature key);

    MediaProbe m_videoReference;
    std::optional<MediaProbe> m_audioReference;
    QList<bool> m_encodeVideo;
    QList<bool> m_encodeAudio;
    bool m_transportStream = false;
    bool m_uniformAac = false;
};
