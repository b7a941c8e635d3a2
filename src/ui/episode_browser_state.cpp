/*
 * Holds what an episode grid shows and keeps its scroll position in step. Changes to the list,
 * current episode, form or size are stored and passed to update(), which derives the page, keys
 * and metrics, announces the differences and ends in scrollIfNew(). Nothing is derived until
 * componentComplete() has run, so properties may be set in any order before it. Scrolling is
 * driven by a text signature: a new one causes a scroll, at once on a grid already laid out,
 * otherwise through NextFrame. A change of selection affects only the marks and skips this path.
 */
#include "ui/episode_browser_state.h"

#include "ui/next_frame.h"

#include <QQuickWindow>

#include <algorithm>

EpisodeBrowserState::EpisodeBrowserState(QObject *parent) : QObject(parent) {}

void EpisodeBrowserState::componentComplete()
{
    // Set first, because update() returns at once without it. The page is chosen here since the
    // list and the current episode may have arrived in either order.
    m_complete = true;
    m_page = EpisodeRanges::pageOf(m_numbers, m_current);
    update();
}

void EpisodeBrowserState::setEpisodes(const QVariantList &episodes)
{
    m_episodes = episodes;
    // Numbers and VIP flags are replaced together because both are read by the same index. The
    // page is left alone here; update() cuts it to the new length.
    m_numbers = episodeNumbers(episodes);
    m_vip = episodeVipFlags(episodes);
    ++m_revision;
    ++m_markRevision;
    // New numbers lay the grid out again, even at the same count.
    m_laidOutView.clear();
    Q_EMIT episodesChanged();
    Q_EMIT marksChanged();
    update();
}

QVariant EpisodeBrowserState::currentEpisode() const
{
    return m_current ? QVariant(*m_current) : QVariant();
}

void EpisodeBrowserState::setCurrentEpisode(const QVariant &number)
{
    const std::optional<qint64> current = optionalNumber(number);
    // Leaving early matters: setting the same episode again must not discard the page and episode
    // the user has located.
    if (current == m_current)
        return;
    m_current = current;
    ++m_markRevision;
    Q_EMIT currentEpisodeChanged();
    Q_EMIT marksChanged();
    // The player moved on: open at its episode again, forgetting what was located.
    if (m_complete) {
        m_page = EpisodeRanges::pageOf(m_numbers, m_current);
        m_located.reset();
    }
    update();
}

void EpisodeBrowserState::setSelectedEpisodes(const QVariant &numbers)
{
    m_selectedValue = numbers;
    // Null or undefined means no selection, and the marks then follow the current episode. An
    // empty list is different: it is a selection with nothing in it, so no tile is marked.
    if (!numbers.isValid() || numbers.isNull()) {
        m_selected.reset();
    } else {
        QList<qint64> selected;
        for (const QVariant &number : numbers.toList())
            selected << number.toLongLong();
        // markedAt() uses a binary search, which needs this order.
        std::sort(selected.begin(), selected.end());
        m_selected = std::move(selected);
    }
    ++m_markRevision;
    Q_EMIT marksChanged();
}

void EpisodeBrowserState::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    Q_EMIT inputsChanged();
    update();
}

void EpisodeBrowserState::setTelevision(bool television)
{
    if (television == m_television)
        return;
    m_television = television;
    Q_EMIT inputsChanged();
    update();
}

void EpisodeBrowserState::setTextScale(qreal scale)
{
    if (qFuzzyCompare(scale, m_textScale))
        return;
    m_textScale = scale;
    Q_EMIT inputsChanged();
    update();
}

void EpisodeBrowserState::setWidth(qreal width)
{
    // The comparison is relative, so rounding noise in the last digits causes no new layout, while
    // a change from 0 to a real width does count.
    if (qFuzzyCompare(width, m_width))
        return;
    m_width = width;
    Q_EMIT inputsChanged();
    update();
}

void EpisodeBrowserState::setHeight(qreal height)
{
    if (qFuzzyCompare(height, m_height))
        return;
    m_height = height;
    Q_EMIT inputsChanged();
    update();
}

void EpisodeBrowserState::setView(QQuickItem *view)
{
    if (view == m_view)
        return;
    m_view = view;
    Q_EMIT viewChanged();
    // With no view, scrollIfNew() returns before recording a signature, so the first view set here
    // still gets the scroll that earlier updates could not make.
    scrollIfNew();
}

