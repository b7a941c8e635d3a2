#pragma once

#include <QList>
#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;

// What the episode views count: ranges of 50 positions in a drama's episode list, their labels, the range and tile
// to open at, the grid metrics of both forms, where to scroll and the number typed into the jump dialog. The views
// work on positions (indexes from 0) and show the episodes' numbers, which need not follow the positions.
namespace EpisodeRanges {

inline constexpr int kSize = 50;

[[nodiscard]] int count(int episodes);
// Clamped to the ranges that exist; an empty list has range 0.
[[nodiscard]] int clampPage(int page, int episodes);
// The first episode numbered `number` in positions from..to-1; -1 when there is none or no number.
[[nodiscard]] int indexOf(const QList<qint64> &numbers, std::optional<qint64> number, int from = 0, int to = -1);
// The range holding the first episode numbered `current`, else range 0.
[[nodiscard]] int pageOf(const QList<qint64> &numbers, std::optional<qint64> current);
// "第 <first>–<last> 集" (en dash) for the range drop-down, "<first>-<last>" for the compact range buttons.
[[nodiscard]] QString label(const QList<qint64> &numbers, int range);
[[nodiscard]] QString compactLabel(const QList<qint64> &numbers, int range);
[[nodiscard]] QStringList labels(const QList<qint64> &numbers);
[[nodiscard]] QStringList compactLabels(const QList<qint64> &numbers);
// The tile focused first: the located episode, else the current one, else the first tile. The paged form counts
// within its range, the continuous form in the whole list.
[[nodiscard]] int pagedFocusIndex(const QList<qint64> &numbers, int page, std::optional<qint64> located,
                                  std::optional<qint64> current);
[[nodiscard]] int continuousFocusIndex(const QList<qint64> &numbers, std::optional<qint64> located,
                                       std::optional<qint64> current);
// The largest digit count among positions from..to-1, at least 1.
[[nodiscard]] int digits(const QList<qint64> &numbers, int from = 0, int to = -1);
// The index of the first episode with the typed number; nothing for empty, non-numeric, too long or unknown text.
[[nodiscard]] std::optional<int> jumpIndex(const QList<qint64> &numbers, const QString &text);

} // namespace EpisodeRanges

// The geometry of an episode grid across one width. `textScale` is the user's text scaling (1 where the toolkit
// reports none).
struct EpisodeGridMetrics {
    qreal tileWidth = 0;
    int columns = 1;
    qreal rowHeight = 0;
    qreal spacing = 0;
    qreal leftInset = 0;
    qreal topInset = 0;
    qreal rightInset = 0;
    qreal bottomInset = 0;

    [[nodiscard]] static EpisodeGridMetrics paged(qreal width, int digits, bool television, qreal textScale = 1);
    [[nodiscard]] static EpisodeGridMetrics compact(qreal width, int digits, bool television, qreal textScale = 1);

    friend bool operator==(const EpisodeGridMetrics &, const EpisodeGridMetrics &) = default;
};

// Where the grid scrolls to put the focused row near the middle of a viewport of `height`, clamped to
// 0..maxOffset. Offsets count from the top of the scroll area.
[[nodiscard]] qreal pagedScrollTarget(int focusIndex, int columns, qreal rowHeight, qreal height, qreal maxOffset);
[[nodiscard]] qreal compactScrollTarget(int focusIndex, int columns, qreal rowHeight, qreal height, qreal maxOffset);

// What a laid-out grid shows; a new one asks for one scroll.
[[nodiscard]] QString pagedSignature(int page, std::optional<qint64> located, std::optional<qint64> current,
                                     int columns, qreal rowHeight, qreal height);
[[nodiscard]] QString compactSignature(int episodes, std::optional<qint64> located, std::optional<qint64> current,
                                       int columns, qreal rowHeight, qreal height);

// An episode list as QML hands it over (Episode values or maps with "number"): the numbers, and the VIP flags.
[[nodiscard]] QList<qint64> episodeNumbers(const QVariantList &episodes);
[[nodiscard]] QList<bool> episodeVipFlags(const QVariantList &episodes);
// A QML number, or nothing for undefined and null.
[[nodiscard]] std::optional<qint64> optionalNumber(const QVariant &value);

// The range bar's helpers for QML.
class EpisodeRangeTools : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(EpisodeRanges)
    QML_SINGLETON

public:
    static EpisodeRangeTools *create(QQmlEngine *, QJSEngine *);

    Q_INVOKABLE [[nodiscard]] static int count(int episodes) { return EpisodeRanges::count(episodes); }
    Q_INVOKABLE [[nodiscard]] static int indexOf(const QVariantList &episodes, const QVariant &number);
    Q_INVOKABLE [[nodiscard]] static QStringList labels(const QVariantList &episodes);
    // Asks for an episode number; the bar's `locate` signal gets the index found, while the bar is still shown.
    Q_INVOKABLE static void jump(QQuickItem *bar, const QVariantList &episodes);

private:
    EpisodeRangeTools() = default;
};
