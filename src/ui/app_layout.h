#pragma once

#include "ui/app_theme.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class AppLayoutAttached;

// Placed by the root around every page: whether television mode is on, the application version and the theme
// in force (the television variant while television is on). Views below read it through the attached
// AppLayout.television / .version / .theme, which notify only when a value really changes.
class AppLayout : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    QML_ATTACHED(AppLayoutAttached)

    Q_PROPERTY(bool television READ television WRITE setTelevision NOTIFY televisionChanged)
    Q_PROPERTY(QString version READ version WRITE setVersion NOTIFY versionChanged)
    Q_PROPERTY(AppThemeData *theme READ theme WRITE setTheme NOTIFY themeChanged)

public:
    explicit AppLayout(QQuickItem *parent = nullptr);
    ~AppLayout() override;

    // `object` is an AppLayout not yet being destroyed (a QML subtype keeps claiming the type while its
    // base destructors run, so qobject_cast cannot tell).
    [[nodiscard]] static AppLayout *living(QObject *object);

    // What a view outside every AppLayout reads.
    [[nodiscard]] static QString defaultVersion();

    [[nodiscard]] bool television() const { return m_television; }
    void setTelevision(bool television);
    [[nodiscard]] const QString &version() const { return m_version; }
    void setVersion(const QString &version);
    [[nodiscard]] AppThemeData *theme() const { return m_theme; }
    void setTheme(AppThemeData *theme);

    static AppLayoutAttached *qmlAttachedProperties(QObject *object);

Q_SIGNALS:
    void televisionChanged();
    void versionChanged();
    void themeChanged();

private:
    bool m_television = false;
    QString m_version;
    QPointer<AppThemeData> m_theme;
};

// The nearest AppLayout above an object, followed as the object or any of its ancestors is moved. Inside a
// popup the walk continues from the item that declared the popup.
class AppLayoutAttached : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS

    Q_PROPERTY(bool television READ television NOTIFY televisionChanged)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(AppThemeData *theme READ theme NOTIFY themeChanged)
    // Sizes that follow television mode.
    Q_PROPERTY(qreal appBarHeight READ appBarHeight NOTIFY televisionChanged)

public:
    explicit AppLayoutAttached(QObject *attachee);

    [[nodiscard]] bool television() const { return m_television; }
    [[nodiscard]] const QString &version() const { return m_version; }
    [[nodiscard]] AppThemeData *theme() const { return m_theme; }
    [[nodiscard]] qreal appBarHeight() const { return m_television ? 64 : 56; }
    [[nodiscard]] AppLayout *layout() const { return AppLayout::living(m_layout); }

    // The nearest AppLayout at or above `object`, or none.
    [[nodiscard]] static AppLayout *findLayout(QObject *object);

Q_SIGNALS:
    void televisionChanged();
    void versionChanged();
    void themeChanged();

private:
    void resolve();
    void refresh();

    QObject *m_attachee;
    QPointer<QObject> m_layout;
    QList<QMetaObject::Connection> m_watches;
    bool m_television = false;
    QString m_version;
    QPointer<AppThemeData> m_theme;
};
