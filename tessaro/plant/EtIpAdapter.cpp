/*
 * Loads the adapter library and looks up its exports at the moment of each call. The constructor
 * leaves a module handle or null; each ordinal method hands its number and arguments to Call,
 * which calls the export through a pointer type built from the template arguments, or returns
 * kNotBound. Nothing checks that type against the library, so the types written out in each
 * forwarder must match the export. The two port functions are looked up by name and do nothing
 * when the export is absent. This layer takes no lock and enforces no order of calls.
 */
#include "tessaro/plant/EtIpAdapter.h"

#include "Base/Trace.h"
#include "platform/module/Module.h"

// A failed load does not stop construction: module_ stays null, the reason goes to the trace and
// each ordinal method then returns kNotBound. A caller that must know at once can ask IsLoaded.
EtIpAdapterPyramid::EtIpAdapterPyramid(const std::string& library)
    : module_(plat::LoadLibrary(std::string_view(library))) {
    if (!module_)
        TraceFormat("ERROR: EthernetIP: Could not load the adapter library %s (%s)",
                    library.c_str(), plat::ModuleErrorText().c_str());
}

// Args forms both the parameter list and the type of the function pointer, so its widths and order
// are what the library is called with. R cannot be deduced and is named by each forwarder.
template <class R, class... Args>
R EtIpAdapterPyramid::Call(uint32_t ordinal, Args... args) {
    // The null module is handled first, so the lookup is made only with a loaded library. The
    // address is not kept; each call looks it up again.
    auto fn = reinterpret_cast<R (*)(Args...)>(module_ ? plat::GetProcByOrdinal(module_, ordinal)
                                                       : nullptr);
    // A library function that itself returns -1 looks the same to the caller as a missing ordinal.
    return fn ? fn(args...) : kNotBound;
}

// Unlike the ordinal methods this returns nothing, so a missing export goes unreported; GetPorts
// reads the values back from the library.
void EtIpAdapterPyramid::SetPorts(uint16_t encapsulation, uint16_t io) {
    using Fn = void (*)(uint16_t, uint16_t);
    if (auto fn = reinterpret_cast<Fn>(
                module_ ? plat::GetProcAddress(module_, "EtIPAdapterSetPorts") : nullptr))
        fn(encapsulation, io);
}

void EtIpAdapterPyramid::GetPorts(uint16_t& encapsulation, uint16_t& io) {
    using Fn = void (*)(uint16_t*, uint16_t*);
    // Cleared before the lookup, so without the library or the export the caller reads 0 and 0 and
    // not its own old values.
    encapsulation = io = 0;
    if (auto fn = reinterpret_cast<Fn>(
                module_ ? plat::GetProcAddress(module_, "EtIPAdapterGetPorts") : nullptr))
        fn(&encapsulation, &io);
}

// With no arguments the pack is empty and the export is called as int32_t (*)().
int32_t EtIpAdapterPyramid::StartStack() { return Call<int32_t>(2); }

int32_t EtIpAdapterPyramid::StopStack() { return Call<int32_t>(3); }

// The callback's address goes out as an integer of pointer size. This relies on the platform
// passing such an integer and a pointer in the same way.
int32_t EtIpAdapterPyramid::SetNotificationCallback(uintptr_t a0) {
    return Call<int32_t, uintptr_t>(4, a0);
}

int32_t EtIpAdapterPyramid::SetStackLogCallback(uintptr_t a0) {
    return Call<int32_t, uintptr_t>(42, a0);
}

// The casts keep the low 8 and 16 bits: a0 = 0x1FF arrives as 0xFF and a1 = 0x12345 as 0x2345.
int32_t EtIpAdapterPyramid::Ordinal36(uint32_t a0, uint32_t a1) {
    return Call<int32_t, uint8_t, uint16_t>(36, static_cast<uint8_t>(a0),
                                            static_cast<uint16_t>(a1));
}

int32_t EtIpAdapterPyramid::Ordinal5() { return Call<int32_t>(5); }

