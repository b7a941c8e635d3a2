#pragma once

#include "ui/episode_browser.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <tuple>

// The state behind EpisodeBrowser.qml: the range shown, the episode last located, and what the grid of the
// moment shows (its identity key, keys, focus, metrics). It scrolls the grid once for every new layout
// signature, after the frame that laid it out, or at once when only the current episode moved on a grid that
// a frame has laid out already.
class EpisodeBrowserState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // Episode values (or maps with "number" and "vip"), in list order.
    Q_PROPERTY(QVariantList episodes READ episodes WRITE setEpisodes NOTIFY episodesChanged)
    // A number, or undefined.
    Q_PROPERTY(QVariant currentEpisode READ currentEpisode WRITE setCurrentEpisode NOTIFY currentEpisodeChanged)
    // A list of numbers, or undefined: when given only these are marked.
    Q_PROPERTY(QVariant selectedEpisodes READ selectedEpisodes WRITE setSelectedEpisodes NOTIFY marksChanged)
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY inputsChanged)
    Q_PROPERTY(bool television READ television WRITE setTelevision NOTIFY inputsChanged)
    Q_PROPERTY(qreal textScale READ textScale WRITE setTextScale NOTIFY inputsChanged)
    // The size of the grid's scroll area.
    Q_PROPERTY(qreal width READ width WRITE setWidth NOTIFY inputsChanged)
    Q_PROPERTY(qreal height READ height WRITE setHeight NOTIFY inputsChanged)
    // The grid's scroll area (RemoteGrid.view), once built.
    Q_PROPERTY(QQuickItem *view READ view WRITE setView NOTIFY viewChanged)

    Q_PROPERTY(int page READ page NOTIFY pageChanged)
    Q_PROPERTY(QVariant locatedEpisode READ locatedEpisode NOTIFY pageChanged)
    Q_PROPERTY(int rangeCount READ rangeCount NOTIFY episodesChanged)
    Q_PROPERTY(QStringList compactLabels READ compactLabels NOTIFY episodesChanged)
    Q_PROPERTY(int focusedRange READ focusedRange NOTIFY pageChanged)
    Q_PROPERTY(QString gridKey READ gridKey NOTIFY gridKeyChanged)
    // The grid's item keys: the numbers of the range (or of all episodes) as text. Notified within one grid; a
    // new gridKey means a new grid, which reads them as it is built. A variant list, so that QML sees a true
    // array (a QStringList arrives as a sequence wrapper, whose entries RemoteGrid cannot read as keys).
    Q_PROPERTY(QVariantList keys READ keyList NOTIFY keysChanged)
    Q_PROPERTY(int focusIndex READ focusIndex NOTIFY pageChanged)
    Q_PROPERTY(bool autofocus READ autofocus NOTIFY pageChanged)
    Q_PROPERTY(int columns READ columns NOTIFY metricsChanged)
    Q_PROPERTY(qreal rowHeight READ rowHeight NOTIFY metricsChanged)
    Q_PROPERTY(qreal spacing READ spacing NOTIFY metricsChanged)
    Q_PROPERTY(qreal leftInset READ leftInset NOTIFY metricsChanged)
    Q_PROPERTY(qreal topInset READ topInset NOTIFY metricsChanged)
    Q_PROPERTY(qreal rightInset READ rightInset NOTIFY metricsChanged)
    Q_PROPERTY(qreal bottomInset READ bottomInset NOTIFY metricsChanged)
    Q_PROPERTY(QString layoutSignature READ layoutSignature NOTIFY layoutSignatureChanged)
    // Raised whenever the tiles' numbers or VIP flags may have changed.
    Q_PROPERTY(int revision READ revision NOTIFY episodesChanged)
    // Raised whenever the tiles' marks may have changed; apart, so that moving the current episode makes the
    // tiles read only their marks again.
    Q_PROPERTY(int markRevision READ markRevision NOTIFY marksChanged)

