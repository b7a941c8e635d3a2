#pragma once

#include "core/app_repository.h"
#include "core/catalog_updates.h"
#include "ui/cover_image_cache.h"
#include "core/drama.h"
#include "core/stale_step.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The state behind one cover view: the request for the cover's local file, the failure with its retry, and
// the automatic retry with force once a fresher record raises the drama's cover revision after a failure.
// CachedCoverImage.qml draws it.
class CachedCover : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(AppRepository *repository READ repository WRITE setRepository NOTIFY repositoryChanged)
    Q_PROPERTY(Drama drama READ drama WRITE setDrama NOTIFY dramaChanged)
    // The item that shows the cover: its window gives the frames retries wait for.
    Q_PROPERTY(QQuickItem *view READ view WRITE setView NOTIFY viewChanged)
    // Corner radius baked into the decoded image, in device pixels.
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY sourceChanged)
    // The lower-half shade of a drama's cover, baked into the decoded image.
    Q_PROPERTY(bool shade READ shade WRITE setShade NOTIFY sourceChanged)
    // How dark the shade gets at the bottom, for views that draw the same shade themselves.
    Q_PROPERTY(qreal shadeOpacity READ shadeOpacity CONSTANT)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString path READ path NOTIFY sourceChanged)
    Q_PROPERTY(QUrl source READ source NOTIFY sourceChanged)

public:
    enum class Status { Loading, Ready, Failed };
    Q_ENUM(Status)

    explicit CachedCover(QObject *parent = nullptr);
    ~CachedCover() override;

    [[nodiscard]] AppRepository *repository() const { return m_repository; }
    void setRepository(AppRepository *repository);
    [[nodiscard]] const Drama &drama() const { return m_drama; }
    void setDrama(const Drama &drama);
    [[nodiscard]] QQuickItem *view() const { return m_view; }
    void setView(QQuickItem *view);
    [[nodiscard]] qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    [[nodiscard]] bool shade() const { return m_shade; }
    void setShade(bool shade);
    [[nodiscard]] static qreal shadeOpacity() { return CoverLook::kShadeOpacity; }

    [[nodiscard]] Status status() const { return m_status; }
    [[nodiscard]] const QString &path() const { return m_path; }
    [[nodiscard]] QUrl source() const;

    // The shown file could not be decoded.
    Q_INVOKABLE void imageFailed();
    // "重试海报": again with force, after dropping the failed file's decoded image.
    Q_INVOKABLE void retry();

    // For tests: the retry state.
    [[nodiscard]] bool failed() const { return m_failed; }
    [[nodiscard]] bool stale() const { return m_stale; }
    [[nodiscard]] bool retryQueued() const { return m_retryQueued; }
    [[nodiscard]] qint64 seenRevision() const { return m_revision; }

    void classBegin() override;
    void componentComplete() override;

Q_SIGNALS:
    void repositoryChanged();
    void dramaChanged();
    void viewChanged();
    void statusChanged();
    void sourceChanged();

private:
    void listen();
    void restart();
    void request(Drama drama, bool force);
    QCoro::Task<> load(Drama drama, bool force, StaleStepGuard step);
    void showFailed(const QString &path);
    void onUpdates();
    void queueRetry();
    void retryWith(QString path);
    [[nodiscard]] bool shown() const;
    void setState(Status status, const QString &path);

    QPointer<AppRepository> m_repository;
    QPointer<CatalogUpdates> m_updates;
    QMetaObject::Connection m_listener;
    Drama m_drama;
    QPointer<QQuickItem> m_view;
    qreal m_radius = 0;
    bool m_shade = false;
    bool m_complete = true;
    bool m_started = false;

    Status m_status = Status::Loading;
    QString m_path;
    int m_loads = 0;
    StepCounter m_requests;

    qint64 m_revision = 0;
    bool m_failed = false;
    bool m_stale = false;
    bool m_retryQueued = false;
    QString m_failedPath;
};
