#pragma once

#include "core/completion.h"
#include "core/device_channel.h"

#include <QList>
#include <QStringList>
#include <QVariant>

// A host channel whose answer the test sets: at once, never (silent), or as a failure. It keeps the methods asked.
class FakeDeviceChannel final : public DeviceChannel
{
public:
    QVariant answer;
    bool silent = false;
    bool fails = false;
    QStringList asked;

    // A silent call ends with the fake, so nothing of it outlives the test.
    ~FakeDeviceChannel() override
    {
        for (Completion<void> &call : m_held)
            call.resolve();
    }

    QCoro::Task<QVariant> invoke(QString method) override
    {
        asked << method;
        if (silent) {
            // The caller's time-out decides.
            const Completion<void> held;
            m_held << held;
            co_await held;
        }
        if (fails)
            throw std::runtime_error("no host");
        co_return answer;
    }

private:
    QList<Completion<void>> m_held;
};