QVariant EpisodeBrowserState::locatedEpisode() const
{
    return m_located ? QVariant(*m_located) : QVariant();
}

int EpisodeBrowserState::focusedRange() const
{
    const int count = rangeCount();
    // In the continuous form position 117 gives range 2. In the paged form the focus index counts
    // within the page and stays below 50, so the quotient is 0. An empty list has to leave early,
    // as the upper bound would be -1.
    return count == 0 ? 0 : std::clamp(focusIndex() / EpisodeRanges::kSize, 0, count - 1);
}

QString EpisodeBrowserState::gridKey() const
{
    // The located episode is part of the key in both forms, so locating another one gives the grid
    // a new identity. The page appears only in the paged form, as the continuous grid holds all of
    // them.
    const QString located = m_located ? QString::number(*m_located) : QStringLiteral("none");
    return m_compact ? QStringLiteral("episode-continuous-%1").arg(located)
                     : QStringLiteral("episode-page-%1-%2").arg(m_page).arg(located);
}

QVariantList EpisodeBrowserState::keyList() const
{
    QVariantList list;
    list.reserve(m_keys.size());
    for (const QString &key : m_keys)
        list << key;
    return list;
}

int EpisodeBrowserState::focusIndex() const
{
    return m_compact ? EpisodeRanges::continuousFocusIndex(m_numbers, m_located, m_current)
                     : EpisodeRanges::pagedFocusIndex(m_numbers, m_page, m_located, m_current);
}

QString EpisodeBrowserState::signature() const
{
    return m_compact ? compactSignature(int(m_numbers.size()), m_located, m_current, m_metrics.columns,
                                        m_metrics.rowHeight, m_height)
                     : pagedSignature(m_page, m_located, m_current, m_metrics.columns, m_metrics.rowHeight, m_height);
}

qint64 EpisodeBrowserState::numberAt(int position) const
{
    // value() gives 0 for a position outside the list instead of asserting, so a tile that asks
    // after the list has shrunk does no harm.
    return m_numbers.value(firstPosition() + position);
}

bool EpisodeBrowserState::vipAt(int position) const
{
    return m_vip.value(firstPosition() + position);
}

bool EpisodeBrowserState::markedAt(int position) const
{
    const int index = firstPosition() + position;
    if (index < 0 || index >= m_numbers.size())
        return false;
    const qint64 number = m_numbers.at(index);
    // A selection, even an empty one, replaces the current episode as the source of marks.
    if (m_selected)
        return std::binary_search(m_selected->begin(), m_selected->end(), number);
    // False when there is no current episode, since an empty optional equals no number.
    return m_current == number;
}

int EpisodeBrowserState::indexAt(int position) const
{
    return firstPosition() + position;
}

void EpisodeBrowserState::locate(int index)
{
    if (index < 0 || index >= m_numbers.size())
        return;
    // Passes on the number, not the index: index 117 gives page 2 and whatever number is stored
    // there. If that number occurs twice, the focus goes to the first match in the area searched.
    show(index / EpisodeRanges::kSize, m_numbers.at(index));
}

void EpisodeBrowserState::locateRange(int range)
{
    const int index = range * EpisodeRanges::kSize;
    if (range < 0 || index >= m_numbers.size())
        return;
    // Keeps the page and moves just the located episode, which the focus follows in the continuous
    // form. Range 2 locates the number at position 100.
    show(m_page, m_numbers.at(index));
}

void EpisodeBrowserState::show(int page, std::optional<qint64> located)
{
    // Both values are stored before the single update(), so no listener sees the new page with the
    // old located episode.
    m_page = page;
    m_located = located;
    update();
}

