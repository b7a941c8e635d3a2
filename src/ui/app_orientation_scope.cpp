/*
 * Gives each scope item one orientation controller and lets objects below find it by climbing to
 * the nearest living scope. A process-wide set of scope addresses decides what counts as living.
 * Until the item is complete a mode change is only stored; afterwards each change or activation
 * starts a controller task. Attached objects cache what they found and look again when the scope
 * goes.
 */
#include "ui/app_orientation_scope.h"

#include "core/async.h"
#include "core/failures.h"
#include "ui/nearest_scope.h"

#include <QGuiApplication>
#include <QSet>

namespace {

QSet<const QObject *> &livingScopes()
{
    static QSet<const QObject *> scopes;
    return scopes;
}

} // namespace

AppOrientationController::AppOrientationController(bool television, QObject *parent)
    : QObject(parent), m_television(television), m_orientations(allOrientations())
{
}

QList<Qt::ScreenOrientation> AppOrientationController::allOrientations()
{
    return {Qt::PortraitOrientation, Qt::LandscapeOrientation, Qt::InvertedPortraitOrientation,
            Qt::InvertedLandscapeOrientation};
}

QCoro::Task<> AppOrientationController::refresh()
{
    co_await reapply();
}

QCoro::Task<> AppOrientationController::setTelevision(bool television)
{
    // An unchanged mode skips the reset and the signal but is still applied again.
    if (m_television != television) {
        m_television = television;
        m_orientations = allOrientations();
        Q_EMIT televisionChanged();
    }
    co_await reapply();
}

QCoro::Task<> AppOrientationController::reapply()
{
    // The empty step still takes its turn in the chain, so applied() is emitted only after the
    // steps queued earlier.
    co_await m_chain.run([]() -> QCoro::Task<> { co_return; });
    Q_EMIT applied();
}

AppOrientationScope::AppOrientationScope(QQuickItem *parent)
    : QQuickItem(parent), m_controller(new AppOrientationController(false, this))
{
    livingScopes().insert(this);
}

AppOrientationScope::~AppOrientationScope()
{
    // Taken out first, so that lookups made during the rest of the destruction no longer find this
    // scope.
    livingScopes().remove(this);
    disconnect(qGuiApp, nullptr, this, nullptr);
    m_controller->dispose();
}

AppOrientationScope *AppOrientationScope::living(QObject *object)
{
    // The cast holds because only scope constructors add to the set. The object is looked up by
    // address alone, so null or a half-destroyed scope simply gives null.
    return livingScopes().contains(object) ? static_cast<AppOrientationScope *>(object) : nullptr;
}

AppOrientationController *AppOrientationScope::maybeOf(QObject *object)
{
    AppOrientationScope *scope = nearestScope(object, &AppOrientationScope::living, PopupPassage::ToOverlay);
    return scope ? scope->controller() : nullptr;
}

void AppOrientationScope::setTelevision(bool television)
{
    if (m_television == television)
        return;
    m_television = television;
    Q_EMIT televisionChanged();
    // Until the scope starts, the value is the one the controller starts with.
    if (m_started)
        start(m_controller->setTelevision(television));
    else
        m_controller->m_television = television;
}

void AppOrientationScope::componentComplete()
{
    QQuickItem::componentComplete();
    // Set before the first refresh; from here on setTelevision() goes through the controller's
    // task instead of writing its field.
    m_started = true;
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            start(m_controller->refresh());
    });
    start(m_controller->refresh());
}

void AppOrientationScope::start(QCoro::Task<> task)
{
    // Nobody awaits these tasks, so a failure ends as a logged warning.
    fireAndForget(std::move(task), [](const std::exception_ptr &failure) {
        qWarning("AppOrientationScope: %s", qUtf8Printable(failureText(failure)));
    });
}

AppOrientationScopeAttached *AppOrientationScope::qmlAttachedProperties(QObject *object)
{
    return new AppOrientationScopeAttached(object);
}

AppOrientationScopeAttached::AppOrientationScopeAttached(QObject *attachee) : QObject(attachee), m_attachee(attachee)
{
    resolve();
}

AppOrientationController *AppOrientationScopeAttached::controller() const
{
    // Null as soon as the scope has left the living set, even while the cached controller still
    // exists.
    return AppOrientationScope::living(m_scope) ? m_controller.data() : nullptr;
}

void AppOrientationScopeAttached::resolve()
{
    AppOrientationScope *found = followNearestScope(m_attachee, &AppOrientationScope::living,
                                                    PopupPassage::ToOverlay, m_watches, this,
                                                    &AppOrientationScopeAttached::resolve);
    AppOrientationController *controller = found ? found->controller() : nullptr;
    m_scope = found;
    // By the time destroyed() fires the scope has left the set, so the new search finds an outer
    // scope or none. Its child controller is not yet deleted then, so the cached pointer still
    // differs and the change is signalled.
    if (found)
        m_watches << connect(found, &QObject::destroyed, this, &AppOrientationScopeAttached::resolve);
    if (m_controller != controller) {
        m_controller = controller;
        Q_EMIT controllerChanged();
    }
}
