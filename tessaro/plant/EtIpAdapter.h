/*
 * Separates the users of the adapter library from the library itself: EipStack is handed an
 * EtIpAdapterInterface, so any implementation can stand behind it, and EtIpAdapterPyramid is the
 * one that reaches the loaded module. A call goes from the virtual method through the private Call
 * template to the export, and the result returns the same way. The only state is the module
 * handle, which the constructor sets and the methods only read. The two port methods are outside
 * the interface, so whoever needs them must hold the EtIpAdapterPyramid itself.
 */
#pragma once
// The EtherNet/IP adapter library as the program reaches it: every call goes through
// EtIpAdapterInterface, whose operations are the library's ordinals 2 to 65 in the library's
// order. EtIpAdapterPyramid forwards each to its ordinal, passing 8- and 16-bit arguments as
// their low bits, and returns the result unchanged. Pointer-sized values are uintptr_t.
#include <cstdint>
#include <string>

namespace plat {
// Declared by name only, because the class holds just a pointer to it; users of this header need
// not include the module loader's header.
struct ModuleHandle;
}

// The operations in plain integers. Callers convert pointers and callbacks to numbers themselves,
// so the compiler checks neither the type behind an address nor the signature of a callback. All
// operations are pure virtual: one added here must be implemented by each concrete adapter class,
// or that class can no longer be instantiated.
class EtIpAdapterInterface {
public:
    // Virtual, so that an adapter may be deleted through a pointer to the interface.
    virtual ~EtIpAdapterInterface() = default;

