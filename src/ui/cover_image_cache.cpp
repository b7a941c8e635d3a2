/*
 * Turns image addresses into decoded covers. What sourceFor() or placeholderFor() builds comes
 * back to requestImageResponse(), which takes it apart and either paints a gradient or starts a
 * DecodeJob on the cache's pool. The job calls image(), which answers from memory or through
 * decode(), and finish() hands the result to Qt. m_mutex guards the images, their budget and the
 * decode count, but is not held while decoding. The generation is not part of the cache key, so a
 * new address alone does not decode a file again; that takes evict().
 */
#include "ui/cover_image_cache.h"

#include <QImageReader>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QRunnable>

#include <algorithm>
#include <cmath>

namespace {

// The path comes last, behind '|', because evict() finds entries by that ending; filled in last, a
// '%' in it is not taken for a place marker. A 200 by 300 box with radius 8 and shade gives
// "200x300r8s|/c/a.jpg" for /c/a.jpg.
QString cacheKey(const QString &path, QSize size, CoverLook look)
{
    return QStringLiteral("%1x%2r%3%4|%5")
        .arg(size.width())
        .arg(size.height())
        .arg(look.radius)
        .arg(look.shade ? QStringLiteral("s") : QString())
        .arg(path);
}

class CoverResponse : public QQuickImageResponse
{
public:
    [[nodiscard]] QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    [[nodiscard]] QString errorString() const override { return m_error; }

    // Both fields are set before the signal, since Qt reads them in answer to it. An empty error
    // text means success.
    void finish(QImage image, QString error)
    {
        m_image = std::move(image);
        m_error = std::move(error);
        Q_EMIT finished();
    }

private:
    QImage m_image;
    QString m_error;
};

class DecodeJob : public QRunnable
{
public:
    DecodeJob(CoverResponse *response, QString path, QSize size, CoverLook look)
        : m_response(response), m_path(std::move(path)), m_size(size), m_look(look)
    {
    }

    void run() override
    {
        QString error;
        QImage image = CoverImageCache::instance().image(m_path, m_size, m_look, &error);
        // The last use of m_response: Qt disposes of it once finished() is emitted.
        m_response->finish(std::move(image), std::move(error));
    }

private:
    CoverResponse *m_response;
    QString m_path;
    QSize m_size;
    CoverLook m_look;
};

} // namespace

CoverImageCache::CoverImageCache()
{
    m_images.setMaxCost(kDefaultBudgetBytes);
    // Half the cores, within 1 to 4: a single core gives 0 and is raised to 1, 6 give 3, 16 are
    // held to 4.
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
}

CoverImageCache &CoverImageCache::instance()
{
    // Never deleted, so that a job still decoding at exit does not lose the cache under it.
    static CoverImageCache *cache = new CoverImageCache;
    return *cache;
}

const QString &CoverImageCache::providerId()
{
    static const QString id = QStringLiteral("kavelincover");
    return id;
}

QUrl CoverImageCache::sourceFor(const QString &path, CoverLook look, int generation)
{
    if (path.isEmpty())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("image"));
    url.setHost(providerId());
    // Radius 8 with shade, generation 3 and /c/a.jpg give "/8;shade/3//c/a.jpg". The order must
    // match what requestImageResponse() takes apart.
    url.setPath(QStringLiteral("/%1%2/%3/%4")
                    .arg(look.radius)
                    .arg(look.shade ? QStringLiteral(";shade") : QString())
                    .arg(generation)
                    .arg(path));
    return url;
}

QUrl CoverImageCache::placeholderFor(const QColor &from, const QColor &to, qreal radius)
{
    QUrl url;
    url.setScheme(QStringLiteral("image"));
    url.setHost(providerId());
    // The '#' of each colour is cut off here and put back by the provider: opaque red travels as
    // ffff0000.
    url.setPath(QStringLiteral("/gradient/%1/%2/%3")
                    .arg(radius)
                    .arg(from.name(QColor::HexArgb).mid(1), to.name(QColor::HexArgb).mid(1)));
    return url;
}

