/*
 * Builds the choices and episode lists that the television dialogs show. The rules work on plain
 * values and return Choice records; the QML-facing class converts its arguments, calls them and
 * turns the records into variant maps. Nothing is stored between calls, so each call depends only
 * on its arguments and the fixed preference lists.
 */
#include "playback/television_dialogs.h"

#include "core/drama.h"
#include "playback/player_menu.h"
#include "store/playback_preferences.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace {

QVariantList toVariant(const QList<TelevisionDialogRules::Choice> &choices)
{
    QVariantList list;
    for (const TelevisionDialogRules::Choice &choice : choices) {
        list << QVariantMap{{QStringLiteral("value"), choice.value},
                            {QStringLiteral("label"), choice.label},
                            {QStringLiteral("key"), choice.key},
                            {QStringLiteral("selected"), choice.selected}};
    }
    return list;
}

} // namespace

namespace TelevisionDialogRules {

QList<Choice> speeds(double speed)
{
    QList<Choice> choices;
    for (double value : PlaybackPreferences::speeds()) {
        const QString label = PlayerMenuRules::speedLabel(value);
        // The key is the label less its last character: a label "1.5x" would give "tv-speed-1.5".
        // The speeds are compared with a tolerance, so a rounding difference does not lose the
        // selection.
        choices << Choice{value, label, QStringLiteral("tv-speed-") + label.chopped(1), qFuzzyCompare(value, speed)};
    }
    return choices;
}

QList<Choice> qualities(const QList<qint64> &planQualities, qint64 quality)
{
    QList<Choice> choices;
    for (qint64 value : PlayerMenuRules::qualityChoices(planQualities)) {
        choices << Choice{double(value), PlayerMenuRules::qualityLabel(value),
                          QStringLiteral("tv-quality-") + QString::number(value), value == quality};
    }
    return choices;
}

int episodeColumns(qreal width)
{
    // Converting NaN or infinity to int is undefined, so such a width gets one column.
    if (!std::isfinite(width))
        return 1;
    // A width of 500 gives 488 / 96 = 5.08, so 5 columns; 100 gives 0, raised to 1; 1000 gives 10,
    // lowered to 8.
    return std::clamp(int(std::floor((width - 12) / 96)), 1, 8);
}

QString episodeTitle(int episodes)
{
    return QStringLiteral("选集 · 共 ") + QString::number(episodes) + QStringLiteral(" 集");
}

} // namespace TelevisionDialogRules

QVariantList TelevisionDialogs::speeds(double speed)
{
    return toVariant(TelevisionDialogRules::speeds(speed));
}

QVariantList TelevisionDialogs::qualities(const QVariantList &planQualities, int quality)
{
    QList<qint64> values;
    // An entry that is no number becomes 0, which the quality rule leaves out of the plan's
    // values.
    for (const QVariant &value : planQualities)
        values << value.toLongLong();
    return toVariant(TelevisionDialogRules::qualities(values, quality));
}

// A variant that holds no DramaDetail reads as a default-constructed one. This list,
// episodeNumbers() and episodeVips() run in the same episode order, so one index addresses the
// same episode in all three.
QVariantList TelevisionDialogs::episodeKeys(const QVariant &detail)
{
    QVariantList keys;
    const QList<Episode> episodes = detail.value<DramaDetail>().episodes;
    keys.reserve(episodes.size());
    for (const Episode &episode : episodes)
        keys << QString::number(episode.number);
    return keys;
}

QVariantList TelevisionDialogs::episodeNumbers(const QVariant &detail)
{
    QVariantList numbers;
    const QList<Episode> episodes = detail.value<DramaDetail>().episodes;
    numbers.reserve(episodes.size());
    for (const Episode &episode : episodes)
        numbers << episode.number;
    return numbers;
}

QVariantList TelevisionDialogs::episodeVips(const QVariant &detail)
{
    QVariantList vips;
    const QList<Episode> episodes = detail.value<DramaDetail>().episodes;
    vips.reserve(episodes.size());
    for (const Episode &episode : episodes)
        vips << episode.vip;
    return vips;
}
