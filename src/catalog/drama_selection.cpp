/*
 * Holds the dramas picked for a batch download, keyed by id, and opens the download page for a
 * list of them. Picks enter through toggle, which applies the caller's SelectionRights and the
 * kLimit cap, while refresh only replaces records already picked. Selecting mode is a separate
 * flag from the picks, so it can be on with nothing chosen. The changing methods emit changed()
 * after their update, and stay silent when they had nothing to do.
 */
#include "catalog/drama_selection.h"

#include "core/app_repository.h"
#include "core/store_access.h"
#include "store/local_store.h"
#include "ui/media_pages.h"
#include "ui/toaster.h"

#include <QJSEngine>

SelectionRights SelectionRights::of(const StoreAccess *store, bool supportsDownloads)
{
    SelectionRights rights;
    rights.canDownload = store && store->canDownload();
    rights.supportsDownloads = supportsDownloads;
    // Captures the raw pointer, so the rights must not be used after the store is gone. With a
    // null store the function can still be called and refuses every source.
    rights.allowsSource = [store](const QString &source) { return store && store->allowsSource(source); };
    return rights;
}

DramaSelection::DramaSelection(QObject *parent) : QObject(parent) {}

QString DramaSelection::limitMessage()
{
    return QStringLiteral("一次最多选择 %1 部短剧，请分批下载").arg(kLimit);
}

QVariantList DramaSelection::ids() const
{
    QVariantList ids;
    ids.reserve(m_dramas.size());
    for (const auto &[id, drama] : m_dramas)
        ids.append(id);
    return ids;
}

// Walks the same container as ids(), so position i in both lists is the same drama as long as the
// selection has not changed between the calls.
QList<Drama> DramaSelection::dramas() const
{
    QList<Drama> dramas;
    dramas.reserve(m_dramas.size());
    for (const auto &[id, drama] : m_dramas)
        dramas.append(drama);
    return dramas;
}

DramaSelection::Toggle DramaSelection::toggle(const Drama &drama, const SelectionRights &rights)
{
    // An empty allowsSource is tested first because calling an empty std::function throws. These
    // checks apply to removal too: a pick whose source is no longer allowed stays until clear() or
    // cancel().
    if (!rights.canDownload || !rights.supportsDownloads || !rights.allowsSource || !rights.allowsSource(drama.source))
        return Toggle::Ignored;
    const bool chosen = m_dramas.contains(drama.id);
    // Only additions meet the limit, so a full selection can still be reduced by toggling a chosen
    // drama.
    if (!chosen && m_dramas.size() >= kLimit) {
        Toaster::instance().show(limitMessage(), kLimitMessageMs);
        return Toggle::Refused;
    }
    // The first pick enters selecting mode without start(), and removing the last one does not
    // leave it.
    m_selecting = true;
    if (chosen)
        m_dramas.remove(drama.id);
    else
        m_dramas.insert(drama.id, drama);
    Q_EMIT changed();
    return chosen ? Toggle::Removed : Toggle::Added;
}

void DramaSelection::start()
{
    if (m_selecting)
        return;
    m_selecting = true;
    Q_EMIT changed();
}

// Drops the picks but stays in selecting mode, which cancel() also ends.
void DramaSelection::clear()
{
    if (m_dramas.isEmpty())
        return;
    m_dramas = {};
    Q_EMIT changed();
}

void DramaSelection::cancel()
{
    if (!m_selecting && m_dramas.isEmpty())
        return;
    m_selecting = false;
    m_dramas = {};
    Q_EMIT changed();
}

void DramaSelection::refresh(const QList<Drama> &dramas)
{
    bool replaced = false;
    for (const Drama &drama : dramas) {
        const Drama *chosen = m_dramas.find(drama.id);
        // Unchosen dramas are skipped, so a refresh never adds a pick; equal records are skipped,
        // so reloading the same data emits nothing.
        if (!chosen || *chosen == drama)
            continue;
        // Inserting under a key already there keeps its place.
        m_dramas.insert(drama.id, drama);
        replaced = true;
    }
    if (replaced)
        Q_EMIT changed();
}

QCoro::Task<> openBatchDownload(QList<Drama> dramas, QPointer<AppRepository> repository, QPointer<LocalStore> store,
                                std::function<void()> beforeOpen)
{
    if (!store || !store->canDownload() || dramas.isEmpty())
        co_return;
    // Runs only once the request has passed the checks. The list is this coroutine's own copy, so
    // the callback may clear the selection it came from.
    if (beforeOpen)
        beforeOpen();
    BatchDownloadRequest request;
    request.dramas = std::move(dramas);
    co_await MediaPages::openBatchDownload(std::move(request), std::move(repository), QPointer<QObject>(store));
}

QString SelectionBarRules::title(int count)
{
    return count > 0 ? QStringLiteral("已选 %1 部").arg(count) : QStringLiteral("点选要下载的短剧");
}

QString SelectionBarRules::detail(int count)
{
    return count > 0 ? QStringLiteral("下一步选择分集和画质") : QStringLiteral("最多 %1 部").arg(DramaSelection::kLimit);
}

bool SelectionBarRules::sideBySide(qreal width, qreal textScale)
{
    // At 320 wide, a text scale of 1.5 gives exactly 21 and still fits side by side; 1.6 gives
    // 22.4 and does not.
    return width >= 320 && 14 * textScale <= 21;
}

SelectionBarText *SelectionBarText::create(QQmlEngine *, QJSEngine *)
{
    // Created on the first call and shared by later ones. C++ ownership keeps a QML engine's
    // garbage collector from deleting the object behind this static pointer.
    static SelectionBarText *text = [] {
        auto *created = new SelectionBarText;
        QJSEngine::setObjectOwnership(created, QJSEngine::CppOwnership);
        return created;
    }();
    return text;
}
