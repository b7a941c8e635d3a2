/*
 * Holds the process-wide cover converter and the factory that builds it on demand.
 */
#include "core/cover_conversion.h"

namespace {
std::function<std::shared_ptr<CoverConversion>()> &factory()
{
    static std::function<std::shared_ptr<CoverConversion>()> f;
    return f;
}

std::shared_ptr<CoverConversion> &instance()
{
    static std::shared_ptr<CoverConversion> i;
    return i;
}
} // namespace

std::shared_ptr<CoverConversion> CoverConversion::shared()
{
    if (!instance() && factory())
        instance() = factory()();
    return instance();
}

void CoverConversion::installFactory(std::function<std::shared_ptr<CoverConversion>()> f)
{
    factory() = std::move(f);
    // The next shared() call builds from the new factory, while existing holders keep the old
    // converter alive.
    instance().reset();
}
