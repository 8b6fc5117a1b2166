// The adapter library as the program binds it: ordinals 2 to 65. Ordinals without a role in
// the program are there but offer nothing; they return kNotSupported.
#include <cstdint>

#include "platform/eip/EipAdapter.h"
#include "platform/module/Module.h"

namespace {

using plat::eip::Adapter;
using P = uintptr_t;

// Pointers arrive as integers of pointer width and are turned back here without a check: zero
// becomes a null pointer and is passed on to the adapter as it is.
template <class T>
T* Ptr(P value) {
    return reinterpret_cast<T*>(value);
}

// One template serves every ordinal without a role. Each parameter list gives its own function, so
// the table entry has the signature written beside its ordinal. The arguments are ignored, so a
// caller's output buffer stays as it was.
template <class... Args>
int32_t Unsupported(Args...) {
    return plat::eip::kNotSupported;
}

int32_t StartStack() { return Adapter::Instance().StartStack(); }
int32_t StopStack() { return Adapter::Instance().StopStack(); }
// The adapter's setter reports nothing to this wrapper, so the 0 returned is fixed and says
// nothing about the pointer. The cast checks nothing either: the function must really have the
// signature of NotifyFn.
int32_t SetNotificationCallback(P fn) {
    Adapter::Instance().SetNotificationCallback(reinterpret_cast<plat::eip::NotifyFn>(fn));
    return 0;
}
int32_t SetStackLogCallback(P fn) {
    Adapter::Instance().SetLogCallback(reinterpret_cast<plat::eip::LogFn>(fn));
    return 0;
}
// In the adapter tests "In" is (101, 9, 0, 5) and "Out" is (111, 5, 5, 3): the second offset
// starts where the first assembly's 5 bytes end.
int32_t CreateAssembly(uint32_t instance, uint32_t type, uint32_t offset, uint32_t size, P name) {
    return Adapter::Instance().CreateAssembly(instance, type, offset, size, Ptr<const char>(name));
}
int32_t RemoveAssembly(uint32_t instance) { return Adapter::Instance().RemoveAssembly(instance); }
int32_t RemoveAllAssemblies() { return Adapter::Instance().RemoveAllAssemblies(); }
int32_t GetAssemblyList(P list) { return Adapter::Instance().GetAssemblyList(Ptr<uint32_t>(list)); }
// The size is in bytes, and success is the number of bytes copied, not 0: reading the tests'
// 3-byte output assembly returns 3.
int32_t GetAssemblyData(uint32_t instance, P buffer, uint32_t size) {
    return Adapter::Instance().GetAssemblyData(instance, Ptr<uint8_t>(buffer), size);
}
int32_t SetAssemblyData(uint32_t instance, P data, uint32_t size) {
    return Adapter::Instance().SetAssemblyData(instance, Ptr<const uint8_t>(data), size);
}
// Both counts are numbers of 32-bit elements, not bytes.
int32_t RegisterObject(P classes, uint32_t classCount, P services, uint32_t serviceCount) {
    return Adapter::Instance().RegisterObject(Ptr<const uint32_t>(classes), classCount,
                                              Ptr<const uint32_t>(services), serviceCount);
}
// No buffer size is passed, so the caller must supply a whole record of kRequestRecordSize bytes.
// The id is the value that came with kClientRequestReceived, and it is good only until that
// notification returns.
int32_t GetClientRequest(uint32_t id, P record) {
    return Adapter::Instance().GetClientRequest(id, Ptr<uint8_t>(record));
}
// Called from inside the notification, with a record of kResponseRecordSize bytes. A second answer
// to the same id is refused with a nonzero result.
int32_t SendClientResponse(uint32_t id, P record) {
    return Adapter::Instance().SendClientResponse(id, Ptr<const uint8_t>(record));
}
int32_t GetIdentityRecord(uint32_t instance, P record) {
    return Adapter::Instance().GetIdentityRecord(instance, Ptr<uint8_t>(record));
}
int32_t SetIdentityRecord(uint32_t instance, P record) {
    return Adapter::Instance().SetIdentityRecord(instance, Ptr<const uint8_t>(record));
}
// The capacity counts addresses, not bytes, and the result is how many were stored.
int32_t GetHostIpAddresses(P list, uint32_t capacity) {
    return Adapter::Instance().GetHostIpAddresses(Ptr<uint32_t>(list), capacity);
}
// Nonzero means success here and 0 a refusal, the reverse of CreateAssembly. StartStack and
// ReleaseHostIp follow the same convention.
int32_t ClaimHostIp(uint32_t address, uint16_t unused) {
    return Adapter::Instance().ClaimHostIp(address, unused);
}
int32_t ReleaseHostIp(uint32_t address) { return Adapter::Instance().ReleaseHostIp(address); }

// The cast drops the signature, so the table still compiles when a wrapper's parameters change.
// Whoever calls through an ordinal must cast back to exactly the wrapper's type.
#define F(fn) reinterpret_cast<plat::FARPROC>(&fn)
// The parameter types go straight into the template: U() takes no arguments, U(u32, P) an integer
// and a pointer.
#define U(...) reinterpret_cast<plat::FARPROC>(&Unsupported<__VA_ARGS__>)
using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;

// The index is the ordinal, so the position of each row matters, not the number in its comment.
// Leaving a row out would move all later ordinals down by one and leave a null at 65, without a
// compile error.
const plat::FARPROC kOrdinals[66] = {
        /* 0 */ nullptr,
        /* 1 */ nullptr,
        /* 2 */ F(StartStack),
        /* 3 */ F(StopStack),
        /* 4 */ F(SetNotificationCallback),
        /* 5 */ U(),
        /* 6 */ U(P),
        /* 7 */ U(u32),
        /* 8 */ U(u32),
        /* 9 */ U(u32, P, u32),
        /* 10 */ U(u32, P),
        /* 11 */ F(CreateAssembly),
        /* 12 */ F(RemoveAssembly),
        /* 13 */ F(RemoveAllAssemblies),
        /* 14 */ U(u32, u32, u32),
        /* 15 */ U(u32),
        /* 16 */ F(GetAssemblyList),
        /* 17 */ U(u32, P),
        /* 18 */ U(u32, u32, P, u32),
        /* 19 */ U(u32, u32, P, u32),
        /* 20 */ F(GetAssemblyData),
        /* 21 */ F(SetAssemblyData),
        /* 22 */ U(P, u32, u32),
        /* 23 */ U(P, u32, u32),
        /* 24 */ U(P),
        /* 25 */ U(P),
        /* 26 */ U(u32, P),
        /* 27 */ F(RegisterObject),
        /* 28 */ F(GetClientRequest),
        /* 29 */ F(SendClientResponse),
        /* 30 */ F(GetIdentityRecord),
        /* 31 */ F(SetIdentityRecord),
        /* 32 */ F(GetHostIpAddresses),
        /* 33 */ F(ClaimHostIp),
        /* 34 */ U(P, u32),
        /* 35 */ U(),
        /* 36 */ U(u8, u16),
        /* 37 */ U(),
        /* 38 */ U(P, P),
        /* 39 */ U(P, P, u32),
        /* 40 */ U(P),
        /* 41 */ U(u32),
        /* 42 */ F(SetStackLogCallback),
        /* 43 */ U(u32, P, u8, P),
        /* 44 */ U(),
        /* 45 */ U(),
        /* 46 */ U(u32, P),
        /* 47 */ U(u32, P),
        /* 48 */ U(u32, P),
        /* 49 */ U(u32, u16),
        /* 50 */ U(u32),
        /* 51 */ U(u32, u32),
        /* 52 */ U(u32, u16),
        /* 53 */ U(u32, P),
        /* 54 */ U(u32),
        /* 55 */ U(u32, u16),
        /* 56 */ U(P, u32),
        /* 57 */ U(),
        /* 58 */ U(u32, u16),
        /* 59 */ U(u32, u32),
        /* 60 */ F(ReleaseHostIp),
        /* 61 */ U(),
        /* 62 */ U(P),
        /* 63 */ U(u32, P),
        /* 64 */ U(P, u32),
        /* 65 */ U(u32),
};

}  // namespace

// The table sits in an unnamed namespace, so no other source file can name it; it is handed out
// through this macro.
PLAT_EXPORT_ORDINAL_TABLE(kOrdinals)

// The ports of the next claim, from the program's settings; not part of the ordinal table.
extern "C" __attribute__((visibility("default"))) void EtIPAdapterSetPorts(uint16_t encapsulation,
                                                                           uint16_t io) {
    Adapter::Instance().SetPorts(encapsulation, io);
}

// The ports in use after a claim (the chosen ones where port 0 was set).
extern "C" __attribute__((visibility("default"))) void EtIPAdapterGetPorts(uint16_t* encapsulation,
                                                                           uint16_t* io) {
    // Either pointer may be null when the caller wants only one of the ports.
    if (encapsulation) *encapsulation = Adapter::Instance().EncapsulationPort();
    if (io) *io = Adapter::Instance().IoPort();
}
