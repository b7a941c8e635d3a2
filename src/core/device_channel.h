#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The host's device channel "savrin/device". This platform has no host behind it: the stand-in answers from
// what the operating system reports. Tests install a fake with setInstance().
class DeviceChannel
{
public:
    static constexpr const char *kName = "savrin/device";

    virtual ~DeviceChannel() = default;

    // The answer to `method` (no arguments); an invalid QVariant for a method it does not know.
    virtual QCoro::Task<QVariant> invoke(QString method) = 0;

    [[nodiscard]] static DeviceChannel &instance();
    // nullptr restores the system's stand-in. Not owned.
    static void setInstance(DeviceChannel *channel);

    // Asks the installed channel, giving up after `timeoutMs` on the injectable clock: none when no answer came
    // in time or the call failed.
    static QCoro::Task<std::optional<QVariant>> ask(QString method, qint64 timeoutMs);
};

// Answers "playbackPower" from the power supplies and the memory the kernel reports; what it cannot know (the
// battery saver, the thermal state, the headroom) is left out, as is "onBattery" when the supplies cannot be read.
class SystemDeviceChannel final : public DeviceChannel
{
public:
    QCoro::Task<QVariant> invoke(QString method) override;

    // Reads the folders under `powerSupplies` ("type", "online", "status", "scope") and `memInfo` ("MemTotal",
    // "MemAvailable"): "onBattery" is true only when the machine's own battery discharges and no mains or USB
    // supply is online, so a machine without a battery is on mains; a peripheral's battery (scope "Device")
    // does not count; without the folder the key is left out. "lowMemory" is true below a tenth of the memory
    // available.
    [[nodiscard]] static QVariantMap playbackPower(const QString &powerSupplies, const QString &memInfo);
};
