/*
 * Asks the wrapped registry once, at construction, for the paths of a fixed identifier list, then
 * answers those identifiers from that result and passes any other identifier through to the
 * registry.
 */
#include "KnownApplications.h"

namespace veltrano {

KnownApplications::KnownApplications(const ApplicationRegistry &registry, QStringList identifiers)
    : m_registry(registry), m_identifiers(std::move(identifiers)),
      m_paths(registry.applicationPaths(m_identifiers))
{
}

std::optional<QString> KnownApplications::applicationPath(const QString &identifier) const
{
    if (!m_identifiers.contains(identifier))
        return m_registry.applicationPath(identifier);
    const auto found = m_paths.constFind(identifier);
    // A listed identifier the search did not find gives nullopt here, without asking the registry
    // again.
    if (found == m_paths.cend())
        return std::nullopt;
    return *found;
}

} // namespace veltrano
