#include "media/media_library.h"

#include <memory>

namespace {

std::unique_ptr<MediaLibrary> s_attached;

} // namespace

MediaLibrary::MediaLibrary(AppRepository *repository, LocalStore *store) : m_repository(repository), m_store(store)
{
}

MediaLibrary *MediaLibrary::attached()
{
    return s_attached.get();
}

MediaLibrary *MediaLibrary::attach(AppRepository *repository, LocalStore *store)
{
    releaseAttached();
    s_attached.reset(new MediaLibrary(repository, store));
    return s_attached.get();
}

void MediaLibrary::releaseAttached()
{
    if (std::unique_ptr<MediaLibrary> library = std::move(s_attached))
        library->release();
}

void MediaLibrary::release()
{
    m_released = true;
}
