/*
 * Turns a bundled shader into a checked file on disk and hands out its path, and supplies the
 * licence texts that go with the shaders. A request passes from prepare, which joins callers
 * asking for the same name, to prepareNow on a separate thread, where the manifest entry decides
 * whether the installed copy can be reused or a fresh one must be written. The shared state is the
 * asset root, the table of running preparations and the count of written copies.
 */
#include "playback/enhancement/video_enhancement_assets.h"

#include "core/async.h"
#include "core/failures.h"
#include "core/json.h"
#include "core/shared_completion.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>
#include <chrono>
#include <memory>

namespace {

QString &assetRoot()
{
    static QString root = QStringLiteral(":/assets/video_enhancement");
    return root;
}

QString text(const QString &name)
{
    return QString::fromUtf8(VideoEnhancementAssets::load(name));
}

constexpr qint64 kMaxShaderBytes = 4 * 1024 * 1024;

const QString kBadName = QStringLiteral("增强资源名称无效");
const QString kBadManifest = QStringLiteral("增强资源清单无效");
const QString kBadAsset = QStringLiteral("增强资源校验失败");

// Atomic because preparations of different names run install on separate threads.
std::atomic_int g_copiesWritten = 0;

// The preparations running now, by shader name.
QHash<QString, std::shared_ptr<SharedCompletion<QString>>> &inFlight()
{
    static QHash<QString, std::shared_ptr<SharedCompletion<QString>>> preparations;
    return preparations;
}

QByteArray readAsset(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FormatError(QStringLiteral("无法读取增强资源 %1").arg(QFileInfo(path).fileName()));
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a failure, so without this check a truncated asset
    // would pass as a whole one.
    if (file.error() != QFileDevice::NoError)
        throw FormatError(QStringLiteral("无法读取增强资源 %1").arg(QFileInfo(path).fileName()));
    return bytes;
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

struct ManifestEntry {
    QByteArray sha256;
    qint64 bytes = 0;
};

// Looks up one shader and checks the form of its entry, so callers can rely on a size from 1 to
// 4194304 bytes. A name the manifest does not list fails with the same error as a malformed
// manifest.
ManifestEntry manifestEntry(const QByteArray &manifest, const QString &name)
{
    const Json document = json::parse(std::string_view(manifest.constData(), std::size_t(manifest.size())),
                                      kBadManifest);
    const Json *shaders = json::find(document, "shaders");
    if (!document.is_object() || shaders == nullptr || !shaders->is_object())
        throw FormatError(kBadManifest);
    const Json *entry = json::find(*shaders, json::toStd(name));
    if (entry == nullptr || !entry->is_object())
        throw FormatError(kBadManifest);
    const Json *digest = json::find(*entry, "sha256");
    const Json *size = json::find(*entry, "bytes");
    // Upper-case digits are refused because sha256Hex yields lower case and the digests are later
    // compared byte by byte.
    static const QRegularExpression digestForm(QStringLiteral("^[a-f0-9]{64}$"));
    if (digest == nullptr || !digest->is_string() || size == nullptr || !size->is_number_integer())
        throw FormatError(kBadManifest);
    const QString digestText = json::toQString(digest->get<std::string>());
    // An unsigned number is compared as unsigned: 18446744073709551615 read as qint64 would be -1
    // and pass this upper limit.
    const bool sizeInRange = size->is_number_unsigned() ? size->get<quint64>() <= quint64(kMaxShaderBytes)
                                                        : size->get<qint64>() <= kMaxShaderBytes;
    if (!digestForm.match(digestText).hasMatch() || !sizeInRange || size->get<qint64>() <= 0)
        throw FormatError(kBadManifest);
    return {digestText.toLatin1(), size->get<qint64>()};
}

// Whether the installed copy is whole: its size and digest as the manifest says.
bool intact(const QString &path, const ManifestEntry &entry)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != entry.bytes)
        return false;
    // Asks for one byte more than expected, so a file that grew after the size check gives a
    // longer array and is rejected.
    const QByteArray bytes = file.read(entry.bytes + 1);
    return bytes.size() == entry.bytes && sha256Hex(bytes) == entry.sha256;
}

