/*
 * Checks what a merge plan makes of a list of probes, first with probes put together in memory,
 * then with real clips. The helpers turn short descriptions of a video and an audio track into the
 * JSON that a probe holds, so the tests of references, argument lists and refusals run no program
 * at all. The later tests probe fixture clips, and one of them also carries out the planned
 * commands, probes each part and joins them. Each test takes its rows from the slot of the same
 * name ending in _data and fetches the columns by name.
 */
#include "core/failures.h"
#include "media/merge_plan.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The merge plan from probes: which episode sets the encoding, what each episode's part takes as whole ffmpeg
// argument lists, and every refusal with its text; then on real clips, parts that probe as planned and join by
// stream copy.
namespace {

// The rows fill this by position, so the order of the fields matters: Video{"h264", 720, 1280}
// sets codec, width and height and keeps the other defaults.
struct Video {
    QString codec = QStringLiteral("h264");
    int width = 1080;
    int height = 1920;
    // Left empty, the key is missing from the probe altogether rather than present as an empty
    // text.
    QString transfer{};
    // Varied on its own to get two episodes that agree in everything but their codec setup data.
    QString extradata = QStringLiteral("CRC32:1");
};

struct Audio {
    QString codec = QStringLiteral("aac");
    // Json rather than a number or a string, because rows give rate and channels in either form:
    // "48000" and 48000, 2 and "6". The plan has to read both alike.
    Json rate = "44100";
    Json channels = 2;
    QString layout = QStringLiteral("stereo");
};

// Without audio the probe has a single stream. The duration is stored as text with six decimals,
// so 12.5 becomes "12.500000", the form in which it returns in the -t argument for silence.
MediaProbe probeOf(const Video &video, const std::optional<Audio> &audio, double duration = 10)
{
    Json videoStream{{"codec_type", "video"},          {"codec_name", video.codec.toStdString()},
                     {"width", video.width},           {"height", video.height},
                     {"pix_fmt", "yuv420p"},           {"sample_aspect_ratio", "1:1"},
                     {"extradata_hash", video.extradata.toStdString()}};
    if (!video.transfer.isEmpty())
        videoStream["color_transfer"] = video.transfer.toStdString();
    Json streams = Json::array({videoStream});
    if (audio) {
        Json audioStream{{"codec_type", "audio"}, {"codec_name", audio->codec.toStdString()}, {"sample_rate", audio->rate},
                         {"channels", audio->channels}};
        if (!audio->layout.isEmpty())
            audioStream["channel_layout"] = audio->layout.toStdString();
        streams.push_back(audioStream);
    }
    return MediaProbe(Json{{"format", {{"duration", QString::number(duration, 'f', 6).toStdString()}}}, {"streams", streams}});
}

// The episode most rows build on: H.264 at 1080x1920 with stereo AAC at 44100 Hz. Two of these
// differ in duration at most, so they fall into one group.
MediaProbe plain(double duration = 10)
{
    return probeOf(Video{}, Audio{}, duration);
}

// Empty means that a plan was made. Only AppFailure is caught; any other exception reaches the
// test and fails it.
QString refusalOf(const QList<MediaProbe> &probes)
{
    try {
        (void)MergePlan::create(probes);
    } catch (const AppFailure &failure) {
        // A failure that carries a code comes back with a prefix, so it cannot pass for one of the
        // plain texts the rows expect.
        return failure.code().isEmpty() ? failure.error() : QStringLiteral("code ") + failure.code();
    }
    return {};
}

// Splits at spaces only, so no expected argument may contain one; the long -vf filter stays a
// single argument for that reason.
QStringList split(const char *text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The end of each H.264 transport stream command. The bitstream filter is needed because MP4
// stores H.264 with length prefixes while MPEG-TS wants start codes.
const char kCopyTs[] = "-map_metadata -1 -avoid_negative_ts make_zero -bsf:v h264_mp4toannexb -mpegts_flags +resend_headers -f mpegts";
// Fits the picture inside 1080x1920 and centres it: 720x1280 grows by 1.5 and fills the frame,
// while 1000x1000 would become 1080x1080 with (1920 - 1080) / 2 = 420 rows above and below.
const char kScale1080[] = "-c:v libx264 -preset veryfast -crf 18 -threads 2 -vf "
                          "scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/2,setsar=1/1,format=yuv420p";

} // namespace

class TestMergePlan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Which probe each reference is: by count, then by summed duration, then by first occurrence.
    void references_data()
    {
        QTest::addColumn<QList<MediaProbe>>("probes");
        // Both columns are positions in probes.
        QTest::addColumn<int>("video");
        QTest::addColumn<int>("audio"); // -1: none
        const MediaProbe small = probeOf(Video{QStringLiteral("h264"), 720, 1280}, Audio{}, 10);
        const MediaProbe flac = probeOf(Video{}, Audio{QStringLiteral("flac"), "48000", 2, QStringLiteral("stereo")}, 10);
        // Two plain episodes of 10 seconds beat a single one of 100. The audio is alike in all
        // three, so its reference is the first.
        QTest::newRow("count wins over length") << QList{probeOf(Video{QStringLiteral("h264"), 720, 1280}, Audio{}, 100), plain(), plain()} << 1 << 0;
        QTest::newRow("one each, the longer") << QList{plain(10), probeOf(Video{QStringLiteral("h264"), 720, 1280}, Audio{}, 11)} << 1 << 0;
        QTest::newRow("one each, equal, the first") << QList{small, plain()} << 0 << 0;
        // The small ones sum to 10 + 10 = 20 seconds, the plain ones to 9 + 12 = 21. The reference
        // is the first of the winning group, position 1, though the one at 3 is longer.
        QTest::newRow("two groups of two, the longer sum") << QList{small, plain(9), small, plain(12)} << 1 << 0;
        const MediaProbe smallFlac = probeOf(Video{QStringLiteral("h264"), 720, 1280}, Audio{QStringLiteral("flac"), "48000", 2, QStringLiteral("stereo")});
        // The small size occurs three times against two, so video takes position 0; FLAC occurs
        // three times against two, so audio takes position 2. The two references need not come
        // from one episode.
        QTest::newRow("audio apart from video") << QList{small, small, flac, flac, smallFlac} << 0 << 2;
        QTest::newRow("no audio") << QList{probeOf(Video{}, std::nullopt), probeOf(Video{}, std::nullopt)} << 0 << -1;
        // Episodes without audio have no vote on it: a single FLAC track wins over two that have
        // none.
        QTest::newRow("audio only among those that have it")
            << QList{probeOf(Video{}, std::nullopt), probeOf(Video{}, std::nullopt), flac} << 0 << 2;
    }

