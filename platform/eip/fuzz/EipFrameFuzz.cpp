// Feeds arbitrary bytes to the adapter as one registered session's stream: encapsulation
// frames, items, CIP requests, unconnected sends and connection requests.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/eip/EipAdapter.h"

namespace {

using namespace plat::eip;

// Takes part in each request for the registered class: it fetches the record by the id in `value`
// and answers with a single zero byte, so that both record layouts are exercised.
void Answer(uint32_t code, uint32_t value, uint32_t) {
    if (code != kClientRequestReceived) return;
    std::vector<uint8_t> request(kRequestRecordSize), response(kResponseRecordSize, 0);
    if (Adapter::Instance().GetClientRequest(value, request.data()) != 0) return;
    response[kResponseSizeAt] = 1;
    Adapter::Instance().SendClientResponse(value, response.data());
}

bool Prepare() {
    Adapter& a = Adapter::Instance();
    a.SetNotificationCallback(&Answer);
    // The three assemblies lie end to end: 0 + 227 = 227, then 227 + 3 = 230.
    a.CreateAssembly(101, 9, 0, 227, "In");
    a.CreateAssembly(111, 5, 227, 3, "Out");
    a.CreateAssembly(106, 13, 230, 3, "Machine");
    std::vector<uint8_t> identity(kIdentityRecordSize, 0);
    // The 11 characters are copied without a terminator; the zeroed record supplies the zero after
    // them.
    std::memcpy(identity.data() + 16, "Norvo Veska", 11);
    a.SetIdentityRecord(1, identity.data());
    const uint32_t classes[] = {0x517};
    const uint32_t services[] = {0x54, 0x55, 0x56, 0x57, 0x4B};
    a.RegisterObject(classes, 1, services, 5);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static makes Prepare run once, on the first input. The adapter is a single instance, so
    // its state carries over from one input to the next.
    static const bool ready = Prepare();
    (void)ready;
    std::vector<uint8_t> replies;
    Adapter::Instance().ServeStream(data, size, replies);
    return 0;
}
