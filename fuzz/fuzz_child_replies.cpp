// What the children Veltrano runs answer, and the files they write: the Claude Code command's
// reply, the DeepSeek desktop plug-in update's reply, a DeepSeek profile's package.json as dsh
// writes it, the project command's reply, and the stored agent launch preferences. Whatever one of
// them accepts is JSON to the strict reader; preferences that decode are written back the same.
#include "FuzzSupport.h"

#include "app/host/ClaudeCommandRunner.h"
#include "app/host/DeepSeekPluginInstallation.h"
#include "app/host/DeepSeekPreparationRunner.h"
#include "app/shell/types/AgentLaunchPreferences.h"
#include "app/window/types/MacProject.h"
#include "platform/Errors.h"
#include "platform/JsonParser.h"

using namespace veltrano;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::input(data, size);
    const bool object = parseStrictJson(bytes).isObject();

    if (ClaudeReadiness::decode(bytes))
        FUZZ_EXPECT(object);
    try {
        (void)DeepSeekPreparationRunner::decodeUpdateReply(bytes);
        FUZZ_EXPECT(object);
    } catch (const SystemError &) {
    }
    if (DeepSeekPluginInstallation::Manifest::decode(bytes))
        FUZZ_EXPECT(object);
    try {
        (void)MacProject::decodeList(bytes);
        FUZZ_EXPECT(object);
    } catch (const SystemError &) {
    }
    if (const auto preferences = AgentLaunchPreferences::decode(bytes)) {
        FUZZ_EXPECT(object);
        FUZZ_EXPECT(AgentLaunchPreferences::decode(preferences->encode()) == preferences);
    }
    return 0;
}