    void references()
    {
        QFETCH(QList<MediaProbe>, probes);
        QFETCH(int, video);
        QFETCH(int, audio);
        const MergePlan plan = MergePlan::create(probes);
        // The plan hands back a probe, not a position, so the contents are compared as text. The
        // duration is part of it, which tells plain(9) from plain(12).
        QCOMPARE(plan.videoReference().properties().dump(), probes.at(video).properties().dump());
        QCOMPARE(plan.audioReference().has_value(), audio >= 0);
        if (audio >= 0)
            QCOMPARE(plan.audioReference()->properties().dump(), probes.at(audio).properties().dump());
    }

    // Each episode's whole argument list, with the plan's flags and counts.
    void arguments_data()
    {
        QTest::addColumn<QList<MediaProbe>>("probes");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("transportStream");
        QTest::addColumn<int>("videoTranscodes");
        QTest::addColumn<int>("audioTranscodes");

        const MediaProbe small = probeOf(Video{QStringLiteral("h264"), 720, 1280}, Audio{});
        // Three episodes of one size and one smaller, hence one video transcode in both rows: the
        // counts belong to the plan, not to the episode asked for.
        const QList<MediaProbe> sizes{plain(), plain(), small, plain()};
        QTest::newRow("same as the majority, copied")
            << sizes << 0 << split("-i in.mp4 -map 0:v:0 -map 0:a:0 -c:v copy -c:a copy") + split(kCopyTs) + QStringList{"out.ts"}
            << true << 1 << 0;
        QTest::newRow("smaller, scaled and padded")
            << sizes << 2 << split("-i in.mp4 -map 0:v:0 -map 0:a:0") + split(kScale1080) + split("-c:a copy") + split(kCopyTs) + QStringList{"out.ts"}
            << true << 1 << 0;

        // anullsrc never ends by itself, so -t limits the part to the episode's 12.5 seconds. The
        // silence is the second input, which is why its audio is mapped as 1:a:0.
        const QList<MediaProbe> silent{plain(10), probeOf(Video{}, std::nullopt, 12.5), plain(10)};
        QTest::newRow("silence for the one without audio, all AAC again")
            << silent << 1
            << split("-i in.mp4 -f lavfi -i anullsrc=r=44100:cl=stereo -map 0:v:0 -map 1:a:0 -c:v copy "
                     "-c:a aac -ar 44100 -ac 2 -profile:a aac_low -b:a 192k -t 12.500000")
                   + split(kCopyTs) + QStringList{"out.ts"}
            << true << 0 << 3;
        // This episode already matches the reference, yet one silent episode in an AAC plan has
        // every track encoded again, so the count is 3. Its video is still copied.
        QTest::newRow("an AAC episode alike, re-encoded too")
            << silent << 0
            << split("-i in.mp4 -map 0:v:0 -map 0:a:0 -c:v copy -c:a aac -ar 44100 -ac 2 -profile:a aac_low -b:a 192k")
                   + split(kCopyTs) + QStringList{"out.ts"}
            << true << 0 << 3;

        // With no audio reference there is neither an audio map nor an audio codec, and no silence
        // is made up.
        const QList<MediaProbe> mute{probeOf(Video{}, std::nullopt), probeOf(Video{QStringLiteral("h264"), 720, 1280}, std::nullopt)};
        QTest::newRow("no audio anywhere")
            << mute << 1 << split("-i in.mp4 -map 0:v:0") + split(kScale1080) + split(kCopyTs) + QStringList{"out.ts"} << true << 1 << 0;

        const Audio flac{QStringLiteral("flac"), "48000", 2, QStringLiteral("stereo")};
        const Audio flacMono{QStringLiteral("flac"), "48000", 1, QStringLiteral("mono")};
        // The mono episode is brought to two channels by -ac 2. These parts are Matroska, so the
        // transport stream options are absent; out.ts is merely the name the test passes in.
        const QList<MediaProbe> flacs{probeOf(Video{}, flac), probeOf(Video{}, flacMono), probeOf(Video{}, flac)};
        QTest::newRow("FLAC in Matroska, no bit rate")
            << flacs << 1
            << split("-i in.mp4 -map 0:v:0 -map 0:a:0 -c:v copy -c:a flac -ar 48000 -ac 2 -map_metadata -1 -avoid_negative_ts make_zero out.ts")
            << false << 0 << 1;

        const Audio six{QStringLiteral("ac3"), 48000, "6", QString()};
        // With no layout to go by, the silence is made in stereo and -ac 6 raises it to the
        // reference's channel count. Unlike the AAC case, the two episodes that have audio are
        // copied, so the count is 1.
        const QList<MediaProbe> surround{probeOf(Video{}, six), probeOf(Video{}, six), probeOf(Video{}, std::nullopt, 3)};
        QTest::newRow("six channels without a layout, silence in stereo")
            << surround << 2
            << split("-i in.mp4 -f lavfi -i anullsrc=r=48000:cl=stereo -map 0:v:0 -map 1:a:0 -c:v copy "
                     "-c:a ac3 -ar 48000 -ac 6 -b:a 192k -t 3.000000")
                   + split(kCopyTs) + QStringList{"out.ts"}
            << true << 0 << 1;

        // The odd one is H.264 and gets encoded with libx265. The arguments are written out in
        // full because the encoder, its thread settings and the bitstream filter all differ from
        // the shared H.264 pieces.
        const QList<MediaProbe> hevc{probeOf(Video{QStringLiteral("hevc")}, Audio{}), probeOf(Video{QStringLiteral("hevc")}, Audio{}),
                                     probeOf(Video{QStringLiteral("h264"), 720, 1280}, Audio{})};
        QTest::newRow("HEVC majority")
            << hevc << 2
            << split("-i in.mp4 -map 0:v:0 -map 0:a:0 -c:v libx265 -preset veryfast -crf 18 -threads 2 -vf "
                     "scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/2,setsar=1/1,format=yuv420p "
                     "-x265-params pools=2:frame-threads=1 -c:a copy -map_metadata -1 -avoid_negative_ts make_zero "
                     "-bsf:v hevc_mp4toannexb -mpegts_flags +resend_headers -f mpegts out.ts")
            << true << 1 << 0;
    }

