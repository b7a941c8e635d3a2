/*
 * Runs one libmpv core behind the Player interface and brings its reports over to the object's own
 * thread. Requests go out as properties and commands, their QVariant arguments built into node
 * trees. In the other direction a wake-up queues one drain, which reads events until none is left
 * and hands them to the update methods, the signals or the waiting seeks. An open may wait on
 * m_outputReady for the video output, and a seek waits in m_seeks for a restart; disposal fails
 * both. The shared handle marks the player as alive: once dispose() drops it, checkAlive() makes
 * further requests throw.
 */
#include "playback/engine/mpv_player.h"

#include "playback/engine/mpv_node.h"

#include <mpv/client.h>

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>
#include <vector>

namespace {

// These ids go out with mpv_observe_property and come back as reply_userdata, which is how
// handleEvent() tells the properties apart without comparing names.
enum Observed : quint64 { TimePos = 1, Duration, Pause, EofReached, PausedForCache, Speed, CacheTime, Volume, VideoParams };

// The nodes of one QVariant, kept alive for as long as libmpv reads them.
class NodeTree
{
public:
    explicit NodeTree(const QVariant &value) : m_root(build(value)) {}
    // The nodes point into this object's own deques, so a copy would still refer to the original's
    // storage.
    NodeTree(const NodeTree &) = delete;
    NodeTree &operator=(const NodeTree &) = delete;

    [[nodiscard]] mpv_node *root() { return &m_root; }

private:
    char *text(const QString &value)
    {
        return m_texts.emplace_back(value.toUtf8()).data();
    }

    // Makes a node with `count` empty slots that the caller fills in. The vectors get their full
    // size here because the node keeps their data pointers; growing one later would leave those
    // pointers dangling.
    mpv_node list(mpv_format format, qsizetype count)
    {
        auto &holder = m_lists.emplace_back();
        holder.values.resize(std::size_t(count));
        if (format == MPV_FORMAT_NODE_MAP)
            holder.keys.resize(std::size_t(count));
        holder.list.num = int(count);
        holder.list.values = holder.values.data();
        holder.list.keys = format == MPV_FORMAT_NODE_MAP ? holder.keys.data() : nullptr;
        mpv_node node{};
        node.format = format;
        node.u.list = &holder.list;
        return node;
    }

    // Converts depth first. Nested lists append their own holders to m_lists while the outer one
    // is still being filled, which works because a deque leaves existing elements where they are.
    // A type without a case of its own is sent as its toString() text.
    mpv_node build(const QVariant &value)
    {
        mpv_node node{};
        switch (value.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            node.format = MPV_FORMAT_NONE;
            return node;
        case QMetaType::Bool:
            node.format = MPV_FORMAT_FLAG;
            node.u.flag = value.toBool() ? 1 : 0;
            return node;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Short:
        case QMetaType::UShort:
            node.format = MPV_FORMAT_INT64;
            node.u.int64 = value.toLongLong();
            return node;
        case QMetaType::Double:
        case QMetaType::Float:
            node.format = MPV_FORMAT_DOUBLE;
            node.u.double_ = value.toDouble();
            return node;
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            const QVariantList items = value.toList();
            mpv_node result = list(MPV_FORMAT_NODE_ARRAY, items.size());
            for (qsizetype i = 0; i < items.size(); ++i)
                result.u.list->values[i] = build(items.at(i));
            return result;
        }
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash: {
            // A hash is converted to a map too, so entries are sent in key order whichever type
            // came in.
            const QVariantMap items = value.toMap();
            mpv_node result = list(MPV_FORMAT_NODE_MAP, items.size());
            int i = 0;
            for (auto it = items.cbegin(); it != items.cend(); ++it, ++i) {
                result.u.list->keys[i] = text(it.key());
                result.u.list->values[i] = build(it.value());
            }
            return result;
        }
        default:
            node.format = MPV_FORMAT_STRING;
            node.u.string = text(value.toString());
            return node;
        }
    }

    struct List {
        mpv_node_list list{};
        std::vector<mpv_node> values;
        std::vector<char *> keys;
    };