QImage CoverImageCache::placeholder(QSize size, const QColor &from, const QColor &to, qreal radius)
{
    // A request without a usable size still gets a picture, 2 by 3 pixels.
    if (!size.isValid() || size.isEmpty())
        size = QSize(2, 3);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(QPointF(0, 0), QPointF(size.width(), size.height()));
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(image.rect()), radius, radius);
    painter.fillPath(shape, gradient);
    return image;
}

QImage CoverImageCache::image(const QString &path, QSize size, CoverLook look, QString *error)
{
    const QString key = cacheKey(path, size, look);
    {
        QMutexLocker lock(&m_mutex);
        // The copy shares the pixels and stays valid if the entry is dropped after the lock is
        // released.
        if (const QImage *held = m_images.object(key))
            return *held;
    }
    // Decoded without the lock, so other covers are not held up. Two threads that miss the same
    // key may both decode it; the later insert replaces the earlier one.
    QImage decoded = decode(path, size, look, error);
    if (decoded.isNull())
        return {};
    QMutexLocker lock(&m_mutex);
    ++m_decodes;
    // QCache owns the new image and deletes it at once if it costs more than the whole budget, so
    // the caller gets `decoded` and not the stored pointer.
    m_images.insert(key, new QImage(decoded), std::max<qsizetype>(decoded.sizeInBytes(), 1));
    return decoded;
}

QString CoverImageCache::prepareReader(QImageReader &reader, QSize size)
{
    // Makes read() apply the orientation stored in the file. The limit set next is in megabytes,
    // rounded up: 40,000,000 pixels of 4 bytes come to 153.
    reader.setAutoTransform(true);
    // Nothing the handler allocates may exceed the largest image the bounds let through.
    reader.setAllocationLimit(int((kMaxPixels * 4 + 1024 * 1024 - 1) / (1024 * 1024)));
    // A file whose size cannot be read first is not decoded at all: the bounds could not hold for it.
    const QSize full = reader.size();
    if (!full.isValid())
        return QStringLiteral("无法读取图片尺寸");
    // Both tests are needed: 8192 by 8192 passes the side limit but has 67,108,864 pixels.
    if (full.width() > kMaxSide || full.height() > kMaxSide || qint64(full.width()) * full.height() > kMaxPixels)
        return QStringLiteral("图片尺寸超出范围");
    if (!size.isValid() || size.isEmpty())
        return {};
    // The reader clips and scales before it turns the picture, so the box is given in the file's orientation.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    // The centre of the file that covers the box, cut out before scaling: scaling first would build the whole
    // file at the box's scale, which for a long thin file is billions of pixels.
    const qreal scale = std::max(qreal(size.width()) / full.width(), qreal(size.height()) / full.height());
    // A 1000 by 1000 file for a 200 by 300 box has scale 0.3, so 667 by 1000 pixels are cut out,
    // starting at x = 166. The clamp matters for thin files: a file 1 pixel wide and 1000 high in
    // a 300 by 100 box has scale 300, and its height would round to 0.
    const int width = std::clamp(int(std::lround(size.width() / scale)), 1, full.width());
    const int height = std::clamp(int(std::lround(size.height() / scale)), 1, full.height());
    reader.setClipRect(QRect((full.width() - width) / 2, (full.height() - height) / 2, width, height));
    reader.setScaledSize(size);
    return {};
}

