/*
 * Keeps one merged record per drama id: publish folds news into it, and current lays it over a
 * caller's copy.
 */
#include "core/catalog_updates.h"

CatalogUpdates::CatalogUpdates(QObject *parent) : QObject(parent) {}

Drama CatalogUpdates::current(const Drama &drama) const
{
    const auto published = m_dramas.constFind(drama.id);
    return published == m_dramas.cend() ? drama : drama.merge(*published);
}

void CatalogUpdates::publish(const Drama &drama, bool retryCover)
{
    const auto stored = m_dramas.constFind(drama.id);
    Drama merged = stored == m_dramas.cend() ? drama : stored->merge(drama);
    m_dramas.insert(drama.id, merged);
    m_latest = std::move(merged);
    if (retryCover)
        ++m_coverRevisions[drama.id];
    // Emitted last, so a listener already reads the new record, latest() and cover revision.
    Q_EMIT changed();
}

qint64 CatalogUpdates::coverRevision(const QString &id) const
{
    return m_coverRevisions.value(id);
}
