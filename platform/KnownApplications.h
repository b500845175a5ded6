#pragma once

#include "ApplicationRegistry.h"

#include <QHash>
#include <QStringList>

namespace veltrano {

// What one search of a registry found for a few identifiers, kept: asking again for one of them
// reads nothing. Any other identifier is asked of the registry.
class KnownApplications final : public ApplicationRegistry {
public:
    // `registry` must outlive this object.
    KnownApplications(const ApplicationRegistry &registry, QStringList identifiers);

    std::optional<QString> applicationPath(const QString &identifier) const override;

private:
    const ApplicationRegistry &m_registry;
    QStringList m_identifiers;
    QHash<QString, QString> m_paths;
};

} // namespace veltrano