    virtual int32_t StartStack() = 0;                                      // ordinal 2
    virtual int32_t StopStack() = 0;                                       // ordinal 3
    // The address must be that of a free or static member function, in the way
    // EipStack::OnStackEvent is static; a pointer to a non-static member cannot be cast to
    // uintptr_t.
    virtual int32_t SetNotificationCallback(uintptr_t a0) = 0;             // ordinal 4
    virtual int32_t SetStackLogCallback(uintptr_t a0) = 0;                 // ordinal 42
    // The parameters are wider than what EtIpAdapterPyramid passes on, here 8 bits of a0 and 16 of
    // a1. Another implementation receives the values whole, so an argument that is too large can
    // look right there and still reach the library changed.
    virtual int32_t Ordinal36(uint32_t a0, uint32_t a1) = 0;               // ordinal 36
    virtual int32_t Ordinal5() = 0;                                        // ordinal 5
    // Here a0 is an address, while in Ordinal7 and Ordinal8 it is a 32-bit number. On a 64-bit
    // build an address given to those would lose its upper half: 0x7FF612345678 would become
    // 0x12345678.
    virtual int32_t Ordinal6(uintptr_t a0) = 0;                            // ordinal 6
    virtual int32_t Ordinal7(uint32_t a0) = 0;                             // ordinal 7
    virtual int32_t Ordinal8(uint32_t a0) = 0;                             // ordinal 8
    virtual int32_t Ordinal10(uint32_t a0, uintptr_t a1) = 0;              // ordinal 10
    virtual int32_t Ordinal63(uint32_t a0, uintptr_t a1) = 0;              // ordinal 63
    virtual int32_t Ordinal9(uint32_t a0, uintptr_t a1, uint32_t a2) = 0;  // ordinal 9
    // Has the same parameters as Ordinal59, but EtIpAdapterPyramid sends only the low 16 bits of
    // a1 here and all 32 there.
    virtual int32_t Ordinal58(uint32_t a0, uint32_t a1) = 0;               // ordinal 58
    virtual int32_t Ordinal59(uint32_t a0, uint32_t a1) = 0;               // ordinal 59
    // a2 reaches the library as 8 bits, so 255 is the largest value that arrives unchanged; 256
    // becomes 0.
    virtual int32_t Ordinal43(uint32_t a0, uintptr_t a1, uint32_t a2,
                              uintptr_t a3) = 0;  // ordinal 43
    virtual int32_t Ordinal57() = 0;              // ordinal 57
    // The longest parameter list in the interface. The first four are all uint32_t, so two of them
    // swapped by mistake still compile.
    virtual int32_t CreateAssembly(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                   uintptr_t a4) = 0;                      // ordinal 11
    virtual int32_t RemoveAssembly(uint32_t a0) = 0;                       // ordinal 12
    virtual int32_t RemoveAllAssemblies() = 0;                             // ordinal 13
    virtual int32_t Ordinal14(uint32_t a0, uint32_t a1, uint32_t a2) = 0;  // ordinal 14
    virtual int32_t Ordinal15(uint32_t a0) = 0;                            // ordinal 15
    virtual int32_t GetAssemblyList(uintptr_t a0) = 0;                     // ordinal 16
    virtual int32_t Ordinal17(uint32_t a0, uintptr_t a1) = 0;              // ordinal 17
    virtual int32_t Ordinal18(uint32_t a0, uint32_t a1, uintptr_t a2,
                              uint32_t a3) = 0;  // ordinal 18
    virtual int32_t Ordinal19(uint32_t a0, uint32_t a1, uintptr_t a2,
                              uint32_t a3) = 0;                                   // ordinal 19
    // Shares its parameter types with SetAssemblyData, so the compiler cannot notice when one is
    // called in place of the other.
    virtual int32_t GetAssemblyData(uint32_t a0, uintptr_t a1, uint32_t a2) = 0;  // ordinal 20
    virtual int32_t SetAssemblyData(uint32_t a0, uintptr_t a1, uint32_t a2) = 0;  // ordinal 21
    virtual int32_t Ordinal22(uintptr_t a0, uint32_t a1, uint32_t a2) = 0;        // ordinal 22
    virtual int32_t Ordinal23(uintptr_t a0, uint32_t a1, uint32_t a2) = 0;        // ordinal 23
    virtual int32_t Ordinal65(uint32_t a0) = 0;                                   // ordinal 65
    virtual int32_t Ordinal44() = 0;                                              // ordinal 44
    virtual int32_t Ordinal45() = 0;                                              // ordinal 45
    virtual int32_t Ordinal24(uintptr_t a0) = 0;                                  // ordinal 24
    virtual int32_t Ordinal25(uintptr_t a0) = 0;                                  // ordinal 25
    virtual int32_t Ordinal26(uint32_t a0, uintptr_t a1) = 0;                     // ordinal 26
    // The parameters alternate between address and number. A number put in an address's place is
    // widened silently, so check the order at each call.
    virtual int32_t RegisterObject(uintptr_t a0, uint32_t a1, uintptr_t a2,
                                   uint32_t a3) = 0;                         // ordinal 27
    virtual int32_t Ordinal64(uintptr_t a0, uint32_t a1) = 0;                // ordinal 64
    virtual int32_t GetClientRequest(uint32_t a0, uintptr_t a1) = 0;         // ordinal 28
    virtual int32_t Ordinal46(uint32_t a0, uintptr_t a1) = 0;                // ordinal 46
    virtual int32_t Ordinal47(uint32_t a0, uintptr_t a1) = 0;                // ordinal 47
    virtual int32_t SendClientResponse(uint32_t a0, uintptr_t a1) = 0;       // ordinal 29
    virtual int32_t Ordinal48(uint32_t a0, uintptr_t a1) = 0;                // ordinal 48
    // Again a pair with equal signatures: reading and writing the identity record differ only in
    // the method called.
    virtual int32_t GetIdentityRecord(uint32_t a0, uintptr_t a1) = 0;        // ordinal 30
    virtual int32_t SetIdentityRecord(uint32_t a0, uintptr_t a1) = 0;        // ordinal 31
    virtual int32_t Ordinal49(uint32_t a0, uint32_t a1) = 0;                 // ordinal 49
    virtual int32_t Ordinal50(uint32_t a0) = 0;                              // ordinal 50
    // The address comes first and the number second, the reverse of GetIdentityRecord and
    // SetIdentityRecord.
    virtual int32_t GetHostIpAddresses(uintptr_t a0, uint32_t a1) = 0;       // ordinal 32
    virtual int32_t ClaimHostIp(uint32_t a0, uint32_t a1) = 0;               // ordinal 33
    virtual int32_t Ordinal34(uintptr_t a0, uint32_t a1) = 0;                // ordinal 34
    virtual int32_t Ordinal35() = 0;                                         // ordinal 35
    virtual int32_t ReleaseHostIp(uint32_t a0) = 0;                          // ordinal 60
    virtual int32_t Ordinal61() = 0;                                         // ordinal 61
    virtual int32_t Ordinal37() = 0;                                         // ordinal 37
    virtual int32_t Ordinal51(uint32_t a0, uint32_t a1) = 0;                 // ordinal 51
    // Both parameters are addresses of the same type, so their order is not checked either.
    virtual int32_t Ordinal38(uintptr_t a0, uintptr_t a1) = 0;               // ordinal 38
    virtual int32_t Ordinal39(uintptr_t a0, uintptr_t a1, uint32_t a2) = 0;  // ordinal 39
    virtual int32_t Ordinal40(uintptr_t a0) = 0;                             // ordinal 40
    virtual int32_t Ordinal41(uint32_t a0) = 0;                              // ordinal 41
    virtual int32_t Ordinal52(uint32_t a0, uint32_t a1) = 0;                 // ordinal 52
    virtual int32_t Ordinal53(uint32_t a0, uintptr_t a1) = 0;                // ordinal 53
    virtual int32_t Ordinal54(uint32_t a0) = 0;                              // ordinal 54
    virtual int32_t Ordinal55(uint32_t a0, uint32_t a1) = 0;                 // ordinal 55
    virtual int32_t Ordinal56(uintptr_t a0, uint32_t a1) = 0;                // ordinal 56
    virtual int32_t Ordinal62(uintptr_t a0) = 0;                             // ordinal 62
};

