// Bodies of the account service's replies, and the records kept in the keychain; a stored session
// or claim that decodes is written back to the same record.
#include "FuzzSupport.h"

#include "app/account/types/MacAccount.h"
#include "app/account/types/MacAccountDevices.h"
#include "app/account/types/MacAccountResult.h"
#include "app/account/types/MacPendingDeviceClaim.h"
#include "app/account/types/MacStoredSession.h"
#include "platform/JsonWriter.h"

using namespace veltrano;

namespace {

template <typename T> void decode(const QJsonObject &object)
{
    try {
        (void)T::decode(object);
    } catch (const std::exception &) {
    }
}

template <typename T> void roundTrip(const QJsonObject &object)
{
    try {
        const T record = T::decode(object);
        FUZZ_EXPECT(T::decode(parseJsonObject(writeJson(record.encode(), JsonLayout::compact))) == record);
    } catch (const std::exception &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QJsonObject object;
    try {
        object = parseJsonObject(fuzz::input(data, size));
    } catch (const std::exception &) {
        return 0;
    }
    decode<MacAccount>(object);
    decode<MacAccountDevices>(object);
    decode<MacAccountResult>(object);
    roundTrip<MacStoredSession>(object);
    roundTrip<MacPendingDeviceClaim>(object);
    return 0;
}
