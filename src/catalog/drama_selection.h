#pragma once

#include "core/app_repository.h"
#include "core/drama.h"
#include "store/local_store.h"
#include "core/ordered_map.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QJSEngine;
class QQmlEngine;
class StoreAccess;

// What choosing dramas for download depends on.
struct SelectionRights {
    bool canDownload = false;
    bool supportsDownloads = false;
    std::function<bool(const QString &source)> allowsSource;

    // The store's download right and source permissions; `supportsDownloads` is the repository's.
    [[nodiscard]] static SelectionRights of(const StoreAccess *store, bool supportsDownloads);
};

// The dramas chosen for a batch download, in the order they were chosen, and whether the catalogue is in its
// selection mode. The mode and the choice live only here: nothing is stored.
class DramaSelection : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool selecting READ selecting NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    // The chosen ids, in order, for the tiles to tell whether they are chosen.
    Q_PROPERTY(QVariantList ids READ ids NOTIFY changed)

public:
    static constexpr int kLimit = 50;
    static constexpr int kLimitMessageMs = 4000;

    enum class Toggle { Ignored, Added, Removed, Refused };

    explicit DramaSelection(QObject *parent = nullptr);

    [[nodiscard]] static QString limitMessage();

    [[nodiscard]] bool selecting() const { return m_selecting; }
    [[nodiscard]] int count() const { return int(m_dramas.size()); }
    [[nodiscard]] QVariantList ids() const;
    [[nodiscard]] QList<Drama> dramas() const;
    Q_INVOKABLE [[nodiscard]] bool contains(const QString &id) const { return m_dramas.contains(id); }

    // A tile's toggle: nothing without the right, the repository's support or the drama's source; otherwise the
    // mode starts and the drama leaves the choice, or joins it at the end while fewer than 50 are chosen. The
    // 51st is refused with a message.
    Toggle toggle(const Drama &drama, const SelectionRights &rights);
    // "多选下载": the mode with nothing chosen.
    Q_INVOKABLE void start();
    // "清空": nothing chosen, still choosing.
    Q_INVOKABLE void clear();
    // Every way out of the mode.
    Q_INVOKABLE void cancel();
    // Fresher records of dramas, as a library update brings them: a chosen one is replaced in its place.
    void refresh(const QList<Drama> &dramas);

Q_SIGNALS:
    void changed();

private:
    bool m_selecting = false;
    OrderedMap<Drama> m_dramas;
};

// Opens the page "批量下载" for `dramas` in their order, unless the user may not download or there is nothing to
// hand over; `beforeOpen` runs just before (the catalogue pauses). Completes when the page is gone.
QCoro::Task<> openBatchDownload(QList<Drama> dramas, QPointer<AppRepository> repository, QPointer<LocalStore> store,
                                std::function<void()> beforeOpen = {});

// The texts and arrangement of the selection bar.
namespace SelectionBarRules {
// "已选 <n> 部", or "点选要下载的短剧" with nothing chosen.
[[nodiscard]] QString title(int count);
// "下一步选择分集和画质", or "最多 50 部" with nothing chosen.
[[nodiscard]] QString detail(int count);
// Text and button side by side from a width of 320, while the user's text scale makes 14 at most 21; else the
// text above the button.
[[nodiscard]] bool sideBySide(qreal width, qreal textScale);
} // namespace SelectionBarRules

// The bar's rules for its view.
class SelectionBarText : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static SelectionBarText *create(QQmlEngine *, QJSEngine *);

    Q_INVOKABLE [[nodiscard]] static QString title(int count) { return SelectionBarRules::title(count); }
    Q_INVOKABLE [[nodiscard]] static QString detail(int count) { return SelectionBarRules::detail(count); }
    Q_INVOKABLE [[nodiscard]] static bool sideBySide(qreal width, qreal textScale)
    {
        return SelectionBarRules::sideBySide(width, textScale);
    }

private:
    SelectionBarText() = default;
};