public:
    explicit EpisodeBrowserState(QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    [[nodiscard]] const QVariantList &episodes() const { return m_episodes; }
    void setEpisodes(const QVariantList &episodes);
    [[nodiscard]] QVariant currentEpisode() const;
    void setCurrentEpisode(const QVariant &number);
    [[nodiscard]] const QVariant &selectedEpisodes() const { return m_selectedValue; }
    void setSelectedEpisodes(const QVariant &numbers);
    [[nodiscard]] bool compact() const { return m_compact; }
    void setCompact(bool compact);
    [[nodiscard]] bool television() const { return m_television; }
    void setTelevision(bool television);
    [[nodiscard]] qreal textScale() const { return m_textScale; }
    void setTextScale(qreal scale);
    [[nodiscard]] qreal width() const { return m_width; }
    void setWidth(qreal width);
    [[nodiscard]] qreal height() const { return m_height; }
    void setHeight(qreal height);
    [[nodiscard]] QQuickItem *view() const { return m_view; }
    void setView(QQuickItem *view);

    [[nodiscard]] int page() const { return m_page; }
    [[nodiscard]] QVariant locatedEpisode() const;
    [[nodiscard]] int rangeCount() const { return EpisodeRanges::count(int(m_numbers.size())); }
    [[nodiscard]] QStringList compactLabels() const { return EpisodeRanges::compactLabels(m_numbers); }
    [[nodiscard]] int focusedRange() const;
    [[nodiscard]] QString gridKey() const;
    [[nodiscard]] const QStringList &keys() const { return m_keys; }
    [[nodiscard]] QVariantList keyList() const;
    [[nodiscard]] int focusIndex() const;
    [[nodiscard]] bool autofocus() const { return m_television && m_located.has_value(); }
    [[nodiscard]] int columns() const { return m_metrics.columns; }
    [[nodiscard]] qreal rowHeight() const { return m_metrics.rowHeight; }
    [[nodiscard]] qreal spacing() const { return m_metrics.spacing; }
    [[nodiscard]] qreal leftInset() const { return m_metrics.leftInset; }
    [[nodiscard]] qreal topInset() const { return m_metrics.topInset; }
    [[nodiscard]] qreal rightInset() const { return m_metrics.rightInset; }
    [[nodiscard]] qreal bottomInset() const { return m_metrics.bottomInset; }
    [[nodiscard]] const QString &layoutSignature() const { return m_layoutSignature; }
    [[nodiscard]] int revision() const { return m_revision; }
    [[nodiscard]] int markRevision() const { return m_markRevision; }

    // Tile `position` of the grid shown: its number, VIP flag, mark and index in the whole list.
    Q_INVOKABLE [[nodiscard]] qint64 numberAt(int position) const;
    Q_INVOKABLE [[nodiscard]] bool vipAt(int position) const;
    Q_INVOKABLE [[nodiscard]] bool markedAt(int position) const;
    Q_INVOKABLE [[nodiscard]] int indexAt(int position) const;
    // The range bar's report: show the range of `index` and locate its episode.
    Q_INVOKABLE void locate(int index);
    // A compact range button: locate the range's first episode.
    Q_INVOKABLE void locateRange(int range);

Q_SIGNALS:
    void episodesChanged();
    void currentEpisodeChanged();
    void marksChanged();
    void inputsChanged();
    void pageChanged();
    void gridKeyChanged();
    void keysChanged();
    void metricsChanged();
    void layoutSignatureChanged();
    void viewChanged();

private:
    [[nodiscard]] int firstPosition() const { return m_compact ? 0 : m_page * EpisodeRanges::kSize; }
    // Recomputes the page clamp, keys and metrics and schedules the scroll of a new signature.
    void update();
    [[nodiscard]] QString signature() const;
    // The signature without the current episode: what the grid's layout depends on.
    [[nodiscard]] QString layoutPart() const;
    void scrollIfNew();
    // Scrolls a shown view to the focused row; false when it cannot be shown.
    bool scrollTo(QQuickItem *view);
    // The range of `page` and the located episode, with the notifications of what changed.
    void show(int page, std::optional<qint64> located);

    bool m_complete = false;
    QVariantList m_episodes;
    QList<qint64> m_numbers;
    QList<bool> m_vip;
    std::optional<qint64> m_current;
    QVariant m_selectedValue;
    std::optional<QList<qint64>> m_selected;
    bool m_compact = false;
    bool m_television = false;
    qreal m_textScale = 1;
    qreal m_width = 0;
    qreal m_height = 0;
    QPointer<QQuickItem> m_view;

    int m_page = 0;
    std::optional<qint64> m_located;
    QStringList m_keys;
    EpisodeGridMetrics m_metrics;
    QString m_layoutSignature;
    // The grid that a frame laid out, and for what; a scroll within it need not wait for another frame.
    QPointer<QQuickItem> m_laidOutView;
    QString m_laidOutSignature;
    // What was last notified, so that only real changes notify (a new grid key rebuilds the grid).
    QString m_notifiedGridKey;
    using Place = std::tuple<int, std::optional<qint64>, int, int, bool>;
    Place m_notifiedPlace;
    int m_revision = 0;
    int m_markRevision = 0;
};