// Holds no copies of arguments or results; each method is a single forwarded call. The class has
// no destructor of its own, and copying an object copies only the handle, so both copies use the
// same loaded library.
class EtIpAdapterPyramid : public EtIpAdapterInterface {
public:
    // The result of an operation whose ordinal the library does not have, or of every
    // operation when the library could not be loaded.
    static constexpr int32_t kNotBound = -1;

    // Loads the library by name (once per process; it stays loaded, as the stack thread it
    // starts may outlive any one adapter object). Failures are logged.
    explicit EtIpAdapterPyramid(const std::string& library = "EtIPAdapter.dll");
    // True says only that the module was loaded. A single ordinal may still be absent, which shows
    // when its method returns kNotBound.
    bool IsLoaded() const { return module_ != nullptr; }

    // The library's own settings beside the ordinals: the ports of the next claim (0 picks
    // one) and the ports claimed.
    void SetPorts(uint16_t encapsulation, uint16_t io);
    void GetPorts(uint16_t& encapsulation, uint16_t& io);

    // The override marks tie this list to the interface: if a signature changes on one side only,
    // the build fails instead of leaving an unrelated method here. Adding an operation takes a
    // pure virtual above, a declaration here and a forwarder with its ordinal in the .cpp.
    int32_t StartStack() override;
    int32_t StopStack() override;
    int32_t SetNotificationCallback(uintptr_t a0) override;
    int32_t SetStackLogCallback(uintptr_t a0) override;
    int32_t Ordinal36(uint32_t a0, uint32_t a1) override;
    int32_t Ordinal5() override;
    int32_t Ordinal6(uintptr_t a0) override;
    int32_t Ordinal7(uint32_t a0) override;
    int32_t Ordinal8(uint32_t a0) override;
    int32_t Ordinal10(uint32_t a0, uintptr_t a1) override;
    int32_t Ordinal63(uint32_t a0, uintptr_t a1) override;
    int32_t Ordinal9(uint32_t a0, uintptr_t a1, uint32_t a2) override;
    int32_t Ordinal58(uint32_t a0, uint32_t a1) override;
    int32_t Ordinal59(uint32_t a0, uint32_t a1) override;
    int32_t Ordinal43(uint32_t a0, uintptr_t a1, uint32_t a2, uintptr_t a3) override;
    int32_t Ordinal57() override;
    int32_t CreateAssembly(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                           uintptr_t a4) override;
    int32_t RemoveAssembly(uint32_t a0) override;
    int32_t RemoveAllAssemblies() override;
    int32_t Ordinal14(uint32_t a0, uint32_t a1, uint32_t a2) override;
    int32_t Ordinal15(uint32_t a0) override;
    int32_t GetAssemblyList(uintptr_t a0) override;
    int32_t Ordinal17(uint32_t a0, uintptr_t a1) override;
    int32_t Ordinal18(uint32_t a0, uint32_t a1, uintptr_t a2, uint32_t a3) override;
    int32_t Ordinal19(uint32_t a0, uint32_t a1, uintptr_t a2, uint32_t a3) override;
    int32_t GetAssemblyData(uint32_t a0, uintptr_t a1, uint32_t a2) override;
    int32_t SetAssemblyData(uint32_t a0, uintptr_t a1, uint32_t a2) override;
    int32_t Ordinal22(uintptr_t a0, uint32_t a1, uint32_t a2) override;
    int32_t Ordinal23(uintptr_t a0, uint32_t a1, uint32_t a2) override;
    int32_t Ordinal65(uint32_t a0) override;
    int32_t Ordinal44() override;
    int32_t Ordinal45() override;
    int32_t Ordinal24(uintptr_t a0) override;
    int32_t Ordinal25(uintptr_t a0) override;
    int32_t Ordinal26(uint32_t a0, uintptr_t a1) override;
    int32_t RegisterObject(uintptr_t a0, uint32_t a1, uintptr_t a2, uint32_t a3) override;
    int32_t Ordinal64(uintptr_t a0, uint32_t a1) override;
    int32_t GetClientRequest(uint32_t a0, uintptr_t a1) override;
    int32_t Ordinal46(uint32_t a0, uintptr_t a1) override;
    int32_t Ordinal47(uint32_t a0, uintptr_t a1) override;
    int32_t SendClientResponse(uint32_t a0, uintptr_t a1) override;
    int32_t Ordinal48(uint32_t a0, uintptr_t a1) override;
    int32_t GetIdentityRecord(uint32_t a0, uintptr_t a1) override;
    int32_t SetIdentityRecord(uint32_t a0, uintptr_t a1) override;
    int32_t Ordinal49(uint32_t a0, uint32_t a1) override;
    int32_t Ordinal50(uint32_t a0) override;
    int32_t GetHostIpAddresses(uintptr_t a0, uint32_t a1) override;
    int32_t ClaimHostIp(uint32_t a0, uint32_t a1) override;
    int32_t Ordinal34(uintptr_t a0, uint32_t a1) override;
    int32_t Ordinal35() override;
    int32_t ReleaseHostIp(uint32_t a0) override;
    int32_t Ordinal61() override;
    int32_t Ordinal37() override;
    int32_t Ordinal51(uint32_t a0, uint32_t a1) override;
    int32_t Ordinal38(uintptr_t a0, uintptr_t a1) override;
    int32_t Ordinal39(uintptr_t a0, uintptr_t a1, uint32_t a2) override;
    int32_t Ordinal40(uintptr_t a0) override;
    int32_t Ordinal41(uint32_t a0) override;
    int32_t Ordinal52(uint32_t a0, uint32_t a1) override;
    int32_t Ordinal53(uint32_t a0, uintptr_t a1) override;
    int32_t Ordinal54(uint32_t a0) override;
    int32_t Ordinal55(uint32_t a0, uint32_t a1) override;
    int32_t Ordinal56(uintptr_t a0, uint32_t a1) override;
    int32_t Ordinal62(uintptr_t a0) override;

private:
    // The body is in the .cpp, where the forwarders use it. A forwarder written inline in this
    // header would leave other source files without a definition to instantiate.
    template <class R, class... Args>
    R Call(uint32_t ordinal, Args... args);
    // Null until a load succeeds, and tested before each lookup. Nothing in this class unloads it,
    // so destroying an adapter leaves the handle valid for the others.
    plat::ModuleHandle* module_ = nullptr;
};
