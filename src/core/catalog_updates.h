#pragma once

#include "core/drama.h"

#include <QHash>
#include <QObject>

#include <optional>

// The freshest known record of every drama a screen has learned something new about, shared by every open screen
// of a repository so that each shows the newest copy. In memory only; it grows for the life of the repository.
class CatalogUpdates : public QObject
{
    Q_OBJECT

public:
    explicit CatalogUpdates(QObject *parent = nullptr);

    // The given drama with the published record's values winning where they are not missing.
    [[nodiscard]] Drama current(const Drama &drama) const;
    // Folds a fresher record into the published one (its values winning unless missing), raises the cover
    // revision when asked, and notifies synchronously, also when nothing changed.
    void publish(const Drama &drama, bool retryCover = false);
    // How many cover retries were published for the drama.
    Q_INVOKABLE [[nodiscard]] qint64 coverRevision(const QString &id) const;
    // The merged record of the most recent publication, for listeners to learn which drama changed.
    [[nodiscard]] const std::optional<Drama> &latest() const { return m_latest; }

Q_SIGNALS:
    void changed();

private:
    QHash<QString, Drama> m_dramas;
    QHash<QString, qint64> m_coverRevisions;
    std::optional<Drama> m_latest;
};
