/*
 * Turns page requests from controllers into signals for a view, and the view's reports back into
 * awaited results. push() and replace() enter each request in a table under a fresh number, emit,
 * and wait on its completion. The view answers through pushed(), which ties the request to the
 * item's destruction, and only then does settleLater() resolve it. close() therefore just records
 * a result and asks for the page to go.
 */
#include "ui/app_navigator.h"

#include <QTimer>

namespace {

// Where there is no window: nothing is ever shown, so every push is left at once.
class DetachedNavigator final : public PageNavigator
{
public:
    [[nodiscard]] bool navigationReady() const override { return false; }
    void openIncomingPlayback(std::shared_ptr<LanIncomingPlayback>) override {}
    QCoro::Task<QVariant> push(QUrl, QVariantMap) override { co_return QVariant(); }
    void popToFirstPage() override {}
    void close(QObject *, QVariant) override {}
};

PageNavigator *g_installed = nullptr;

DetachedNavigator &detached()
{
    static DetachedNavigator navigator;
    return navigator;
}

} // namespace

PageNavigator &PageNavigator::instance()
{
    return g_installed ? *g_installed : detached();
}

// A null slot means the detached navigator, which also lets a later AppNavigator find the slot
// free and install itself.
void PageNavigator::setInstance(PageNavigator *navigator)
{
    // A scope restoring what it found may hand the detached one back: that is no navigator of a window.
    g_installed = navigator == &detached() ? nullptr : navigator;
}

QCoro::Task<QVariant> PageNavigator::replace(QObject *from, QUrl page, QVariantMap properties)
{
    close(from);
    co_return co_await push(std::move(page), std::move(properties));
}

QUrl PageNavigator::page(QStringView module, QStringView file)
{
    // Both arguments are filled in one pass: "Kavelin/App" and "Some.qml" give
    // qrc:/Kavelin/App/Some.qml.
    return QUrl(QStringLiteral("qrc:/%1/%2").arg(module, file));
}

AppNavigator::AppNavigator(QObject *parent) : QObject(parent)
{
    if (!g_installed)
        g_installed = this;
}

AppNavigator::~AppNavigator()
{
    if (g_installed == this)
        g_installed = nullptr;
    // The window is going: every page still open was left without a result.
    const QHash<int, Pushed> open = std::exchange(m_pushed, {});
    // The table is emptied first, so a coroutine resumed here cannot disturb the loop. A result
    // already recorded by close() is not delivered.
    for (const Pushed &pushed : open)
        Completion<QVariant>(pushed.done).resolve(QVariant());
}

void AppNavigator::setReady(bool ready)
{
    if (m_ready == ready)
        return;
    m_ready = ready;
    Q_EMIT readyChanged();
}

void AppNavigator::openIncomingPlayback(std::shared_ptr<LanIncomingPlayback> playback)
{
    m_incoming = std::move(playback);
    Q_EMIT incomingPlaybackRequested(m_incoming.get());
}

QCoro::Task<QVariant> AppNavigator::push(QUrl page, QVariantMap properties)
{
    if (!m_ready)
        co_return QVariant();
    const int request = ++m_serial;
    // The entry must exist before the signal, because a view may call pushed() inside the emit.
    // The completion is copied out since the entry may be erased before the await.
    const Completion<QVariant> done = m_pushed[request].done;
    Q_EMIT pushRequested(request, page, properties);
    // A view that did not report the page has none to close.
    if (m_pushed.contains(request) && !m_pushed[request].page)
        settleLater(request);
    co_return co_await done;
}

QCoro::Task<QVariant> AppNavigator::replace(QObject *from, QUrl page, QVariantMap properties)
{
    const auto old = pageHolding(from);
    // With no pushed page to replace this is a plain push, which also gives the empty answer while
    // not ready.
    if (!m_ready || old == m_pushed.end())
        co_return co_await push(std::move(page), std::move(properties));
    const int request = ++m_serial;
    const Completion<QVariant> done = m_pushed[request].done;
    Q_EMIT replaceRequested(old->page, request, page, properties);
    if (m_pushed.contains(request) && !m_pushed[request].page)
        settleLater(request);
    co_return co_await done;
}

void AppNavigator::pushed(int request, QQuickItem *page)
{
    const auto found = m_pushed.find(request);
    // While the reported page lives, a second report is ignored, so a request follows one item
    // only.
    if (found == m_pushed.end() || found->page)
        return;
    if (!page) {
        settleLater(request);
        return;
    }
    found->page = page;
    connect(page, &QObject::destroyed, this, [this, request] { settleLater(request); });
}

void AppNavigator::popToFirstPage()
{
    Q_EMIT popToFirstPageRequested();
}

void AppNavigator::close(QObject *from, QVariant result)
{
    const auto found = pageHolding(from);
    if (found == m_pushed.end())
        return;
    // Stored before the signal, as the view may destroy the page while handling it. Pages closed
    // along with this one keep their own, unset results.
    found->result = std::move(result);
    Q_EMIT closeRequested(found->page);
}

QHash<int, AppNavigator::Pushed>::iterator AppNavigator::pageHolding(QObject *from)
{
    for (QObject *object = from; object;) {
        for (auto it = m_pushed.begin(); it != m_pushed.end(); ++it) {
            if (it->page && it->page.get() == object)
                return it;
        }
        auto *item = qobject_cast<QQuickItem *>(object);
        // The QObject parent comes first; an item without one is followed through its visual
        // parent.
        object = object->parent() ? object->parent() : item ? item->parentItem() : nullptr;
    }
    return m_pushed.end();
}

void AppNavigator::settleLater(int request)
{
    QTimer::singleShot(0, this, [this, request] {
        const auto found = m_pushed.find(request);
        // A request can be scheduled twice: a view reporting no page does so in pushed() and again
        // in push(). The second timer ends here.
        if (found == m_pushed.end())
            return;
        if (found->page) {
            // Still on the stack: reported twice, or not yet gone.
            return;
        }
        const Pushed pushed = *found;
        // Erased before resolving, since the resumed controller may push and change the table.
        m_pushed.erase(found);
        Completion<QVariant>(pushed.done).resolve(pushed.result);
    });
}