    // Deques: growing them never moves what earlier nodes point to.
    std::deque<QByteArray> m_texts;
    std::deque<List> m_lists;
    // Must stay declared after the two deques: members are initialized in this order, and build()
    // already stores into both while m_root is being initialized.
    mpv_node m_root;
};

// libmpv reports seconds; the player reports whole milliseconds of the microsecond value.
qint64 milliseconds(double seconds)
{
    // NaN and infinity have no integer value to round to, so they count as 0.
    if (!std::isfinite(seconds))
        return 0;
    // Rounds to microseconds, then cuts to milliseconds: 1.2345678 s becomes 1234568 µs and then
    // 1234 ms.
    return std::llround(seconds * 1e6) / 1000;
}

// libmpv reports failure as a negative code; zero and above pass.
void check(int result, const QString &operation)
{
    if (result < 0)
        throw PlayerError(operation, result);
}

} // namespace

// The base class is initialized first, so the message is composed from `operation` before the next
// initializer moves it away.
PlayerError::PlayerError(QString operation, int code)
    : Failure(QStringLiteral("%1: %2").arg(operation, QString::fromUtf8(mpv_error_string(code))))
    , m_operation(std::move(operation))
    , m_code(code)
{
}

MpvPlayer::MpvPlayer(MpvPlayerOptions options, QObject *parent)
    : Player(parent), m_options(std::move(options))
{
    mpv_handle *core = mpv_create();
    if (core == nullptr)
        throw PlayerError(QStringLiteral("mpv_create"), MPV_ERROR_NOMEM);
    // Ownership is taken before anything below can throw: the destructor does not run for a
    // half-built player, but this member is still destroyed and ends the core. Being shared, it
    // also lets a video output keep the core past this player's disposal.
    m_handle = std::shared_ptr<mpv_handle>(core, &mpv_terminate_destroy);

    // Set before mpv_initialize so that the core already starts with them. With "keep-open", a
    // file that plays to its end stays loaded and is noticed through "eof-reached", not through an
    // end-file event. Each of the two demuxer limits is 32 MiB (32 × 1024 × 1024 bytes).
    const std::pair<const char *, const char *> settings[] = {
        {"config", "no"},
        {"terminal", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"load-scripts", "no"},
        {"ytdl", "no"},
        {"idle", "yes"},
        {"pause", "yes"},
        {"keep-open", "yes"},
        {"hr-seek", "yes"},
        {"cache", "yes"},
        {"demuxer-max-bytes", "33554432"},
        {"demuxer-max-back-bytes", "33554432"},
        {"osd-level", "0"},
        {"sid", "no"},
        {"sub-auto", "no"},
        {"vo", m_options.videoOutput ? "libmpv" : "null"},
        {"hwdec", m_options.hardwareDecoding ? "auto-safe" : "no"},
        // Frames decode into the decoder's own memory. With direct rendering a decoder thread waits for the render
        // thread to hand it a buffer, and the render thread only draws when the UI thread asks for a frame: a
        // blocking call on the UI thread (the stop of a disposal) while a frame was decoding never returned.
        {"vd-lavc-dr", "no"},
    };
    for (const auto &[name, value] : settings)
        check(mpv_set_option_string(core, name, value), QString::fromUtf8(name));
    check(mpv_initialize(core), QStringLiteral("mpv_initialize"));

    if (!m_options.logLevel.isEmpty())
        check(mpv_request_log_messages(core, m_options.logLevel.toUtf8().constData()),
              QStringLiteral("request_log_messages"));
    const std::pair<Observed, std::pair<const char *, mpv_format>> observed[] = {
        {TimePos, {"time-pos", MPV_FORMAT_DOUBLE}},
        {Duration, {"duration", MPV_FORMAT_DOUBLE}},
        {Pause, {"pause", MPV_FORMAT_FLAG}},
        {EofReached, {"eof-reached", MPV_FORMAT_FLAG}},
        {PausedForCache, {"paused-for-cache", MPV_FORMAT_FLAG}},
        {Speed, {"speed", MPV_FORMAT_DOUBLE}},
        {CacheTime, {"demuxer-cache-time", MPV_FORMAT_DOUBLE}},
        {Volume, {"volume", MPV_FORMAT_DOUBLE}},
        {VideoParams, {"video-params", MPV_FORMAT_NODE}},
    };
    for (const auto &[id, property] : observed)
        check(mpv_observe_property(core, id, property.first, property.second), QString::fromUtf8(property.first));

    // Remembers the setting from before any change, for setAudioOutput() to write back over
    // "null". The string belongs to libmpv's allocator, hence mpv_free.
    if (char *audio = mpv_get_property_string(core, "ao")) {
        m_audioOutput = QString::fromUtf8(audio);
        mpv_free(audio);
    }
    // Installed last, when nothing below can throw any more: a constructor that fails earlier
    // leaves no callback holding a pointer to a dead object.
    mpv_set_wakeup_callback(
        core, [](void *player) { static_cast<MpvPlayer *>(player)->scheduleDrain(); }, this);
}