    void arguments()
    {
        QFETCH(QList<MediaProbe>, probes);
        QFETCH(int, index);
        QFETCH(QStringList, expected);
        QFETCH(bool, transportStream);
        QFETCH(int, videoTranscodes);
        QFETCH(int, audioTranscodes);
        const MergePlan plan = MergePlan::create(probes);
        // Compares the whole list, so the order of the arguments counts too. The probe and the
        // index passed must name the same episode.
        QCOMPARE(plan.normalizeArguments(QStringLiteral("in.mp4"), QStringLiteral("out.ts"), probes.at(index), index), expected);
        QCOMPARE(plan.transportStream(), transportStream);
        QCOMPARE(plan.videoTranscodes(), videoTranscodes);
        QCOMPARE(plan.audioTranscodes(), audioTranscodes);
    }

    // Every refusal, in the order the checks run, and the near cases that pass.
    void refusals_data()
    {
        QTest::addColumn<QList<MediaProbe>>("probes");
        QTest::addColumn<QString>("refusal"); // empty: a plan
        // Texts are compared whole, so new wording in the plan needs the same change here.
        const QString few = QStringLiteral("请至少选择两集完整视频");
        const QString hdr = QStringLiteral("分集包含不同 HDR 色彩格式，暂不自动转换，避免改变画面色彩。");
        const QString join = QStringLiteral("视频编码参数不适合直接拼接，可保留分集并导出 Emby。");
        const Video vp9{QStringLiteral("vp9")};
        // smpte2084 is ffprobe's name for the PQ transfer curve of HDR video.
        const Video pq{QStringLiteral("hevc"), 1080, 1920, QStringLiteral("smpte2084")};
        const Video smallPq{QStringLiteral("hevc"), 720, 1280, QStringLiteral("smpte2084")};
        const Video smallSdr{QStringLiteral("hevc"), 720, 1280};
        const Audio opus{QStringLiteral("opus"), "48000", 2, QStringLiteral("stereo")};
        const Audio opusMono{QStringLiteral("opus"), "48000", 1, QStringLiteral("mono")};
        // This row and the next three share one text: an episode without a video stream or with no
        // duration does not count towards the two required.
        QTest::newRow("one episode") << QList{plain()} << few;
        QTest::newRow("none") << QList<MediaProbe>{} << few;
        QTest::newRow("no video") << QList{plain(), MediaProbe(Json{{"format", {{"duration", "5"}}}, {"streams", Json::array()}})} << few;
        QTest::newRow("no duration") << QList{plain(), plain(0)} << few;
        QTest::newRow("VP9 majority, one differs")
            << QList{probeOf(vp9, Audio{}), probeOf(vp9, Audio{}), plain()}
            << QStringLiteral("多数分集为 vp9，当前不能将其他格式转换为此编码；原文件已保留。");
        // Not refused as a differing format, so extradata plays no part in the grouping. It
        // matters only for the join, and there it rules out parts that do not go into a transport
        // stream.
        QTest::newRow("VP9 alike but for extradata")
            << QList{probeOf(vp9, Audio{}), probeOf(Video{QStringLiteral("vp9"), 1080, 1920, {}, QStringLiteral("CRC32:2")}, Audio{})} << join;
        QTest::newRow("VP9 alike") << QList{probeOf(vp9, Audio{}), probeOf(vp9, Audio{})} << QString();
        // The third episode is smaller and would need encoding, but it has no transfer while the
        // majority has PQ. The next row is the same mismatch the other way round.
        QTest::newRow("SDR to re-encode against PQ") << QList{probeOf(pq, Audio{}), probeOf(pq, Audio{}), probeOf(smallSdr, Audio{})} << hdr;
        QTest::newRow("PQ to re-encode against SDR")
            << QList{probeOf(Video{QStringLiteral("hevc")}, Audio{}), probeOf(Video{QStringLiteral("hevc")}, Audio{}), probeOf(smallPq, Audio{})} << hdr;
        // Three large PQ episodes outnumber two small ones; those two get encoded, which is
        // allowed because their transfer equals the reference's.
        QTest::newRow("equal PQ passes") << QList{probeOf(pq, Audio{}), probeOf(pq, Audio{}), probeOf(smallPq, Audio{}), probeOf(smallPq, Audio{}), probeOf(pq, Audio{})} << QString();
        QTest::newRow("Opus majority, one differs") << QList{probeOf(Video{}, opus), probeOf(Video{}, opus), probeOf(Video{}, opusMono)}
                                                    << QStringLiteral("多数音轨格式暂不支持统一编码，可先按分集导出。");
        // The video is H.264 here, but Opus puts the parts into Matroska, so the differing
        // extradata counts.
        QTest::newRow("Opus alike, Matroska with differing extradata")
            << QList{probeOf(Video{}, opus), probeOf(Video{QStringLiteral("h264"), 1080, 1920, {}, QStringLiteral("CRC32:2")}, opus)} << join;
        // The same two extradata values as in the row above, with AAC in place of Opus: the parts
        // are transport streams and the plan stands.
        QTest::newRow("transport streams ignore extradata")
            << QList{plain(), probeOf(Video{QStringLiteral("h264"), 1080, 1920, {}, QStringLiteral("CRC32:2")}, Audio{})} << QString();
        // Both the video and the audio of this row would be refused, so the text shows which check
        // runs first.
        QTest::newRow("the video check comes first")
            << QList{probeOf(vp9, opus), probeOf(vp9, opus), probeOf(Video{}, opusMono)}
            << QStringLiteral("多数分集为 vp9，当前不能将其他格式转换为此编码；原文件已保留。");
    }

