#pragma once

#include "ui/app_layout.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// Copies a layout's Material settings to the popups declared below it, and to the layout's window, and again
// whenever its theme changes. Qt's style settings reach a popup through its own item, which hangs under the
// window's overlay, not through the item that declared it, so a popup would otherwise show the style's defaults
// (light) whatever the layout's theme; through the window, those declared elsewhere (Qt's own file dialogs among
// them) follow the theme too.
class PopupTheming : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(AppLayout *layout READ layout WRITE setLayout NOTIFY layoutChanged)

public:
    explicit PopupTheming(QObject *parent = nullptr);

    [[nodiscard]] AppLayout *layout() const { return AppLayout::living(m_layout); }
    void setLayout(AppLayout *layout);

Q_SIGNALS:
    void layoutChanged();

private:
    void watchWindow();
    void adoptPopups();
    [[nodiscard]] bool alive() const;
    void style(QObject *popup);
    Q_SLOT void restyle();

    // Held untyped: the layout may be half destroyed when its children change.
    QPointer<QObject> m_layout;
    QPointer<QObject> m_window;
    QList<QPointer<QObject>> m_popups;
};
