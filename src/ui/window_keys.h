#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QKeyEvent;
class RemoteFocusKeeper;

// The window-wide remote-control keys, on the window itself so that they reach pages and popups alike: a select
// key activates the focused control as a press of its own would, back (repeats included) closes the top popup or
// else leaves the current page, and in television mode an arrow moves the focus to the nearest control in its
// direction, and the focus kit's keeper holds the focus on a control (a pushed page's first control, a rebuilt
// control's replacement). Each key goes to the focused item and its parents first; the table acts only on what none of them
// took, and before a popup's own item, which takes every key that reaches it.
//
// A page that handles back itself declares `property bool handlesBack: true` and a signal `backRequested()`:
// back then raises that signal instead of leaving the page. A page shown by a Loader is asked through what it
// loaded.
class WindowKeys : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    // The page stack (a StackView) that back leaves a page of.
    Q_PROPERTY(QQuickItem *pages READ pages WRITE setPages NOTIFY pagesChanged)
    Q_PROPERTY(bool television READ television WRITE setTelevision NOTIFY televisionChanged)

public:
    explicit WindowKeys(QObject *parent = nullptr);
    ~WindowKeys() override;

    [[nodiscard]] QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    [[nodiscard]] QQuickItem *pages() const { return m_pages; }
    void setPages(QQuickItem *pages);
    [[nodiscard]] bool television() const { return m_television; }
    void setTelevision(bool television);

    // Presses `item` the way a press of its own key would: a switch or check box toggles before `clicked`, a
    // menu item triggers. False for anything that is not an enabled, shown button.
    static bool press(QQuickItem *item);

Q_SIGNALS:
    void windowChanged();
    void pagesChanged();
    void televisionChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What the table does with a key nothing took; true when it acted.
    bool act(const QKeyEvent &event, bool inMenu);
    bool back();
    // A keeper while in television mode with a window.
    void keepFocus();

    QPointer<QQuickWindow> m_window;
    // The same window, compared without a cast: events still arrive while it is being destroyed.
    QPointer<QObject> m_watched;
    QPointer<QQuickItem> m_pages;
    bool m_television = false;
    std::unique_ptr<RemoteFocusKeeper> m_keeper;
};