    void refusals()
    {
        QFETCH(QList<MediaProbe>, probes);
        QFETCH(QString, refusal);
        QCOMPARE(refusalOf(probes), refusal);
    }

    // Qt Test runs this before the other slots wherever it stands in the class. A clip without a
    // path stops the run here under its own name, before ffmpeg could be given an empty file name.
    void initTestCase()
    {
        const QHash<QString, QString> fixtures = test::mergeFixtures();
        for (auto it = fixtures.cbegin(); it != fixtures.cend(); ++it)
            QVERIFY2(!it.value().isEmpty(), qPrintable(it.key()));
    }

    // Each branch on real clips: every part has the reference's video and audio, the container planned, and the
    // parts join by stream copy into a file as long as the episodes.
    void partsJoin_data()
    {
        // Keys into the fixtures, in episode order; video and audio are the codecs that each
        // finished part must show.
        QTest::addColumn<QStringList>("clips");
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("audio");
        QTest::addColumn<bool>("transportStream");
        QTest::newRow("all copied") << QStringList{"h264", "h264"} << "h264" << "aac" << true;
        QTest::newRow("scaled to the majority") << QStringList{"h264", "h264-small", "h264"} << "h264" << "aac" << true;
        QTest::newRow("silence for a mute episode") << QStringList{"h264", "no-audio", "h264"} << "h264" << "aac" << true;
        QTest::newRow("AC3 majority") << QStringList{"ac3", "h264", "ac3"} << "h264" << "ac3" << true;
        QTest::newRow("HEVC majority") << QStringList{"hevc", "h264-small", "hevc"} << "hevc" << "aac" << true;
        // The one row here whose parts are .mkv files.
        QTest::newRow("FLAC majority in Matroska") << QStringList{"flac", "flac-mono", "flac"} << "h264" << "flac" << false;
    }