int32_t EtIpAdapterPyramid::Ordinal6(uintptr_t a0) { return Call<int32_t, uintptr_t>(6, a0); }

int32_t EtIpAdapterPyramid::Ordinal7(uint32_t a0) { return Call<int32_t, uint32_t>(7, a0); }

int32_t EtIpAdapterPyramid::Ordinal8(uint32_t a0) { return Call<int32_t, uint32_t>(8, a0); }

int32_t EtIpAdapterPyramid::Ordinal10(uint32_t a0, uintptr_t a1) {
    return Call<int32_t, uint32_t, uintptr_t>(10, a0, a1);
}

int32_t EtIpAdapterPyramid::Ordinal63(uint32_t a0, uintptr_t a1) {
    return Call<int32_t, uint32_t, uintptr_t>(63, a0, a1);
}

int32_t EtIpAdapterPyramid::Ordinal9(uint32_t a0, uintptr_t a1, uint32_t a2) {
    return Call<int32_t, uint32_t, uintptr_t, uint32_t>(9, a0, a1, a2);
}

// a1 is cut to 16 bits, so 0x10002 arrives as 2; Ordinal59 below passes the same value whole.
int32_t EtIpAdapterPyramid::Ordinal58(uint32_t a0, uint32_t a1) {
    return Call<int32_t, uint32_t, uint16_t>(58, a0, static_cast<uint16_t>(a1));
}

int32_t EtIpAdapterPyramid::Ordinal59(uint32_t a0, uint32_t a1) {
    return Call<int32_t, uint32_t, uint32_t>(59, a0, a1);
}

// Only the third argument is narrowed, to 8 bits; the addresses on either side of it must keep
// pointer width.
int32_t EtIpAdapterPyramid::Ordinal43(uint32_t a0, uintptr_t a1, uint32_t a2, uintptr_t a3) {
    return Call<int32_t, uint32_t, uintptr_t, uint8_t, uintptr_t>(43, a0, a1,
                                                                  static_cast<uint8_t>(a2), a3);
}

int32_t EtIpAdapterPyramid::Ordinal57() { return Call<int32_t>(57); }

// Four 32-bit numbers and an address, all passed at full width.
int32_t EtIpAdapterPyramid::CreateAssembly(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                           uintptr_t a4) {
    return Call<int32_t, uint32_t, uint32_t, uint32_t, uint32_t, uintptr_t>(11, a0, a1, a2, a3, a4);
}

int32_t EtIpAdapterPyramid::RemoveAssembly(uint32_t a0) { return Call<int32_t, uint32_t>(12, a0); }

int32_t EtIpAdapterPyramid::RemoveAllAssemblies() { return Call<int32_t>(13); }

int32_t EtIpAdapterPyramid::Ordinal14(uint32_t a0, uint32_t a1, uint32_t a2) {
    return Call<int32_t, uint32_t, uint32_t, uint32_t>(14, a0, a1, a2);
}

int32_t EtIpAdapterPyramid::Ordinal15(uint32_t a0) { return Call<int32_t, uint32_t>(15, a0); }

int32_t EtIpAdapterPyramid::GetAssemblyList(uintptr_t a0) {
    return Call<int32_t, uintptr_t>(16, a0);
}

int32_t EtIpAdapterPyramid::Ordinal17(uint32_t a0, uintptr_t a1) {
    return Call<int32_t, uint32_t, uintptr_t>(17, a0, a1);
}

int32_t EtIpAdapterPyramid::Ordinal18(uint32_t a0, uint32_t a1, uintptr_t a2, uint32_t a3) {
    return Call<int32_t, uint32_t, uint32_t, uintptr_t, uint32_t>(18, a0, a1, a2, a3);
}

// Only the number 19 sets this apart from Ordinal18. A copied forwarder that kept the old number
// would still compile, but would call the wrong export.
int32_t EtIpAdapterPyramid::Ordinal19(uint32_t a0, uint32_t a1, uintptr_t a2, uint32_t a3) {
    return Call<int32_t, uint32_t, uint32_t, uintptr_t, uint32_t>(19, a0, a1, a2, a3);
}