MpvPlayer::~MpvPlayer()
{
    dispose();
}

// The order matters: wake-ups are cut off first, the core is stopped while the handle still
// exists, and the handle is gone before waiters and listeners hear of it, so whatever they call
// back into finds the player disposed. A second call returns at once.
void MpvPlayer::dispose()
{
    if (!m_handle)
        return;
    mpv_handle *core = m_handle.get();
    // Returns only when no wake-up is running, so none reaches this object afterwards.
    mpv_set_wakeup_callback(core, nullptr, nullptr);
    // The core may live on in a video output that shares it, so playback is stopped explicitly.
    // The result is ignored, unlike in stop(), which could throw out of the destructor.
    const char *stop[] = {"stop", nullptr};
    mpv_command(core, stop);
    m_handle.reset();
    m_outputReady.fail(PlayerError(QStringLiteral("open"), MPV_ERROR_UNINITIALIZED));
    settleSeeks(false);
    Q_EMIT released();
}

void MpvPlayer::abandonOpens()
{
    // Failing the completion reaches only the opens waiting now. The flag covers later ones, and
    // open() looks at it only while the output is not ready, so an open that need not wait still
    // goes through.
    m_opensAbandoned = true;
    m_outputReady.fail(PlayerError(QStringLiteral("open"), MPV_ERROR_UNINITIALIZED));
}

void MpvPlayer::checkAlive(const char *operation) const
{
    if (!m_handle)
        throw PlayerError(QString::fromUtf8(operation), MPV_ERROR_UNINITIALIZED);
}

void MpvPlayer::scheduleDrain()
{
    // Called on libmpv's threads: one queued drain at a time is enough.
    if (!m_drainQueued.exchange(true))
        QMetaObject::invokeMethod(this, &MpvPlayer::drainEvents, Qt::QueuedConnection);
}

void MpvPlayer::drainEvents()
{
    // Cleared before reading, not after: an event that arrives during the loop can then queue
    // another drain instead of being left unread until some later wake-up.
    m_drainQueued = false;
    // A receiver may dispose of or delete the player from inside a report.
    const QPointer<MpvPlayer> alive(this);
    // Both conditions are checked again after each event, since a receiver may have deleted the
    // player or dropped its core. The zero time-out makes mpv_wait_event return at once when the
    // queue is empty.
    while (alive && m_handle) {
        const mpv_event *event = mpv_wait_event(m_handle.get(), 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        handleEvent(*event);
    }
}

void MpvPlayer::handleEvent(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *property = static_cast<const mpv_event_property *>(event.data);
        // A property without a value now, such as the duration with no file open, arrives as
        // MPV_FORMAT_NONE. Times then read as 0 and flags as false.
        const bool present = property->format != MPV_FORMAT_NONE && property->data != nullptr;
        const double number = present && property->format == MPV_FORMAT_DOUBLE
                                  ? *static_cast<const double *>(property->data) : 0.0;
        const bool flag = present && property->format == MPV_FORMAT_FLAG
                          && *static_cast<const int *>(property->data) != 0;
        switch (event.reply_userdata) {
        case TimePos: updatePosition(milliseconds(number)); break;
        case Duration: updateDuration(milliseconds(number)); break;
        // Without a value this must mean "not playing", so `present` is tested as well; !flag
        // alone would turn a missing value into playing.
        case Pause: updatePlaying(present && !flag); break;
        case EofReached: updateCompleted(flag); break;
        case PausedForCache: updateBuffering(flag); break;
        case CacheTime: updateBufferedPosition(milliseconds(number)); break;
        // Speed and volume keep their last reported value when libmpv has none, rather than
        // falling to 0.
        case Speed:
            if (present)
                updateRate(number);
            break;
        case Volume:
            if (present)
                updateVolume(number);
            break;
        case VideoParams:
            updateVideoParams(present && property->format == MPV_FORMAT_NODE
                                  ? decodeMpvNode(*static_cast<const mpv_node *>(property->data)).toMap()
                                  : QVariantMap());
            break;
        default: break;
        }
        break;
    }
    case MPV_EVENT_PLAYBACK_RESTART:
        // One restart settles every seek waiting at that moment, so several issued in quick
        // succession complete together.
        settleSeeks(true);
        Q_EMIT playbackRestarted();
        break;
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        // What the seeks waited for will not come for this file.
        settleSeeks(false);
        // A stop or a replaced file ends here as well; only a real playback failure is reported as
        // an error.
        if (end->reason == MPV_END_FILE_REASON_ERROR)
            Q_EMIT errorOccurred(QString::fromUtf8(mpv_error_string(end->error)));
        break;
    }
    case MPV_EVENT_LOG_MESSAGE: {
        const auto *message = static_cast<const mpv_event_log_message *>(event.data);
        Q_EMIT logMessage(QString::fromUtf8(message->prefix), QString::fromUtf8(message->level),
                          QString::fromUtf8(message->text).trimmed());
        break;
    }
    default:
        break;
    }
}