    void partsJoin()
    {
        QFETCH(QStringList, clips);
        QFETCH(QString, video);
        QFETCH(QString, audio);
        QFETCH(bool, transportStream);
        const QHash<QString, QString> fixtures = test::mergeFixtures();
        FFmpegExecutor executor;
        QList<MediaProbe> probes;
        // Probes keep the order of the clips, so one index names the clip, its probe and its part.
        for (const QString &clip : std::as_const(clips))
            probes.append(test::wait(executor.probe(fixtures.value(clip))));
        const MergePlan plan = MergePlan::create(probes);
        QCOMPARE(plan.transportStream(), transportStream);

        QTemporaryDir work;
        QFile list(work.filePath(QStringLiteral("concat.txt")));
        QVERIFY(list.open(QIODevice::WriteOnly));
        double total = 0;
        for (qsizetype i = 0; i < probes.size(); ++i) {
            // For Matroska the arguments carry no -f, so ffmpeg chooses the container by this
            // ending.
            const QString part = work.filePath(QStringLiteral("part-%1.%2").arg(i).arg(transportStream ? "ts" : "mkv"));
            test::wait(executor.run(plan.normalizeArguments(fixtures.value(clips.at(i)), part, probes.at(i), i)));
            const MediaProbe made = test::wait(executor.probe(part));
            QCOMPARE(made.videoCodec(), video);
            QCOMPARE(json::intValue(made.video()["width"]), json::intValue(plan.videoReference().video()["width"]));
            QCOMPARE(json::intValue(made.video()["height"]), json::intValue(plan.videoReference().video()["height"]));
            QCOMPARE(QString::fromStdString(made.audio().value("codec_name", "")), audio);
            // Every row needs at least one clip with audio, as the reference is read here without
            // asking whether there is one.
            QCOMPARE(json::intValue(made.audio()["channels"]), json::intValue(plan.audioReference()->audio()["channels"]));
            // Encoded audio comes in whole frames, so a part may differ slightly from its
            // episode's length.
            QVERIFY2(std::abs(made.duration() - probes.at(i).duration()) < 0.2, qPrintable(QString::number(made.duration())));
            // Sums the episodes rather than the parts, so small drifts that add up over the parts
            // show in the last check.
            total += probes.at(i).duration();
            // The concat demuxer plays the files in the order listed, so the lines must follow the
            // episodes.
            list.write((concatFileLine(part) + QLatin1Char('\n')).toUtf8());
        }
        // Closing flushes the buffered lines; ffmpeg opens the list by name next and needs it
        // complete.
        list.close();
        const QString joined = work.filePath(QStringLiteral("full.mkv"));
        // -safe 0 is needed because the list holds absolute paths, which the concat demuxer
        // otherwise refuses.
        test::wait(executor.run({QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"),
                                 QStringLiteral("-i"), list.fileName(), QStringLiteral("-map"), QStringLiteral("0"),
                                 QStringLiteral("-c"), QStringLiteral("copy"), joined}));
        const MediaProbe whole = test::wait(executor.probe(joined));
        QCOMPARE(whole.videoCodec(), video);
        QVERIFY(whole.hasAudio());
        QVERIFY2(std::abs(whole.duration() - total) < 0.5, qPrintable(QStringLiteral("%1 of %2").arg(whole.duration()).arg(total)));
    }

