#pragma once
// The identity record of a machine other than a fat-analysis one, as the tests set it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/eip/EipAdapter.h"

namespace eiptest {

inline std::vector<uint8_t> IdentityRecord() {
    std::vector<uint8_t> identity(plat::eip::kIdentityRecordSize, 0);
    identity[0] = 0x34;  // vendor
    identity[2] = 43;    // device type
    identity[4] = 2;     // product code
    identity[6] = 1;     // revision 1.2
    identity[7] = 2;
    identity[12] = 1;  // serial number
    std::memcpy(identity.data() + 16, "Norvo Veska", 11);
    return identity;
}

}  // namespace eiptest