void MpvPlayer::setVideoOutputReady(const mpv_handle *core, bool ready)
{
    // A late report about a core this player no longer has changes nothing.
    if (core != m_handle.get() || m_videoOutputReady == ready)
        return;
    // Set before the completion is resolved, so an open that resumes from it already sees the
    // output as ready. On losing the output a fresh completion takes its place, and later opens
    // wait for the next ready report instead of passing on the old one.
    m_videoOutputReady = ready;
    if (ready)
        m_outputReady.resolve();
    else
        m_outputReady = Completion<void>();
    Q_EMIT videoOutputReadyChanged(ready);
}

// Runs in two halves around the wait for the video output. Demuxer options and time-out are
// written before it; headers, start and pause belong to the one file and are written after it,
// right before the load.
QCoro::Task<> MpvPlayer::open(QString url, MpvOpenOptions options)
{
    checkAlive("open");
    QStringList demuxer{QStringLiteral("seg_max_retry=3"), QStringLiteral("strict=experimental"),
                        QStringLiteral("allowed_extensions=ALL")};
    // The brackets keep the commas inside the protocol list from being read as separators between
    // demuxer options, which are themselves joined with commas below.
    demuxer << (options.local ? QStringLiteral("protocol_whitelist=[file,crypto,data]")
                              : QStringLiteral("protocol_whitelist=[http,https,tcp,tls,crypto,data,file]"));
    if (!options.decryptionKey.isEmpty())
        demuxer << QStringLiteral("decryption_key=") + options.decryptionKey;
    setMpvProperty(QStringLiteral("demuxer-lavf-o"), demuxer.join(u','));
    setMpvProperty(QStringLiteral("network-timeout"), QStringLiteral("20"));
    if (m_options.videoOutput && !m_videoOutputReady) {
        if (m_opensAbandoned)
            throw PlayerError(QStringLiteral("open"), MPV_ERROR_UNINITIALIZED);
        // A local copy, because setVideoOutputReady() may replace the member while this open is
        // still waiting.
        const Completion<void> ready = m_outputReady;
        co_await ready;
    }
    // The player may have been disposed of during the wait, so the core is checked again before
    // use.
    checkAlive("open");

    QStringList fields;
    for (const auto &[name, value] : std::as_const(options.headers))
        fields << name + QStringLiteral(": ") + value;
    // Rounded to whole milliseconds: 12.3456 s becomes 12346 and is sent as "12.346", while 0.0004
    // s rounds to 0 and is sent as "none". The property outlives a file, so "none" is also what
    // clears the start of the one before.
    const qint64 startMs = options.start > 0 ? std::llround(options.start * 1000) : 0;
    const QString start = startMs > 0 ? QString::number(double(startMs) / 1000, 'f', 3) : QStringLiteral("none");

    // Ends the previous file first; otherwise the pause written below would act on it, and could
    // set it playing again just before it is replaced.
    stop();
    // Passed as a list, not as one joined text, so a comma within a header's value does not split
    // it.
    setMpvProperty(QStringLiteral("http-header-fields"), fields);
    setMpvProperty(QStringLiteral("start"), start);
    setMpvProperty(QStringLiteral("pause"), !options.play);
    command(QVariantList{QStringLiteral("loadfile"), url, QStringLiteral("replace")});
}

