// The update manifest, as served and as cached; a cached manifest reads back as the same release.
#include "FuzzSupport.h"

#include "app/updates/types/MacRelease.h"

using namespace veltrano;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString relay = QStringLiteral("https://updates.example");
    try {
        const MacRelease release = MacRelease::cached(fuzz::input(data, size), relay);
        const auto cache = release.cacheData();
        FUZZ_EXPECT(cache.has_value());
        FUZZ_EXPECT(MacRelease::cached(*cache, relay) == release);
    } catch (const std::exception &) {
    }
    return 0;
}