    // What real probes of unjoinable clips are refused with.
    void realRefusals_data()
    {
        QTest::addColumn<QStringList>("clips");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("VP9 majority") << QStringList{"vp9", "h264", "vp9"}
                                      << QStringLiteral("多数分集为 vp9，当前不能将其他格式转换为此编码；原文件已保留。");
        QTest::newRow("PQ against SDR") << QStringList{"hevc-hdr", "hevc", "hevc-hdr"}
                                        << QStringLiteral("分集包含不同 HDR 色彩格式，暂不自动转换，避免改变画面色彩。");
        QTest::newRow("Opus majority") << QStringList{"opus", "opus-mono", "opus"}
                                       << QStringLiteral("多数音轨格式暂不支持统一编码，可先按分集导出。");
        // One clip of each kind and nothing to encode, so what gets refused is the join, as in the
        // extradata rows above.
        QTest::newRow("two x264 settings in Matroska") << QStringList{"x264-baseline", "x264-high"}
                                                       << QStringLiteral("视频编码参数不适合直接拼接，可保留分集并导出 Emby。");
        // Only one usable episode is left, one short of the two required.
        QTest::newRow("no video") << QStringList{"h264", "no-video"} << QStringLiteral("请至少选择两集完整视频");
    }

    void realRefusals()
    {
        QFETCH(QStringList, clips);
        QFETCH(QString, refusal);
        const QHash<QString, QString> fixtures = test::mergeFixtures();
        FFmpegExecutor executor;
        QList<MediaProbe> probes;
        // Probing has to succeed for these clips as well; the refusal is expected from making the
        // plan, not from reading the file.
        for (const QString &clip : std::as_const(clips))
            probes.append(test::wait(executor.probe(fixtures.value(clip))));
        QCOMPARE(refusalOf(probes), refusal);
    }
};

QTEST_GUILESS_MAIN(TestMergePlan)
#include "tst_merge_plan.moc"
