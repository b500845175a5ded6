// Reply lines from the host service's control pipe, in two chunks and then the end of the stream.
#include "FuzzSupport.h"

#include "app/host/DesktopHostPipe.h"
#include "platform/Clock.h"

using namespace veltrano;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static SystemClock clock;
    const QByteArray bytes = fuzz::input(data, size);
    DesktopHostPipe pipe(clock);
    const qsizetype split = bytes.isEmpty() ? 0 : qsizetype(std::uint8_t(bytes.at(0))) % (bytes.size() + 1);
    pipe.receive(bytes.left(split));
    pipe.receive(bytes.mid(split));
    pipe.receive({});
    FUZZ_EXPECT(!pipe.isOpen());
    return 0;
}