int32_t EtIpAdapterPyramid::GetAssemblyData(uint32_t a0, uintptr_t a1, uint32_t a2) {
    return Call<int32_t, uint32_t, uintptr_t, uint32_t>(20, a0, a1, a2);
}

// Same types as GetAssemblyData, so again the number alone, 21 against 20, selects the export.
int32_t EtIpAdapterPyramid::SetAssemblyData(uint32_t a0, uintptr_t a1, uint32_t a2) {
    return Call<int32_t, uint32_t, uintptr_t, uint32_t>(21, a0, a1, a2);
}

// The address comes first here and in Ordinal23, but third in Ordinal18 and Ordinal19.
int32_t EtIpAdapterPyramid::Ordinal22(uintptr_t a0, uint32_t a1, uint32_t a2) {
    return Call<int32_t, uintptr_t, uint32_t, uint32_t>(22, a0, a1, a2);
}

int32_t EtIpAdapterPyramid::Ordinal23(uintptr_t a0, uint32_t a1, uint32_t a2) {
    return Call<int32_t, uintptr_t, uint32_t, uint32_t>(23, a0, a1, a2);
}

int32_t EtIpAdapterPyramid::Ordinal65(uint32_t a0) { return Call<int32_t, uint32_t>(65, a0); }

int32_t EtIpAdapterPyramid::Ordinal44() { return Call<int32_t>(44); }

int32_t EtIpAdapterPyramid::Ordinal45() { return Call<int32_t>(45); }

int32_t EtIpAdapterPyramid::Ordinal24(uintptr_t a0) { return Call<int32_t, uintptr_t>(24, a0); }

int32_t EtIpAdapterPyramid::Ordinal25(uintptr_t a0) { return Call<int32_t, uintptr_t>(25, a0); }

int32_t EtIpAdapterPyramid::Ordinal26(uint32_t a0, uintptr_t a1) {
    return Call<int32_t, uint32_t, uintptr_t>(26, a0, a1);
}

// Two pairs of an address and a 32-bit number, in that order; the number belongs after its address
// in both.
int32_t EtIpAdapterPyramid::RegisterObject(uintptr_t a0, uint32_t a1, uintptr_t a2, uint32_t a3) {
    return Call<int32_t, uintptr_t, uint32_t, uintptr_t, uint32_t>(27, a0, a1, a2, a3);
}

int32_t EtIpAdapterPyramid::Ordinal64(uintptr_t a0, uint32_t a1) {
    return Call<int32_t, uintptr_t, uint32_t>(64, a0, a1);
}

int32_t EtIpAdapterPyramid::GetClientRequest(uint32_t a0, uintptr_t a1) {
    return Call<int32_t, uint32_t, uintptr_t>(28, a0, a1);
}

int32_t EtIpAdapterPyramid::Ordinal46(uint32_t a0, uintptr_t a1) {
    return Call<int32_t, uint32_t, uintptr_t>(46, a0, a1);
}

int32_t EtIpAdapterPyramid::Ordinal47(uint32_t a0, uintptr_t a1) {
    return Call<int32_t, uint32_t, uintptr_t>(47, a0, a1);
}

int32_t EtIpAdapterPyramid::SendClientResponse(uint32_t a0, uintptr_t a1) {
    return Call<int32_t, uint32_t, uintptr_t>(29, a0, a1);
}

int32_t EtIpAdapterPyramid::Ordinal48(uint32_t a0, uintptr_t a1) {
    return Call<int32_t, uint32_t, uintptr_t>(48, a0, a1);
}

int32_t EtIpAdapterPyramid::GetIdentityRecord(uint32_t a0, uintptr_t a1) {
    return Call<int32_t, uint32_t, uintptr_t>(30, a0, a1);
}