void MpvPlayer::stop()
{
    command(QVariantList{QStringLiteral("stop")});
}

// Unlike pause(), this does not update the state itself: playing is reported once the change of
// "pause" comes back through the event queue.
void MpvPlayer::play()
{
    setMpvProperty(QStringLiteral("pause"), false);
}

void MpvPlayer::pause()
{
    setMpvProperty(QStringLiteral("pause"), true);
    // The engine holds the pause once the call returns, but its report comes through the event queue, maybe after
    // the caller's next step (a hand-off's save), which must already see the player paused.
    updatePlaying(false);
}

void MpvPlayer::setRate(double rate)
{
    setMpvProperty(QStringLiteral("speed"), rate);
}

void MpvPlayer::setVolume(double volume)
{
    setMpvProperty(QStringLiteral("volume"), std::clamp(volume, 0.0, 100.0));
}

QCoro::Task<> MpvPlayer::seek(double seconds)
{
    checkAlive("seek");
    // A negative target is raised to 0, so -3 is sent as "0.000". The completion joins m_seeks
    // only after the command went through, so a refused seek leaves no waiter behind. The restart
    // cannot slip in between, because events are handled by a queued call on this same thread.
    const Completion<void> restarted;
    command(QVariantList{QStringLiteral("seek"), QString::number(std::max(seconds, 0.0), 'f', 3),
                         QStringLiteral("absolute+exact")});
    m_seeks << restarted;
    co_await restarted;
}

void MpvPlayer::settleSeeks(bool restarted)
{
    // The list is emptied before anyone is told: a caller that seeks again as soon as it resumes
    // lands in the new list and waits for its own restart.
    const QList<Completion<void>> waiting = std::exchange(m_seeks, {});
    for (Completion<void> seek : waiting) {
        if (restarted)
            seek.resolve();
        else
            seek.fail(PlayerError(QStringLiteral("seek"), MPV_ERROR_LOADING_FAILED));
    }
}

void MpvPlayer::setAudioOutput(bool enabled)
{
    setMpvProperty(QStringLiteral("ao"), enabled ? m_audioOutput : QStringLiteral("null"));
}

void MpvPlayer::setMpvProperty(const QString &name, const QVariant &value)
{
    checkAlive("set_property");
    // A named local, so the tree's texts and lists stay alive until libmpv has finished reading
    // them.
    NodeTree node(value);
    check(mpv_set_property(m_handle.get(), name.toUtf8().constData(), MPV_FORMAT_NODE, node.root()), name);
}

QVariant MpvPlayer::mpvProperty(const QString &name) const
{
    checkAlive("get_property");
    mpv_node node{};
    // A property that cannot be read gives an invalid value, not an exception; only a disposed
    // player throws here.
    if (mpv_get_property(m_handle.get(), name.toUtf8().constData(), MPV_FORMAT_NODE, &node) < 0)
        return {};
    // Decoding copies everything out, after which libmpv's own allocation has to be released.
    QVariant value = decodeMpvNode(node);
    mpv_free_node_contents(&node);
    return value;
}

QVariant MpvPlayer::command(const QVariant &arguments)
{
    checkAlive("command");
    NodeTree node(arguments);
    mpv_node result{};
    const QVariantList words = arguments.toList();
    // Names the command for the error text: the list "seek", "5.000" gives "seek", and a map,
    // whose toList() is empty, gives its "name" entry.
    const QString operation = words.isEmpty() ? arguments.toMap().value(QStringLiteral("name")).toString()
                                              : words.first().toString();
    check(mpv_command_node(m_handle.get(), node.root(), &result), operation);
    QVariant value = decodeMpvNode(result);
    mpv_free_node_contents(&result);
    return value;
}
