/*
 * Captures what the installation facts depend on besides the files themselves: the search path,
 * home, an optional application-folders override and the configured tool paths.
 */
#include "AgentInstallationCache.h"

#include <QDir>

namespace veltrano {

AgentInstallationCache::Places AgentInstallationCache::Places::current(const HostConfiguration &configuration)
{
    Places places;
    places.path = qEnvironmentVariable("PATH");
    places.home = QDir::homePath();
    // An unset variable stays none, which compares unequal to one set to an empty value.
    if (qEnvironmentVariableIsSet("VELTRANO_APPLICATION_DIRS"))
        places.applicationDirectories = qEnvironmentVariable("VELTRANO_APPLICATION_DIRS");
    places.codexBin = configuration.codexBin;
    places.claudeBin = configuration.claudeBin;
    places.deepseekBin = configuration.deepseekBin;
    return places;
}

} // namespace veltrano