int32_t EtIpAdapterPyramid::SetIdentityRecord(uint32_t a0, uintptr_t a1) {
    return Call<int32_t, uint32_t, uintptr_t>(31, a0, a1);
}

// The cast drops the upper 16 bits of a1, while a0 goes out whole.
int32_t EtIpAdapterPyramid::Ordinal49(uint32_t a0, uint32_t a1) {
    return Call<int32_t, uint32_t, uint16_t>(49, a0, static_cast<uint16_t>(a1));
}

int32_t EtIpAdapterPyramid::Ordinal50(uint32_t a0) { return Call<int32_t, uint32_t>(50, a0); }

int32_t EtIpAdapterPyramid::GetHostIpAddresses(uintptr_t a0, uint32_t a1) {
    return Call<int32_t, uintptr_t, uint32_t>(32, a0, a1);
}

// a1 above 65535 does not reach the library as given: 65537 arrives as 1.
int32_t EtIpAdapterPyramid::ClaimHostIp(uint32_t a0, uint32_t a1) {
    return Call<int32_t, uint32_t, uint16_t>(33, a0, static_cast<uint16_t>(a1));
}

int32_t EtIpAdapterPyramid::Ordinal34(uintptr_t a0, uint32_t a1) {
    return Call<int32_t, uintptr_t, uint32_t>(34, a0, a1);
}

int32_t EtIpAdapterPyramid::Ordinal35() { return Call<int32_t>(35); }

// Ordinal 60, not a neighbour of the claim's 33, so the number cannot be worked out from the
// methods around it.
int32_t EtIpAdapterPyramid::ReleaseHostIp(uint32_t a0) { return Call<int32_t, uint32_t>(60, a0); }

int32_t EtIpAdapterPyramid::Ordinal61() { return Call<int32_t>(61); }

int32_t EtIpAdapterPyramid::Ordinal37() { return Call<int32_t>(37); }

int32_t EtIpAdapterPyramid::Ordinal51(uint32_t a0, uint32_t a1) {
    return Call<int32_t, uint32_t, uint32_t>(51, a0, a1);
}

int32_t EtIpAdapterPyramid::Ordinal38(uintptr_t a0, uintptr_t a1) {
    return Call<int32_t, uintptr_t, uintptr_t>(38, a0, a1);
}

int32_t EtIpAdapterPyramid::Ordinal39(uintptr_t a0, uintptr_t a1, uint32_t a2) {
    return Call<int32_t, uintptr_t, uintptr_t, uint32_t>(39, a0, a1, a2);
}

int32_t EtIpAdapterPyramid::Ordinal40(uintptr_t a0) { return Call<int32_t, uintptr_t>(40, a0); }

int32_t EtIpAdapterPyramid::Ordinal41(uint32_t a0) { return Call<int32_t, uint32_t>(41, a0); }

// a1 must fit 16 bits, as in Ordinal55 below; 0x10000 would arrive as 0.
int32_t EtIpAdapterPyramid::Ordinal52(uint32_t a0, uint32_t a1) {
    return Call<int32_t, uint32_t, uint16_t>(52, a0, static_cast<uint16_t>(a1));
}

int32_t EtIpAdapterPyramid::Ordinal53(uint32_t a0, uintptr_t a1) {
    return Call<int32_t, uint32_t, uintptr_t>(53, a0, a1);
}

int32_t EtIpAdapterPyramid::Ordinal54(uint32_t a0) { return Call<int32_t, uint32_t>(54, a0); }

int32_t EtIpAdapterPyramid::Ordinal55(uint32_t a0, uint32_t a1) {
    return Call<int32_t, uint32_t, uint16_t>(55, a0, static_cast<uint16_t>(a1));
}

int32_t EtIpAdapterPyramid::Ordinal56(uintptr_t a0, uint32_t a1) {
    return Call<int32_t, uintptr_t, uint32_t>(56, a0, a1);
}

int32_t EtIpAdapterPyramid::Ordinal62(uintptr_t a0) { return Call<int32_t, uintptr_t>(62, a0); }
