/*
 * Answers questions about the machine's power and memory through a replaceable channel. A caller
 * uses ask, which sends the method to the installed channel and races the reply against a timeout.
 * The system channel reads kernel files in playbackPower and leaves out what it cannot determine,
 * so a missing key means unknown rather than false.
 */
#include "core/device_channel.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/completion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Borrowed, so whoever installs a channel must reset this before destroying it. Null selects the
// system channel.
DeviceChannel *g_channel = nullptr;

// An unreadable file reads as empty text, which matches none of the values compared below, so a
// device that vanishes midway is passed over.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // sysfs attributes are one short line.
    return QString::fromUtf8(file.read(4096)).trimmed();
}

std::optional<bool> onBattery(const QString &powerSupplies)
{
    // Without the folder nothing is known, and the caller's fallback holds.
    const QFileInfo info(powerSupplies);
    if (!info.isDir() || !info.isReadable())
        return std::nullopt;
    bool discharging = false;
    const QDir dir(powerSupplies);
    // The entries are links to the devices' folders.
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString folder = dir.filePath(name);
        const QString type = readText(folder + QStringLiteral("/type")).toLower();
        if (type == u"mains" || type == u"usb") {
            // One online supply settles the answer, whatever the batteries say.
            if (readText(folder + QStringLiteral("/online")) == u"1")
                return false;
        } else if (type == u"battery") {
            // A mouse's or a headset's battery says nothing of the machine's own power.
            if (readText(folder + QStringLiteral("/scope")).toLower() == u"device")
                continue;
            if (readText(folder + QStringLiteral("/status")).toLower() == u"discharging")
                discharging = true;
        }
    }
    // A machine without a battery of its own runs on mains power.
    return discharging;
}

std::optional<bool> lowMemory(const QString &memInfo)
{
    QFile file(memInfo);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    static const QRegularExpression line(QStringLiteral("^(MemTotal|MemAvailable):\\s+(\\d+)"),
                                         QRegularExpression::MultilineOption);
    // -1 marks a line that was not found, so that zero available memory still counts as a reading.
    qint64 total = -1;
    qint64 available = -1;
    auto matches = line.globalMatch(QString::fromUtf8(file.read(64 * 1024)));
    while (matches.hasNext()) {
        const auto match = matches.next();
        (match.captured(1) == u"MemTotal" ? total : available) = match.captured(2).toLongLong();
    }
    if (total <= 0 || available < 0)
        return std::nullopt;
    // With a total of 8000000, 799999 available is low and 800000 is not.
    return available * 10 < total;
}

SystemDeviceChannel &systemChannel()
{
    static SystemDeviceChannel channel;
    return channel;
}

} // namespace

DeviceChannel &DeviceChannel::instance()
{
    return g_channel ? *g_channel : systemChannel();
}

void DeviceChannel::setInstance(DeviceChannel *channel)
{
    g_channel = channel;
}

// The timeout and the reply resolve the same Completion, so this relies on a second resolve doing
// no harm when the reply comes late. An invalid QVariant from an unknown method is still an
// answer, distinct from none.
QCoro::Task<std::optional<QVariant>> DeviceChannel::ask(QString method, qint64 timeoutMs)
{
    Completion<std::optional<QVariant>> answer;
    const ScheduledCall timeout(timeoutMs, nullptr, [answer]() mutable { answer.resolve(std::nullopt); });
    fireAndForget(
        [](QCoro::Task<QVariant> call, Completion<std::optional<QVariant>> answer) -> QCoro::Task<> {
            try {
                answer.resolve(co_await std::move(call));
            } catch (...) {
                answer.resolve(std::nullopt);
            }
        }(instance().invoke(std::move(method)), answer));
    co_return co_await answer;
}

QCoro::Task<QVariant> SystemDeviceChannel::invoke(QString method)
{
    if (method != u"playbackPower")
        co_return QVariant();
    // Captures nothing, so the work handed to onOwnThread does not depend on this channel's
    // lifetime.
    auto read = [] {
        return playbackPower(QStringLiteral("/sys/class/power_supply"), QStringLiteral("/proc/meminfo"));
    };
    co_return QVariant(co_await onOwnThread(std::move(read)));
}

QVariantMap SystemDeviceChannel::playbackPower(const QString &powerSupplies, const QString &memInfo)
{
    QVariantMap answer;
    if (const std::optional<bool> battery = onBattery(powerSupplies))
        answer.insert(QStringLiteral("onBattery"), *battery);
    if (const std::optional<bool> low = lowMemory(memInfo))
        answer.insert(QStringLiteral("lowMemory"), *low);
    return answer;
}
