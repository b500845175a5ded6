// The Codex login agent's two files; what decodes is written back to the same record.
#include "FuzzSupport.h"

#include "shared/CodexLoginState.h"

using namespace veltrano;
namespace cls = veltrano::CodexLoginState;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::input(data, size);
    try {
        const cls::Ownership ownership = cls::Ownership::decode(bytes);
        FUZZ_EXPECT(cls::Ownership::decode(ownership.encode()) == ownership);
    } catch (const std::exception &) {
    }
    try {
        const cls::Result result = cls::Result::decode(bytes);
        FUZZ_EXPECT(cls::Result::decode(result.encode()) == result);
    } catch (const std::exception &) {
    }
    return 0;
}
