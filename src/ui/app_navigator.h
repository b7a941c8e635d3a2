#pragma once

#include "core/completion.h"
#include "core/lan_incoming_playback.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>

// The window's page stack as controllers reach it. A controller pushes a page and awaits its result, takes every
// page above the first away, or closes the page it belongs to. Tests install a fake with setInstance(); without a
// window the detached navigator answers every push with nothing at once.
class PageNavigator
{
public:
    virtual ~PageNavigator() = default;

    [[nodiscard]] static PageNavigator &instance();
    // Replaces the process's navigator; nullptr restores the detached one. Not owned.
    static void setInstance(PageNavigator *navigator);
    // The page file `file` of the QML module `module` ("Kavelin/App"), as push() takes it.
    [[nodiscard]] static QUrl page(QStringView module, QStringView file);

    // The page stack exists.
    [[nodiscard]] virtual bool navigationReady() const = 0;
    // Replaces every page above the first with a player for the hand-off.
    virtual void openIncomingPlayback(std::shared_ptr<LanIncomingPlayback> playback) = 0;
    // Pushes the page at `page`, given `properties`, over the current one. Completes once it is gone, with the
    // result it was closed with; an invalid QVariant when it was left any other way (back, a pop to the first page,
    // the window closing) or could not be built.
    virtual QCoro::Task<QVariant> push(QUrl page, QVariantMap properties = {}) = 0;
    // Puts the page at `page` in the place of the pushed page that holds `from`, taking every page above it away
    // too; completes as push() does, once the new page is gone. A navigator that cannot replace closes the old
    // page and pushes the new one.
    virtual QCoro::Task<QVariant> replace(QObject *from, QUrl page, QVariantMap properties = {});
    // Takes every page above the first away.
    virtual void popToFirstPage() = 0;
    // Closes the pushed page that holds `from` (the page, or an object of it such as its controller) with
    // `result`, and every page above it.
    virtual void close(QObject *from, QVariant result = {}) = 0;
};

// The navigator of the window: the root view sets `ready` once its stack exists, carries out what the signals ask
// of the stack, and reports each page it pushed through pushed(). Installs itself as the process's navigator while
// no other one is installed.
class AppNavigator : public QObject, public PageNavigator
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool ready READ navigationReady WRITE setReady NOTIFY readyChanged)
    Q_PROPERTY(LanIncomingPlayback *incoming READ incoming NOTIFY incomingPlaybackRequested)

public:
    explicit AppNavigator(QObject *parent = nullptr);
    ~AppNavigator() override;

    [[nodiscard]] bool navigationReady() const override { return m_ready; }
    void setReady(bool ready);
    void openIncomingPlayback(std::shared_ptr<LanIncomingPlayback> playback) override;
    QCoro::Task<QVariant> push(QUrl page, QVariantMap properties = {}) override;
    QCoro::Task<QVariant> replace(QObject *from, QUrl page, QVariantMap properties = {}) override;
    void popToFirstPage() override;
    void close(QObject *from, QVariant result = {}) override;

    // The hand-off of the last player opened for one; kept alive while its page may use it.
    [[nodiscard]] LanIncomingPlayback *incoming() const { return m_incoming.get(); }

    // The page the stack built for `request`; none when it could not be built.
    Q_INVOKABLE void pushed(int request, QQuickItem *page);

Q_SIGNALS:
    void readyChanged();
    // Replace every page above the first with a player for `playback`.
    void incomingPlaybackRequested(LanIncomingPlayback *playback);
    // Push `page` with `properties`, then report the item through pushed(request, item).
    void pushRequested(int request, const QUrl &page, const QVariantMap &properties);
    // Put `page` with `properties` in the place of `old` and every page above it, then report the new item
    // through pushed(request, item).
    void replaceRequested(QQuickItem *old, int request, const QUrl &page, const QVariantMap &properties);
    void popToFirstPageRequested();
    // Pop `page` and every page above it.
    void closeRequested(QQuickItem *page);

private:
    struct Pushed {
        Completion<QVariant> done;
        QPointer<QQuickItem> page;
        QVariant result;
    };

    // Settles the request of a page that is gone, on a later turn of the loop: the page is mid-destruction when
    // it reports, and the awaiting controller may push again at once.
    void settleLater(int request);
    // The pushed page holding `from`: the page itself, or an object under it.
    [[nodiscard]] QHash<int, Pushed>::iterator pageHolding(QObject *from);

    bool m_ready = false;
    std::shared_ptr<LanIncomingPlayback> m_incoming;
    int m_serial = 0;
    QHash<int, Pushed> m_pushed;
};