QImage CoverImageCache::decode(const QString &path, QSize size, CoverLook look, QString *error)
{
    QImageReader reader(path);
    if (const QString refused = prepareReader(reader, size); !refused.isEmpty()) {
        if (error)
            *error = refused;
        return {};
    }
    QImage image = reader.read();
    if (image.isNull()) {
        if (error)
            *error = reader.errorString();
        return {};
    }
    // A format every QPainter can draw on, also for grey and palette files; opaque unless corners are cut.
    if (look.radius > 0)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    else if (look.shade)
        image = image.convertToFormat(QImage::Format_RGB32);
    // Shade comes before the corners; painted after them, it would put black back into the corners
    // cut out below. In an image 300 high it starts at 150 and reaches an opacity of 0.39 at 225.
    if (look.shade) {
        QPainter painter(&image);
        const qreal middle = image.height() / 2.0;
        QLinearGradient gradient(QPointF(0, middle), QPointF(0, image.height()));
        gradient.setColorAt(0, Qt::transparent);
        gradient.setColorAt(1, QColor::fromRgbF(0, 0, 0, CoverLook::kShadeOpacity));
        painter.fillRect(QRectF(0, middle, image.width(), image.height() - middle), gradient);
    }
    if (look.radius > 0) {
        QPainterPath corners;
        corners.addRoundedRect(QRectF(image.rect()), look.radius, look.radius);
        QImage mask(image.size(), QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the mask is drawn as an image.
            QPainter painter(&mask);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(corners, Qt::black);
        }
        QPainter painter(&image);
        // Keeps the picture's pixels in proportion to the mask's alpha, so the corner edges stay
        // smooth. The black of the mask never shows.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, mask);
    }
    return image;
}

void CoverImageCache::evict(const QString &path)
{
    // With the '|' in front, evicting /a.jpg leaves /c/a.jpg alone.
    const QString suffix = QLatin1Char('|') + path;
    QMutexLocker lock(&m_mutex);
    // keys() returns a copy, so entries can be removed during the loop.
    const QList<QString> keys = m_images.keys();
    for (const QString &key : keys) {
        if (key.endsWith(suffix))
            m_images.remove(key);
    }
}

void CoverImageCache::setBudget(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    // A budget below what is held drops images at once.
    m_images.setMaxCost(bytes);
}

qint64 CoverImageCache::bytesHeld() const
{
    QMutexLocker lock(&m_mutex);
    return m_images.totalCost();
}

int CoverImageCache::decodes() const
{
    QMutexLocker lock(&m_mutex);
    return m_decodes;
}

QQuickImageResponse *CoverImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    // id: "<radius>[;shade]/<generation>/<path>"; the path keeps its own slashes.
    const int first = id.indexOf(QLatin1Char('/'));
    const int second = first < 0 ? -1 : id.indexOf(QLatin1Char('/'), first + 1);
    auto *response = new CoverResponse;
    if (second < 0) {
        // Queued, so that finished() is not emitted before the caller has the response.
        QMetaObject::invokeMethod(
            response, [response] { response->finish({}, QStringLiteral("invalid cover address")); },
            Qt::QueuedConnection);
        return response;
    }
    // Tested before the look is read, since "gradient" stands where a cover has its radius.
    // Missing parts come out as empty texts, which makes a missing radius 0.
    if (id.startsWith(QLatin1String("gradient/"))) {
        const QStringList parts = id.split(QLatin1Char('/'));
        const qreal radius = parts.value(1).toDouble();
        const QColor from(QLatin1Char('#') + parts.value(2));
        const QColor to(QLatin1Char('#') + parts.value(3));
        const QSize size = requestedSize;
        // Painted in the event loop of the response's thread, not on the pool, and not kept in the
        // cache.
        QMetaObject::invokeMethod(
            response, [response, size, from, to, radius] { response->finish(CoverImageCache::placeholder(size, from, to, radius), {}); },
            Qt::QueuedConnection);
        return response;
    }
    const QStringView lookPart = QStringView(id).left(first);
    const qsizetype mark = lookPart.indexOf(QLatin1Char(';'));
    // "8;shade" gives radius 8 with shade, "8" the radius alone. Text that is no number gives 0,
    // which leaves the corners square.
    const CoverLook look(lookPart.left(mark < 0 ? lookPart.size() : mark).toDouble(),
                         mark >= 0 && lookPart.mid(mark + 1) == QLatin1String("shade"));
    QString path = id.mid(second + 1);
    // Puts back a leading slash lost on the way through the URL. A path with a colon, such as one
    // starting with a drive letter, stays as it is.
    if (!path.startsWith(QLatin1Char('/')) && !path.contains(QLatin1Char(':')))
        path.prepend(QLatin1Char('/'));
    // The pool deletes the job after run().
    CoverImageCache::instance().pool().start(new DecodeJob(response, std::move(path), requestedSize, look));
    return response;
}
