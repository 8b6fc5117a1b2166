// A stand-in adapter library for the forwarding test: every ordinal records its arguments
// and returns 1000 plus its ordinal.
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "platform/module/Module.h"

namespace {

// Guards the two values below, which belong together: a reader must not see the ordinal of one
// call with the arguments of another.
std::mutex mu;
// 0 means no call yet. No fake records 0, because slots 0 and 1 of the table are empty.
uint32_t lastOrdinal = 0;
// Replaced as a whole by each call, so its size is the argument count of the latest one.
std::vector<uint64_t> lastArgs;

// Every fake ends here. The values are copied out of the initializer list, which dies with the
// call. The result differs for each ordinal, so a call that lands in the wrong slot shows twice:
// in the return value and in the record. Ordinal 21, for instance, returns 1021.
int32_t Record(uint32_t ordinal, std::initializer_list<uint64_t> args) {
    std::lock_guard<std::mutex> lock(mu);
    lastOrdinal = ordinal;
    lastArgs.assign(args);
    return static_cast<int32_t>(1000 + ordinal);
}

// Without arguments the record holds an empty list, which also wipes whatever the previous call
// left.
int32_t Fake2() { return Record(2, {}); }
int32_t Fake3() { return Record(3, {}); }
// Pointers travel as integers and are recorded as such. None of the fakes looks behind them, so a
// test may pass any number.
int32_t Fake4(uintptr_t a0) { return Record(4, {static_cast<uint64_t>(a0)}); }
int32_t Fake42(uintptr_t a0) { return Record(42, {static_cast<uint64_t>(a0)}); }
// The narrow parameter types matter: they must match the types the adapter calls with. The table
// drops the signatures, so the compiler does not notice a mismatch. The casts widen with zeros,
// and 0x1FF passed as 8 bits is recorded as 0xFF.
int32_t Fake36(uint8_t a0, uint16_t a1) {
    return Record(36, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
int32_t Fake5() { return Record(5, {}); }
int32_t Fake6(uintptr_t a0) { return Record(6, {static_cast<uint64_t>(a0)}); }
int32_t Fake7(uint32_t a0) { return Record(7, {static_cast<uint64_t>(a0)}); }
int32_t Fake8(uint32_t a0) { return Record(8, {static_cast<uint64_t>(a0)}); }
// Functions that share a signature stand near each other, not in numeric order. The number in the
// name, the one given to Record and the slot in the table must agree.
int32_t Fake10(uint32_t a0, uintptr_t a1) {
    return Record(10, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
int32_t Fake63(uint32_t a0, uintptr_t a1) {
    return Record(63, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
// The pointer stands between two 32-bit values, so a mix-up with its neighbours would usually
// change the recorded numbers.
int32_t Fake9(uint32_t a0, uintptr_t a1, uint32_t a2) {
    return Record(
            9, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1), static_cast<uint64_t>(a2)});
}
// The second argument is 16 bits wide and recorded after narrowing, so 0x10000 would show as 0.
int32_t Fake58(uint32_t a0, uint16_t a1) {
    return Record(58, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
int32_t Fake59(uint32_t a0, uint32_t a1) {
    return Record(59, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
// Only the third argument is 8 bits wide. The test passes 0x301 there and finds 0x01, with the
// pointer before it whole.
int32_t Fake43(uint32_t a0, uintptr_t a1, uint8_t a2, uintptr_t a3) {
    return Record(43, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1),
                       static_cast<uint64_t>(a2), static_cast<uint64_t>(a3)});
}
int32_t Fake57() { return Record(57, {}); }
// The longest argument list of all fakes, five values, well within the eight that
// FakeAdapterLastCall can hand out. A sixth to eighth would still fit; beyond that the reader's
// array would have to grow too.
int32_t Fake11(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uintptr_t a4) {
    return Record(11,
                  {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1), static_cast<uint64_t>(a2),
                   static_cast<uint64_t>(a3), static_cast<uint64_t>(a4)});
}
int32_t Fake12(uint32_t a0) { return Record(12, {static_cast<uint64_t>(a0)}); }
int32_t Fake13() { return Record(13, {}); }
// Three values of one type: a swapped order compiles and shows only if the caller passes different
// numbers.
int32_t Fake14(uint32_t a0, uint32_t a1, uint32_t a2) {
    return Record(
            14, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1), static_cast<uint64_t>(a2)});
}
int32_t Fake15(uint32_t a0) { return Record(15, {static_cast<uint64_t>(a0)}); }
int32_t Fake16(uintptr_t a0) { return Record(16, {static_cast<uint64_t>(a0)}); }
int32_t Fake17(uint32_t a0, uintptr_t a1) {
    return Record(17, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
// Same signature as Fake19 below, so a mix-up of the two compiles. Only the recorded ordinal and
// the result, 1018 against 1019, tell them apart.
int32_t Fake18(uint32_t a0, uint32_t a1, uintptr_t a2, uint32_t a3) {
    return Record(18, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1),
                       static_cast<uint64_t>(a2), static_cast<uint64_t>(a3)});
}
int32_t Fake19(uint32_t a0, uint32_t a1, uintptr_t a2, uint32_t a3) {
    return Record(19, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1),
                       static_cast<uint64_t>(a2), static_cast<uint64_t>(a3)});
}
int32_t Fake20(uint32_t a0, uintptr_t a1, uint32_t a2) {
    return Record(
            20, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1), static_cast<uint64_t>(a2)});
}
// The test sends instance 111, a pointer and size 3, and expects them in this order.
int32_t Fake21(uint32_t a0, uintptr_t a1, uint32_t a2) {
    return Record(
            21, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1), static_cast<uint64_t>(a2)});
}
// Here the pointer comes first, unlike in the three-argument fakes above that start with a 32-bit
// value.
int32_t Fake22(uintptr_t a0, uint32_t a1, uint32_t a2) {
    return Record(
            22, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1), static_cast<uint64_t>(a2)});
}
int32_t Fake23(uintptr_t a0, uint32_t a1, uint32_t a2) {
    return Record(
            23, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1), static_cast<uint64_t>(a2)});
}
// The highest ordinal, and so the last slot of the table. An unsigned 32-bit argument widens with
// zeros: 0xFFFFFFFF stays 0xFFFFFFFF and does not become a 64-bit -1.
int32_t Fake65(uint32_t a0) { return Record(65, {static_cast<uint64_t>(a0)}); }
int32_t Fake44() { return Record(44, {}); }
int32_t Fake45() { return Record(45, {}); }
int32_t Fake24(uintptr_t a0) { return Record(24, {static_cast<uint64_t>(a0)}); }
int32_t Fake25(uintptr_t a0) { return Record(25, {static_cast<uint64_t>(a0)}); }
int32_t Fake26(uint32_t a0, uintptr_t a1) {
    return Record(26, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
// Two pointers, each followed by a 32-bit value. The test passes p with 1 and p + 8 with 5, so a
// swapped pair would be seen.
int32_t Fake27(uintptr_t a0, uint32_t a1, uintptr_t a2, uint32_t a3) {
    return Record(27, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1),
                       static_cast<uint64_t>(a2), static_cast<uint64_t>(a3)});
}
int32_t Fake64(uintptr_t a0, uint32_t a1) {
    return Record(64, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
// This and the following fakes up to ordinal 31 take the same pair, a 32-bit value and a pointer.
// For them the ordinal is the only difference.
int32_t Fake28(uint32_t a0, uintptr_t a1) {
    return Record(28, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
int32_t Fake46(uint32_t a0, uintptr_t a1) {
    return Record(46, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
int32_t Fake47(uint32_t a0, uintptr_t a1) {
    return Record(47, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
int32_t Fake29(uint32_t a0, uintptr_t a1) {
    return Record(29, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
int32_t Fake48(uint32_t a0, uintptr_t a1) {
    return Record(48, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
int32_t Fake30(uint32_t a0, uintptr_t a1) {
    return Record(30, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
int32_t Fake31(uint32_t a0, uintptr_t a1) {
    return Record(31, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
// A 16-bit second argument, in contrast to the pointer in the group above; calling it with that
// other signature would lose the upper bits.
int32_t Fake49(uint32_t a0, uint16_t a1) {
    return Record(49, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
int32_t Fake50(uint32_t a0) { return Record(50, {static_cast<uint64_t>(a0)}); }
int32_t Fake32(uintptr_t a0, uint32_t a1) {
    return Record(32, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
// The second argument is the 16-bit one of ClaimHostIp. The test passes 0x10000 and expects 0,
// which shows that the value is cut and not rejected.
int32_t Fake33(uint32_t a0, uint16_t a1) {
    return Record(33, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
int32_t Fake34(uintptr_t a0, uint32_t a1) {
    return Record(34, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
int32_t Fake35() { return Record(35, {}); }
// Takes the address alone; the test releases the same 0x0100007F it passes to ordinal 33.
int32_t Fake60(uint32_t a0) { return Record(60, {static_cast<uint64_t>(a0)}); }
int32_t Fake61() { return Record(61, {}); }
int32_t Fake37() { return Record(37, {}); }
int32_t Fake51(uint32_t a0, uint32_t a1) {
    return Record(51, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
// Both arguments are pointers, so nothing but their values reveals an exchange.
int32_t Fake38(uintptr_t a0, uintptr_t a1) {
    return Record(38, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
int32_t Fake39(uintptr_t a0, uintptr_t a1, uint32_t a2) {
    return Record(
            39, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1), static_cast<uint64_t>(a2)});
}
int32_t Fake40(uintptr_t a0) { return Record(40, {static_cast<uint64_t>(a0)}); }
int32_t Fake41(uint32_t a0) { return Record(41, {static_cast<uint64_t>(a0)}); }
// Narrow second argument again, the same shape as ordinals 33, 49, 55 and 58.
int32_t Fake52(uint32_t a0, uint16_t a1) {
    return Record(52, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
int32_t Fake53(uint32_t a0, uintptr_t a1) {
    return Record(53, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
int32_t Fake54(uint32_t a0) { return Record(54, {static_cast<uint64_t>(a0)}); }
int32_t Fake55(uint32_t a0, uint16_t a1) {
    return Record(55, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
// The reverse order of the pairs above: the pointer first, then the 32-bit value.
int32_t Fake56(uintptr_t a0, uint32_t a1) {
    return Record(56, {static_cast<uint64_t>(a0), static_cast<uint64_t>(a1)});
}
int32_t Fake62(uintptr_t a0) { return Record(62, {static_cast<uint64_t>(a0)}); }

// The index is the ordinal, hence 66 entries for 0 to 65, with 0 and 1 unused. The slots are
// filled by position, and the numbers in the comments are not checked by the compiler: leaving out
// a line would shift all later ordinals by one and put a null at the end. The casts erase the
// signatures, so the caller must cast back to the exact type before calling.
const plat::FARPROC kFakeOrdinals[66] = {
        /* 0 */ nullptr,
        /* 1 */ nullptr,
        /* 2 */ reinterpret_cast<plat::FARPROC>(&Fake2),
        /* 3 */ reinterpret_cast<plat::FARPROC>(&Fake3),
        /* 4 */ reinterpret_cast<plat::FARPROC>(&Fake4),
        /* 5 */ reinterpret_cast<plat::FARPROC>(&Fake5),
        /* 6 */ reinterpret_cast<plat::FARPROC>(&Fake6),
        /* 7 */ reinterpret_cast<plat::FARPROC>(&Fake7),
        /* 8 */ reinterpret_cast<plat::FARPROC>(&Fake8),
        /* 9 */ reinterpret_cast<plat::FARPROC>(&Fake9),
        /* 10 */ reinterpret_cast<plat::FARPROC>(&Fake10),
        /* 11 */ reinterpret_cast<plat::FARPROC>(&Fake11),
        /* 12 */ reinterpret_cast<plat::FARPROC>(&Fake12),
        /* 13 */ reinterpret_cast<plat::FARPROC>(&Fake13),
        /* 14 */ reinterpret_cast<plat::FARPROC>(&Fake14),
        /* 15 */ reinterpret_cast<plat::FARPROC>(&Fake15),
        /* 16 */ reinterpret_cast<plat::FARPROC>(&Fake16),
        /* 17 */ reinterpret_cast<plat::FARPROC>(&Fake17),
        /* 18 */ reinterpret_cast<plat::FARPROC>(&Fake18),
        /* 19 */ reinterpret_cast<plat::FARPROC>(&Fake19),
        /* 20 */ reinterpret_cast<plat::FARPROC>(&Fake20),
        /* 21 */ reinterpret_cast<plat::FARPROC>(&Fake21),
        /* 22 */ reinterpret_cast<plat::FARPROC>(&Fake22),
        /* 23 */ reinterpret_cast<plat::FARPROC>(&Fake23),
        /* 24 */ reinterpret_cast<plat::FARPROC>(&Fake24),
        /* 25 */ reinterpret_cast<plat::FARPROC>(&Fake25),
        /* 26 */ reinterpret_cast<plat::FARPROC>(&Fake26),
        /* 27 */ reinterpret_cast<plat::FARPROC>(&Fake27),
        /* 28 */ reinterpret_cast<plat::FARPROC>(&Fake28),
        /* 29 */ reinterpret_cast<plat::FARPROC>(&Fake29),
        /* 30 */ reinterpret_cast<plat::FARPROC>(&Fake30),
        /* 31 */ reinterpret_cast<plat::FARPROC>(&Fake31),
        /* 32 */ reinterpret_cast<plat::FARPROC>(&Fake32),
        /* 33 */ reinterpret_cast<plat::FARPROC>(&Fake33),
        /* 34 */ reinterpret_cast<plat::FARPROC>(&Fake34),
        /* 35 */ reinterpret_cast<plat::FARPROC>(&Fake35),
        /* 36 */ reinterpret_cast<plat::FARPROC>(&Fake36),
        /* 37 */ reinterpret_cast<plat::FARPROC>(&Fake37),
        /* 38 */ reinterpret_cast<plat::FARPROC>(&Fake38),
        /* 39 */ reinterpret_cast<plat::FARPROC>(&Fake39),
        /* 40 */ reinterpret_cast<plat::FARPROC>(&Fake40),
        /* 41 */ reinterpret_cast<plat::FARPROC>(&Fake41),
        /* 42 */ reinterpret_cast<plat::FARPROC>(&Fake42),
        /* 43 */ reinterpret_cast<plat::FARPROC>(&Fake43),
        /* 44 */ reinterpret_cast<plat::FARPROC>(&Fake44),
        /* 45 */ reinterpret_cast<plat::FARPROC>(&Fake45),
        /* 46 */ reinterpret_cast<plat::FARPROC>(&Fake46),
        /* 47 */ reinterpret_cast<plat::FARPROC>(&Fake47),
        /* 48 */ reinterpret_cast<plat::FARPROC>(&Fake48),
        /* 49 */ reinterpret_cast<plat::FARPROC>(&Fake49),
        /* 50 */ reinterpret_cast<plat::FARPROC>(&Fake50),
        /* 51 */ reinterpret_cast<plat::FARPROC>(&Fake51),
        /* 52 */ reinterpret_cast<plat::FARPROC>(&Fake52),
        /* 53 */ reinterpret_cast<plat::FARPROC>(&Fake53),
        /* 54 */ reinterpret_cast<plat::FARPROC>(&Fake54),
        /* 55 */ reinterpret_cast<plat::FARPROC>(&Fake55),
        /* 56 */ reinterpret_cast<plat::FARPROC>(&Fake56),
        /* 57 */ reinterpret_cast<plat::FARPROC>(&Fake57),
        /* 58 */ reinterpret_cast<plat::FARPROC>(&Fake58),
        /* 59 */ reinterpret_cast<plat::FARPROC>(&Fake59),
        /* 60 */ reinterpret_cast<plat::FARPROC>(&Fake60),
        /* 61 */ reinterpret_cast<plat::FARPROC>(&Fake61),
        /* 62 */ reinterpret_cast<plat::FARPROC>(&Fake62),
        /* 63 */ reinterpret_cast<plat::FARPROC>(&Fake63),
        /* 64 */ reinterpret_cast<plat::FARPROC>(&Fake64),
        /* 65 */ reinterpret_cast<plat::FARPROC>(&Fake65)};

}  // namespace

// Makes the table available to lookups by ordinal. FakeAdapterLastCall is not in it and is found
// by its name instead.
PLAT_EXPORT_ORDINAL_TABLE(kFakeOrdinals)

// The last call: its ordinal, and up to eight arguments widened to 64 bits; returns the count.
extern "C" __attribute__((visibility("default"))) int FakeAdapterLastCall(uint32_t* ordinal,
                                                                          uint64_t* args) {
    // The same lock as in Record, held over all reads so that ordinal, arguments and count come
    // from one call.
    std::lock_guard<std::mutex> lock(mu);
    *ordinal = lastOrdinal;
    // Writes at most eight values and leaves the other slots of the caller's array as they were.
    for (size_t i = 0; i < lastArgs.size() && i < 8; ++i) args[i] = lastArgs[i];
    // The full number of arguments, not the number copied. A caller with eight slots relies on no
    // fake taking more; five is the most here.
    return static_cast<int>(lastArgs.size());
}
