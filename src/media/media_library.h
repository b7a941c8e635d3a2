#pragma once

#include <QObject>

class AppRepository;
class LocalStore;

// The application-wide library of finished local media files. This is its frame: the slot the shell fills at
// start-up and empties at shut-down; the items, merging and exports live on it.
class MediaLibrary : public QObject
{
    Q_OBJECT

public:
    // The library attached at start-up; none before and after.
    [[nodiscard]] static MediaLibrary *attached();
    // Attaches a new library over the repository and the store, releasing the one attached before.
    static MediaLibrary *attach(AppRepository *repository, LocalStore *store);
    // Releases the attached library, if any, and empties the slot.
    static void releaseAttached();

    [[nodiscard]] AppRepository *repository() const { return m_repository; }
    [[nodiscard]] LocalStore *store() const { return m_store; }
    [[nodiscard]] bool released() const { return m_released; }

    // Ends the library's own work; it does nothing more afterwards.
    void release();

private:
    MediaLibrary(AppRepository *repository, LocalStore *store);

    AppRepository *m_repository;
    LocalStore *m_store;
    bool m_released = false;
};
