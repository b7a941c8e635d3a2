#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// What the television player's settings and episode dialogs show, as pure functions.
namespace TelevisionDialogRules {

struct Choice {
    double value = 0;
    QString label;
    // The button's stable key: "tv-speed-<v>", "tv-quality-<v>".
    QString key;
    bool selected = false;

    friend bool operator==(const Choice &, const Choice &) = default;
};

// Every preferred speed, labelled as the menu labels it; the one equal to `speed` selected.
[[nodiscard]] QList<Choice> speeds(double speed);
// Automatic first, then the plan's qualities above 0 in order without repeats; the one equal to `quality` selected.
[[nodiscard]] QList<Choice> qualities(const QList<qint64> &planQualities, qint64 quality);
// ⌊(width − 12) / 96⌋ within 1 .. 8.
[[nodiscard]] int episodeColumns(qreal width);
[[nodiscard]] QString episodeTitle(int episodes);

} // namespace TelevisionDialogRules

// The rules above for the dialogs' views.
class TelevisionDialogs : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit TelevisionDialogs(QObject *parent = nullptr) : QObject(parent) {}

    // Maps of "value", "label", "key" and "selected".
    Q_INVOKABLE [[nodiscard]] static QVariantList speeds(double speed);
    Q_INVOKABLE [[nodiscard]] static QVariantList qualities(const QVariantList &planQualities, int quality);
    Q_INVOKABLE [[nodiscard]] static int episodeColumns(qreal width)
    {
        return TelevisionDialogRules::episodeColumns(width);
    }
    // Of a DramaDetail's episodes, in order: their numbers as text (the grid's keys), their numbers, their VIP
    // flags. Read from the detail itself: its episodes reach QML only as a list built anew on every read.
    Q_INVOKABLE [[nodiscard]] static QVariantList episodeKeys(const QVariant &detail);
    Q_INVOKABLE [[nodiscard]] static QVariantList episodeNumbers(const QVariant &detail);
    Q_INVOKABLE [[nodiscard]] static QVariantList episodeVips(const QVariant &detail);
    Q_INVOKABLE [[nodiscard]] static QString episodeTitle(int episodes)
    {
        return TelevisionDialogRules::episodeTitle(episodes);
    }
};
