#pragma once

#include "ui/app_navigator.h"

#include <QList>
#include <QUrl>
#include <QVariantMap>

#include <functional>

namespace test {

// Keeps what was asked of the page stack. A push answers with the next scripted result (an invalid QVariant once
// the script is empty, as a page left by back would), after `whilePushed` ran: what the user does on the page.
class FakeNavigator : public PageNavigator
{
public:
    struct Pushed {
        QUrl page;
        QVariantMap properties;
    };
    struct Closed {
        QObject *from = nullptr;
        QVariant result;
    };
    struct Replaced {
        QObject *from = nullptr;
        QUrl page;
        QVariantMap properties;
    };

    bool ready = true;
    QList<std::shared_ptr<LanIncomingPlayback>> opened;
    QList<Pushed> pushes;
    QList<QVariant> script;
    std::function<void(const Pushed &)> whilePushed;
    int popsToFirstPage = 0;
    // Runs at each pop to the first page: what the window sees at that moment.
    std::function<void()> whilePopping;
    QList<Closed> closes;
    QList<Replaced> replacements;

    [[nodiscard]] bool navigationReady() const override { return ready; }
    void openIncomingPlayback(std::shared_ptr<LanIncomingPlayback> playback) override { opened.append(playback); }

    QCoro::Task<QVariant> push(QUrl page, QVariantMap properties) override
    {
        pushes.append({page, properties});
        if (whilePushed)
            whilePushed(pushes.last());
        co_return script.isEmpty() ? QVariant() : script.takeFirst();
    }

    QCoro::Task<QVariant> replace(QObject *from, QUrl page, QVariantMap properties) override
    {
        replacements.append({from, page, properties});
        co_return QVariant();
    }

    void popToFirstPage() override
    {
        ++popsToFirstPage;
        if (whilePopping)
            whilePopping();
    }
    void close(QObject *from, QVariant result) override { closes.append({from, result}); }
};

} // namespace test
