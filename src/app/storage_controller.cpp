/*
 * Loads the core's storage figures and moves the download directory, keeping the last figures, the
 * last error and a moving flag for the page. refreshStats turns the JSON answer into
 * StorageFigures, and the text getters format these on each read. moveDirectory asks for a folder
 * and a confirmation, sets the flag only then, and reloads the figures after a successful move.
 * Both coroutines test a QPointer to the controller after waiting, as the page may be gone.
 */
#include "app/storage_controller.h"

#include "core/async.h"
#include "core/failures.h"
#include "core/core_settings.h"
#include "ui/dialogs.h"
#include "ui/file_dialogs.h"
#include "ui/widgets.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

namespace {

// A number, or the text of an optionally signed decimal integer.
bool countable(const Json *value)
{
    if (value == nullptr)
        return false;
    if (value->is_number())
        return true;
    if (!value->is_string())
        return false;
    std::string_view digits = value->get_ref<const std::string &>();
    // At most one sign is dropped: "-12" and "+7" pass, while "", "-", "--1" and "1.5" do not.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Fields are read independently, so one bad value leaves the others intact and keeps its own
// default: bytes "2048" with a null free gives 2048 and -1.
StorageFigures StorageFigures::fromJson(const Json &stats)
{
    StorageFigures figures;
    // json::intValue clamps a double to the 64-bit range, where a plain cast of 1e300 is undefined.
    if (const Json *bytes = json::find(stats, "bytes"); countable(bytes))
        figures.bytes = json::intValue(*bytes);
    if (const Json *spare = json::find(stats, "free"); countable(spare))
        figures.free = json::intValue(*spare);
    // Not held to the integer rule, since it is only printed: any value but null is taken in its
    // text form.
    if (const Json *files = json::find(stats, "files"); files && !files->is_null())
        figures.files = json::toQString(json::textForm(*files));
    if (const Json *directory = json::find(stats, "directory"); directory && directory->is_string())
        figures.directory = json::toQString(directory->get_ref<const std::string &>());
    return figures;
}

StorageController::StorageController(QObject *parent) : QObject(parent) {}

void StorageController::setRepository(AppRepository *repository)
{
    if (m_repository == repository)
        return;
    m_repository = repository;
    Q_EMIT changed();
}

CoreSettings *StorageController::coreSettings() const
{
    // Null covers both a missing repository and one without core settings, so callers need a
    // single test.
    return m_repository ? m_repository->coreSettings() : nullptr;
}

QString StorageController::used() const
{
    return m_stats ? QStringLiteral("已使用 ") + storageSize(m_stats->bytes) : QString();
}

QString StorageController::remaining() const
{
    if (!m_stats)
        return {};
    return QStringLiteral("剩余 ") + storageSize(m_stats->free) + QStringLiteral(" · ") + m_stats->files
        + QStringLiteral(" 个文件");
}

bool StorageController::canMove() const
{
    return m_store && m_store->profile().admin;
}

void StorageController::refresh()
{
    // Guards outside calls only; moveDirectory awaits refreshStats directly and so can reload
    // while the flag is still set.
    if (!m_moving)
        fireAndForget(refreshStats());
}

void StorageController::move()
{
    fireAndForget(moveDirectory());
}

void StorageController::copyPath() const
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(directory());
}

QCoro::Task<> StorageController::refreshStats()
{
    const QPointer<StorageController> self(this);
    try {
        CoreSettings *core = coreSettings();
        // Thrown rather than returned, so a missing core takes the same path as a failed request
        // and ends the first load's busy state through m_error.
        if (!core)
            throw AppFailure(QStringLiteral("读取失败，请重试"));
        const Json stats = co_await core->storage();
        if (!self)
            co_return;
        m_stats = StorageFigures::fromJson(stats);
        m_error.clear();
    } catch (...) {
        if (!self)
            co_return;
        // The last figures stay.
        m_error = failureText(std::current_exception());
    }
    // Sent on success and failure alike, as either can change the error text and the busy state.
    Q_EMIT changed();
}

QCoro::Task<> StorageController::moveDirectory()
{
    const QPointer<StorageController> self(this);
    // The flag is still false while the dialogs are open, so this test alone cannot stop two calls
    // from both reaching the confirmation.
    if (m_moving || !coreSettings())
        co_return;
    const std::optional<QString> folder = co_await FileDialogs::instance().chooseFolder();
    if (!folder || !self)
        co_return;
    Dialogs::Confirmation question;
    question.title = QStringLiteral("迁移已下载内容？");
    question.text = QStringLiteral("将视频、合并成品及导出内容迁移到：\n") + *folder
        + QStringLiteral("\n\n下载会先暂停，复制成功后清理旧目录。请保证目标有足够空间，并在完成后继续下载。");
    question.yesLabel = QStringLiteral("迁移");
    const bool yes = co_await Dialogs::instance().confirm(std::move(question));
    // If two calls were both waiting here, the first to be confirmed sets m_moving and the second
    // returns.
    if (!yes || !self || m_moving)
        co_return;
    // Fetched again because the repository may have changed or vanished while the dialogs were
    // open.
    CoreSettings *core = coreSettings();
    if (!core)
        co_return;
    // No wait lies between the test above and this line, so no other call on this thread can slip
    // in.
    m_moving = true;
    m_error.clear();
    Q_EMIT changed();
    try {
        co_await core->moveDownloads(*folder);
        // refreshStats handles its own failures, so the handler below reports those of the move.
        if (self)
            co_await self->refreshStats();
    } catch (...) {
        if (self)
            m_error = failureText(std::current_exception());
    }
    if (!self)
        co_return;
    // Cleared after success and failure alike; otherwise refresh and further moves would stay
    // blocked.
    m_moving = false;
    Q_EMIT changed();
}
