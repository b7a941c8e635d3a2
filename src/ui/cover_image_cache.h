#pragma once

#include <QCache>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QMutex>
#include <QQuickAsyncImageProvider>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <QUrl>

// What is baked into a decoded cover besides the picture: rounded corners (radius in device pixels) and the
// shade over its lower half that a drama's cover draws under its labels (a vertical gradient from transparent
// at the middle to black at kShadeOpacity at the bottom). Baking the shade in spares a blended layer per tile.
struct CoverLook {
    static constexpr qreal kShadeOpacity = 0.78;

    explicit CoverLook(qreal radius = 0, bool shade = false) : radius(radius), shade(shade) {}

    qreal radius = 0;
    bool shade = false;
};

// Decoded covers at the size they are shown, kept in memory up to a byte budget and dropped least recently
// used first, so that a grid of thousands of tiles scrolls without decoding full-size images twice. Decoding
// runs on a small pool of its own; the cache is the one object here touched from several threads, hence the
// lock.
class CoverImageCache
{
public:
    static constexpr qint64 kDefaultBudgetBytes = 64ll * 1024 * 1024;

    [[nodiscard]] static CoverImageCache &instance();

    // The URL under which Image elements show `path` through the provider; `generation` tells two loads of
    // one path apart, so that a retry never reuses an image Qt still holds.
    [[nodiscard]] static QUrl sourceFor(const QString &path, CoverLook look, int generation);
    [[nodiscard]] static const QString &providerId();
    // A diagonal gradient from `from` (top left) to `to` (bottom right) with rounded corners: the cover
    // placeholder, one shared texture per size and theme.
    [[nodiscard]] static QUrl placeholderFor(const QColor &from, const QColor &to, qreal radius);
    [[nodiscard]] static QImage placeholder(QSize size, const QColor &from, const QColor &to, qreal radius);

    // The file decoded to cover `size` (cropped to it, centred) with `look` baked in; a null image with
    // `error` set when the file cannot be read as an image.
    [[nodiscard]] QImage image(const QString &path, QSize size, CoverLook look, QString *error);
    // Drops every decoded size of one file.
    void evict(const QString &path);
    void setBudget(qint64 bytes);
    [[nodiscard]] qint64 bytesHeld() const;
    [[nodiscard]] int decodes() const;

    [[nodiscard]] QThreadPool &pool() { return m_pool; }

    [[nodiscard]] static QImage decode(const QString &path, QSize size, CoverLook look, QString *error);

    // Bounds of any image read from outside: a file claiming more is refused before a pixel is decoded.
    static constexpr int kMaxSide = 8192;
    static constexpr qint64 kMaxPixels = 40'000'000;
    // Sets up `reader` to decode only what a box of `size` shows (the centre of the file covering it, at the
    // box's size; the whole file when `size` is empty), under an allocation limit. Returns the reason when
    // the file's stated size is beyond the bounds or cannot be read, else an empty text. Every decoder of outside images uses it.
    [[nodiscard]] static QString prepareReader(QImageReader &reader, QSize size);

private:
    CoverImageCache();

    mutable QMutex m_mutex;
    QCache<QString, QImage> m_images;
    QThreadPool m_pool;
    int m_decodes = 0;
};

// "image://kavelincover/<radius>[;shade]/<generation>/<path>", decoded at the requested (displayed) size, and
// "image://kavelincover/gradient/<radius>/<from>/<to>" for placeholders.
class CoverImageProvider : public QQuickAsyncImageProvider
{
public:
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};