void EpisodeBrowserState::update()
{
    if (!m_complete)
        return;
    const int n = int(m_numbers.size());
    // The list may have become shorter: page 4 of 250 episodes becomes page 1 when 60 remain. This
    // comes before the page is used for the keys and the grid key.
    m_page = EpisodeRanges::clampPage(m_page, n);

    const int from = firstPosition();
    const int to = m_compact ? n : std::min(from + EpisodeRanges::kSize, n);
    QStringList keys;
    keys.reserve(to - from);
    for (int i = from; i < to; ++i)
        keys << QString::number(m_numbers.at(i));
    // Only the shown positions count, so the column count in the paged form can differ from page
    // to page.
    const int digits = EpisodeRanges::digits(m_numbers, from, to);
    const EpisodeGridMetrics metrics = m_compact
                                           ? EpisodeGridMetrics::compact(m_width, digits, m_television, m_textScale)
                                           : EpisodeGridMetrics::paged(m_width, digits, m_television, m_textScale);

    // Each notification only on a real change. A new identity key builds a new grid, which reads the keys
    // afresh: telling the grid being left about them would only make it build tiles on its way out.
    const QString key = gridKey();
    const bool newGrid = key != m_notifiedGridKey;
    m_notifiedGridKey = key;
    const Place place{m_page, m_located, focusIndex(), focusedRange(), autofocus()};
    const bool newPlace = place != m_notifiedPlace;
    m_notifiedPlace = place;
    const bool newKeys = keys != m_keys;
    const bool newMetrics = metrics != m_metrics;
    // The comparisons above need the old values, so these are replaced only now. They are all in
    // place before the first signal, and a handler that reads back gets one consistent state.
    m_keys = std::move(keys);
    m_metrics = metrics;
    if (newGrid)
        Q_EMIT gridKeyChanged();
    if (newMetrics)
        Q_EMIT metricsChanged();
    if (newPlace)
        Q_EMIT pageChanged();
    if (newKeys && !newGrid)
        Q_EMIT keysChanged();
    // Comes last because the signature contains the columns and row height just stored.
    scrollIfNew();
}

void EpisodeBrowserState::scrollIfNew()
{
    if (!m_complete || !m_view)
        return;
    const QString signature = this->signature();
    // update() also runs when nothing that affects the position has changed; stopping here leaves
    // the user's own scrolling alone.
    if (signature == m_layoutSignature)
        return;
    // Recorded before the scroll takes place, so the delayed callback below can tell whether a
    // later change has overtaken it.
    m_layoutSignature = signature;
    Q_EMIT layoutSignatureChanged();
    // Only the current episode moved on a grid laid out for everything else: its extent is known now, and waiting
    // would draw a frame of the old rows first.
    if (m_laidOutView == m_view && m_laidOutSignature == layoutPart()) {
        scrollTo(m_view);
        return;
    }
    QPointer<QQuickItem> view = m_view;
    NextFrame::after(view, this, [this, view, signature] {
        // The view may be destroyed, replaced or given a newer signature during the wait. In the
        // last case the newer request does the scrolling.
        if (!view || view != m_view || m_layoutSignature != signature)
            return;
        // A view that could not be scrolled is not noted as laid out, so the next change waits for
        // a frame again instead of using the direct route.
        if (scrollTo(view)) {
            m_laidOutView = view;
            m_laidOutSignature = layoutPart();
        }
    });
}

QString EpisodeBrowserState::layoutPart() const
{
    // The signature without the current episode: "0|-|12|5|56|600" becomes "0|-|-|5|56|600". Two
    // states that differ only in the current episode therefore compare equal here.
    return m_compact ? compactSignature(int(m_numbers.size()), m_located, std::nullopt, m_metrics.columns,
                                        m_metrics.rowHeight, m_height)
                     : pagedSignature(m_page, m_located, std::nullopt, m_metrics.columns, m_metrics.rowHeight,
                                      m_height);
}

bool EpisodeBrowserState::scrollTo(QQuickItem *view)
{
    // A view without a window, hidden or without height has no usable viewport to centre a row in;
    // false tells the caller that nothing was moved.
    if (!view->window() || !view->isVisible() || view->height() <= 0)
        return false;
    const qreal topMargin = view->property("topMargin").toReal();
    const qreal total = view->property("contentHeight").toReal() + topMargin + view->property("bottomMargin").toReal();
    // The furthest offset at which the viewport is still filled: content of 1000 with margins of 2
    // and 18 in a height of 600 gives 420. Content shorter than the view gives 0.
    const qreal maxOffset = std::max<qreal>(0, total - view->height());
    const qreal offset = m_compact ? compactScrollTarget(focusIndex(), m_metrics.columns, m_metrics.rowHeight,
                                                         view->height(), maxOffset)
                                   : pagedScrollTarget(focusIndex(), m_metrics.columns, m_metrics.rowHeight,
                                                       view->height(), maxOffset);
    // A flick still running would go on changing contentY and carry the view away from the target.
    QMetaObject::invokeMethod(view, "cancelFlick");
    // Offsets count from the top of the margin, but contentY counts from the content. With originY
    // 0 and a top margin of 2, offset 0 becomes contentY -2. A list view may move its origin, so
    // it is read each time.
    view->setProperty("contentY", offset + view->property("originY").toReal() - topMargin);
    return true;
}
