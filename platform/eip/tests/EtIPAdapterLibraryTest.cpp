// The adapter library loaded by name, as the program binds it: one table entry per ordinal.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/eip/EipAdapter.h"
#include "platform/module/Module.h"

TEST(EtIPAdapterLibrary, OrdinalsTwoToSixtyFiveAndTheirRoles) {
    plat::HMODULE module = plat::LoadLibrary(std::string_view("EtIPAdapter.dll"));
    ASSERT_NE(module, nullptr) << plat::ModuleErrorText();
    EXPECT_EQ(plat::GetProcByOrdinal(module, 1), nullptr);
    EXPECT_EQ(plat::GetProcByOrdinal(module, 66), nullptr);
    for (uint32_t k = 2; k <= 65; ++k) EXPECT_NE(plat::GetProcByOrdinal(module, k), nullptr) << k;

    using NoArgs = int32_t (*)();
    using Record = int32_t (*)(uint32_t, uintptr_t);
    using Create = int32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uintptr_t);
    // Rows without a role answer that they offer nothing.
    for (uint32_t k : {5u, 35u, 37u, 44u, 45u, 57u, 61u})
        EXPECT_EQ(reinterpret_cast<NoArgs>(plat::GetProcByOrdinal(module, k))(),
                  plat::eip::kNotSupported)
                << k;
    std::vector<uint8_t> identity(plat::eip::kIdentityRecordSize, 0);
    auto getIdentity = reinterpret_cast<Record>(plat::GetProcByOrdinal(module, 30));
    EXPECT_EQ(getIdentity(2, reinterpret_cast<uintptr_t>(identity.data())),
              plat::eip::kIdentityInvalidInstance);
    EXPECT_EQ(getIdentity(1, reinterpret_cast<uintptr_t>(identity.data())), 0);
    // The assembly name passes through as the fifth argument; a second create is refused.
    auto create = reinterpret_cast<Create>(plat::GetProcByOrdinal(module, 11));
    const char* name = "NorvoLaneData0";
    EXPECT_EQ(create(101, 9, 0, 227, reinterpret_cast<uintptr_t>(name)), 0);
    EXPECT_EQ(create(101, 9, 0, 227, reinterpret_cast<uintptr_t>(name)),
              plat::eip::kAssemblyExists);
    EXPECT_EQ(create(102, 9, 227, 510, 0), plat::eip::kAssemblySizeTooLarge);
    EXPECT_EQ(create(102, 9, 100, 10, 0), plat::eip::kAssemblyInvalidOffset);
    EXPECT_EQ(reinterpret_cast<NoArgs>(plat::GetProcByOrdinal(module, 13))(), 0);
    plat::FreeLibrary(module);
}
