#pragma once

#include "core/source_availability.h"

#include <QStringList>

namespace test {

// More (or other) sources enabled than this build has, for the scope: pages and engines that deal with several
// sources meet them as a build with a longer list would.
class EnabledSourcesScope
{
public:
    explicit EnabledSourcesScope(QStringList ids) : m_previous(source_availability::replace(std::move(ids))) {}
    ~EnabledSourcesScope() { source_availability::replace(m_previous); }
    EnabledSourcesScope(const EnabledSourcesScope &) = delete;
    EnabledSourcesScope &operator=(const EnabledSourcesScope &) = delete;

private:
    QStringList m_previous;
};

} // namespace test
