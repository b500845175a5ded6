#pragma once

#include "AgentInstallations.h"
#include "shared/HostConfiguration.h"

#include <QString>

#include <optional>

namespace veltrano {

// The installation facts of the last look, kept until something may have changed them. The owner
// forgets them whenever files may have changed (a status pass, a published change, a refresh);
// a look at other places (search path, home, application folders, configured tool paths) is
// noticed on the next read and looked up at once.
class AgentInstallationCache {
public:
    // Everything the facts depend on besides the files themselves.
    struct Places {
        QString path;
        QString home;
        std::optional<QString> applicationDirectories;
        std::optional<QString> codexBin;
        std::optional<QString> claudeBin;
        std::optional<QString> deepseekBin;

        bool operator==(const Places &) const = default;

        // This process's environment now, and the tool paths `configuration` names.
        static Places current(const HostConfiguration &configuration);
    };

    // The kept facts when they were found for `places`, else those `lookUp()` finds now.
    template <typename LookUp> const AgentInstallations &facts(const Places &places, LookUp &&lookUp)
    {
        if (!m_entry || m_entry->places != places)
            m_entry = Entry{places, lookUp()};
        return m_entry->facts;
    }
    void forget() { m_entry.reset(); }

private:
    struct Entry {
        Places places;
        AgentInstallations facts;
    };
    std::optional<Entry> m_entry;
};

} // namespace veltrano
