#include "playback/enhancement/video_enhancement_mpv.h"

#include "playback/engine/mpv_node.h"
#include "playback/engine/mpv_player.h"
#include "playback/engine/mpv_video_item.h"

#include <mpv/client.h>

#include "core/async.h"
#include "core/completion.h"
#include "core/main_thread.h"


#include <memory>

#include <vector>

namespace {


} // namespace

VideoEnhancementFailure::VideoEnhancementFailure(QString operation, int code)
    : Failure(QStringLiteral("VideoEnhancementFailure(%1, %2)").arg(operation).arg(code))
    , m_operation(std::move(operation))
    , m_code(code)
{
}

VideoEnhancementMpv::VideoEnhancementMpv(MpvPlayer *player) : m_player(player) {}

QCoro::Task<> VideoEnhancementMpv::initialize()
{
    // The core is made with the player; a player that draws waits for its output before it plays.
    while (m_player && !m_closed && !m_player->disposed() && m_player->options().videoOutput
           && !m_player->videoOutputReady()) {
        const QPointer<MpvPlayer> player = m_player;
        // An output that never renders leaves only the player's end: that ends the wait too, or it would never.
        Completion<void> changed;
        QObject watch;
        const auto wake = [changed]() mutable { changed.resolve(); };
        QObject::connect(player.data(), &MpvPlayer::videoOutputReadyChanged, &watch, wake);
        QObject::connect(player.data(), &MpvPlayer::released, &watch, wake);
        QObject::connect(player.data(), &QObject::destroyed, &watch, wake);
        co_await changed;
        if (!player || player->disposed())
            break;
    }
    checkAvailable();
}

void VideoEnhancementMpv::checkAvailable() const
{
    if (m_closed || !m_player || m_player->disposed() || m_player->handle() == nullptr)
        throw VideoEnhancementFailure(QStringLiteral("disposed"), 0);
}

QVariant VideoEnhancementMpv::read(const QString &name) const
{
    checkAvailable();
    const QByteArray key = name.toUtf8();
    mpv_node node{};
    if (mpv_get_property(m_player->handle(), key.constData(), MPV_FORMAT_NODE, &node) < 0)
        return {};
    QVariant value = decodeMpvNode(node);
    mpv_free_node_contents(&node);
    return value;
}

QCoro::Task<QVariant> VideoEnhancementMpv::readOffThread(QString name) const
{
    QStringList names{std::move(name)};
    const QVariantList values = co_await readAllOffThread(std::move(names));
    co_return values.value(0);
}

QCoro::Task<QVariantList> VideoEnhancementMpv::readAllOffThread(QStringList names) const
{
    checkAvailable();
    auto work = [core = m_player->sharedHandle(), names = std::move(names)]() mutable {
        QVariantList values;
        for (const QString &name : names) {
            QVariant value;
            mpv_node node{};
            if (mpv_get_property(core.get(), name.toUtf8().constData(), MPV_FORMAT_NODE, &node) >= 0) {
                value = decodeMpvNode(node);
                mpv_free_node_contents(&node);
            }
            values << value;
        }
        // The core ends on the UI thread, as everywhere else.
        postToMainThread([core = std::move(core)] {});
        return QVariant(values);
    };
    // The renderer's statistics are answered by the render thread, which must not wait for the UI thread then.
    if (MpvVideoItem *item = m_player->m_videoItem)
        co_return (co_await item->readThroughRenderer(std::move(work))).toList();
    co_return (co_await onOwnThread(std::move(work))).toList();
}

void VideoEnhancementMpv::set(const QString &name, const QString &value)
{
    checkAvailable();
    const int result = mpv_set_property_string(m_player->handle(), name.toUtf8().constData(),
                                               value.toUtf8().constData());
    if (result < 0)
        throw VideoEnhancementFailure(name, result);
}

void VideoEnhancementMpv::setStrings(const QStringList &values)
{
    checkAvailable();
    std::vector<QByteArray> texts;
    texts.reserve(std::size_t(values.size()));
    // Room for one item even for an empty list, so the array never points at nothing.
    std::vector<mpv_node> items(std::max<std::size_t>(1, std::size_t(values.size())));
    for (qsizetype i = 0; i < values.size(); ++i) {
        texts.push_back(values.at(i).toUtf8());
        items[std::size_t(i)].format = MPV_FORMAT_STRING;
        items[std::size_t(i)].u.string = texts.back().data();
    }
    mpv_node_list list{};
    list.num = int(values.size());
    list.values = items.data();
    mpv_node node{};
    node.format = MPV_FORMAT_NODE_ARRAY;
    node.u.list = &list;
    const int result = mpv_set_property(m_player->handle(), "glsl-shaders", MPV_FORMAT_NODE, &node);
    if (result < 0)
        throw VideoEnhancementFailure(QStringLiteral("glsl-shaders"), result);
}

void VideoEnhancementMpv::command(const QStringList &arguments)
{
    checkAvailable();
    // The byte arrays own the converted strings, so they go on every path.
    std::vector<QByteArray> texts;
    texts.reserve(std::size_t(arguments.size()));
    std::vector<const char *> words;
    for (const QString &argument : arguments) {
        texts.push_back(argument.toUtf8());
        words.push_back(texts.back().constData());
    }
    words.push_back(nullptr);
    const int result = mpv_command(m_player->handle(), words.data());
    if (result < 0)
        throw VideoEnhancementFailure(arguments.value(0), result);
}