// Writes the bytes under a temporary name beside the target and then renames the file into place,
// so a half-written shader does not appear under the final name. On failure it tries to put an
// earlier file back and rethrows.
void install(const QString &path, const QByteArray &bytes)
{
    const QString temporary =
        path + QLatin1Char('.') + QString::number(std::chrono::duration_cast<std::chrono::microseconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count()) + QStringLiteral(".tmp");
    const QString previous = temporary + QStringLiteral(".previous");
    try {
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
            || !file.flush())
            throw FormatError(QStringLiteral("无法写入增强资源"));
        file.close();
        // QFile::rename does not overwrite, so an existing damaged copy has to be moved aside
        // first.
        if (QFile::exists(path) && !QFile::rename(path, previous))
            throw FormatError(QStringLiteral("无法写入增强资源"));
        if (!QFile::rename(temporary, path))
            throw FormatError(QStringLiteral("无法写入增强资源"));
        QFile::remove(previous);
        ++g_copiesWritten;
    } catch (...) {
        // True when the old copy was moved aside but the new one did not get into place: the old
        // file gets its name back.
        if (QFile::exists(previous) && !QFile::exists(path))
            QFile::rename(previous, path);
        QFile::remove(temporary);
        throw;
    }
    QFile::remove(temporary);
}

QString prepareNow(const QString &assets, const QString &folder, const QString &name)
{
    const ManifestEntry entry = manifestEntry(readAsset(assets + QStringLiteral("/manifest.json")), name);
    if (!QDir().mkpath(folder))
        throw FormatError(QStringLiteral("无法写入增强资源"));
    // The digest in the file name gives a changed shader a new path, so a copy installed for an
    // earlier manifest is neither reused nor overwritten.
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(entry.sha256) + QLatin1Char('-') + name;
    if (intact(path, entry))
        return path;
    const QByteArray bytes = readAsset(assets + QLatin1Char('/') + name);
    // The bundled file must match the manifest too; a mismatch throws before any shader file is
    // written.
    if (bytes.size() != entry.bytes || sha256Hex(bytes) != entry.sha256)
        throw FormatError(kBadAsset);
    install(path, bytes);
    return path;
}

} // namespace

QString VideoEnhancementAssets::root()
{
    return assetRoot();
}

void VideoEnhancementAssets::setRoot(QString root)
{
    assetRoot() = std::move(root);
}

QByteArray VideoEnhancementAssets::load(const QString &name)
{
    return readAsset(root() + QLatin1Char('/') + name);
}

void VideoEnhancementAssets::registerLicenses(LicenseRegistry &registry)
{
    registry.addSource([] {
        return QList<LicenseEntry>{
            {{QStringLiteral("RAVU"), QStringLiteral("FSRCNNX")},
             text(QStringLiteral("LGPL-3.0.txt")) + QStringLiteral("\n\n") + text(QStringLiteral("GPL-3.0.txt"))},
            {{QStringLiteral("Anime4K")}, text(QStringLiteral("Anime4K-LICENSE.txt"))},
        };
    });
}

QString VideoEnhancementAssets::installFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/video_enhancement/v1");
}

int VideoEnhancementAssets::copiesWritten()
{
    return g_copiesWritten;
}

// The first caller for a name does the work and later callers wait on the same completion, which
// keeps them from installing one file at the same time. A failure reaches the waiting callers as
// well.
QCoro::Task<QString> VideoEnhancementAssets::prepare(QString name)
{
    // Checked before anything is read: the name becomes part of a path.
    static const QRegularExpression nameForm(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    if (!nameForm.match(name).hasMatch())
        throw FormatError(kBadName);

    auto &running = inFlight();
    std::shared_ptr<SharedCompletion<QString>> preparation = running.value(name);
    if (!preparation) {
        preparation = std::make_shared<SharedCompletion<QString>>();
        running.insert(name, preparation);
        const Completion<QString> mine = preparation->waiter();
        // Root and folder are read here rather than on the worker thread, so a later setRoot
        // cannot change the paths halfway.
        auto work = [assets = root(), folder = installFolder(), name] { return prepareNow(assets, folder, name); };
        try {
            QString path = co_await onOwnThread(std::move(work));
            // Removed before the waiters are woken, so a call made from then on starts a new
            // preparation and checks the file again instead of joining a finished one.
            running.remove(name);
            preparation->resolve(path);
        } catch (...) {
            running.remove(name);
            preparation->reject(std::current_exception());
        }
        co_return co_await mine;
    }
    const Completion<QString> shared = preparation->waiter();
    co_return co_await shared;
}
