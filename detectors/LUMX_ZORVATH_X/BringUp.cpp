// Bring-up, pixel-configuration load, stop and shut-down of the detector.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "detectors/LUMX_ZORVATH_X/Library.h"

namespace zorvath {

namespace {

// Brings the detector from a network address to a ready state, loads its pixel configuration, and
// stops or disconnects it again. LUMX_Connect runs the whole sequence: open, count boards, reset,
// set up links, align, load, then switch on high voltage and idle timing. The small helpers Rd, Wr
// and Cmd take a lock around each access, and two polling functions wait for the detector between
// steps. Facts learned at connect stay in K(), where the timing and sensor code reads them.
// LUMX_DePrepare and LUMX_Abort repeat parts of the same reset sequence.
constexpr uint32_t kBoardCount = 0x50000F8C;
constexpr uint32_t kHostConfig = 0x50000FC4;
// Reads 1 while the detector is busy; WaitWhileBusy takes any other value as idle.
constexpr uint32_t kBusy = 0x50000F6C;
// WaitForCommandDone reads 1 as still running, and hands 8 back as a result of its own.
constexpr uint32_t kCommandState = 0x50000F24;
constexpr uint32_t kAlignState = 0x50000F68;
constexpr uint32_t kFirmware = 0x50000F84;
constexpr uint32_t kCounter = 0x5000104C;
constexpr uint32_t kReadOut = 0x50001064;

// Keeps a register read at connect: not implemented counts as 0, a failed read as -1.
int KeepValue(DetectorConnection* c, uint8_t board, uint32_t address) {
    uint32_t v = 0;
    if (Rd(c, board, address, &v) != 1) return -1;
    return v == kNotImplemented ? 0 : static_cast<int>(v);
}

// The host reconfigures while 0x50000FC4 is 1.
void HostConfiguring(DetectorConnection* c, uint32_t on) {
    if (Wr(c, kAllBoards, kHostConfig, on) == 1) WaitWhileBusy(c, 200);
}

// Trains one board link: 4 then `second` to register 145, until register 146 reads `target`.
int TrainLink(DetectorConnection* c, int board, uint32_t second, uint32_t target) {
    const auto b = static_cast<uint8_t>(board);
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const bool slow = attempt > 10;
        if (const int r = Wr(c, b, 145, 4); r != 1) return r;
        Pause(slow ? 200 : 3);
        if (const int r = Wr(c, b, 145, second); r != 1) return r;
        Pause(slow ? 500 : 8);
        uint32_t v = 0;
        if (const int r = Rd(c, b, 146, &v); r != 1) return r;
        // Firmware without register 146 cannot report a result, so the link counts as trained.
        if (v == kNotImplemented || v == target) return 1;
        if (attempt == 100) {
            SetLastErrorF(200, "%d section trans failed with value %d", board, static_cast<int>(v));
            return LUMX_LINK_DOWN;
        }
    }
    return LUMX_LINK_DOWN;
}

// Closes K().current rather than the caller's handle, so K().current must already hold the
// connection being given up. Both pointers are cleared, leaving the caller with no handle to a
// closed connection.
void Release(void** handle, int code, int* result) {
    CloseConnection(K().current);
    K().current = nullptr;
    if (handle) *handle = nullptr;
    *result = code;
}

}  // namespace

// One instance for the whole process, created on first use. It describes the detector of the
// latest LUMX_Connect, and access to its fields is not locked here.
Kept& K() {
    static Kept kept;
    return kept;
}

bool TwoSensorType(int type) { return type == 2 || type == 7 || type == 8 || type == 9; }
bool FourSensorType(int type) { return type == 3 || type == 4 || type == 5; }

// Reads and writes have separate locks, each held for one access only, so a sequence of calls can
// interleave with another thread. The caller must not hold ReadLock() already, because a
// std::mutex cannot be locked twice by one thread.
int Rd(DetectorConnection* c, uint8_t board, uint32_t address, uint32_t* value, bool dump) {
    std::lock_guard<std::mutex> lock(ReadLock());
    return ReadBoardRegister(c, board, address, value, dump);
}

int Wr(DetectorConnection* c, uint8_t board, uint32_t address, uint32_t value, int mode) {
    std::lock_guard<std::mutex> lock(WriteLock());
    return WriteBoardRegister(c, mode, board, address, value);
}

// The caller chooses the lock, which is held for the whole command. The data word is passed by
// address from this call's own copy.
int Cmd(DetectorConnection* c, uint8_t id, uint32_t address, uint32_t data, int mode,
        std::mutex& outer) {
    std::lock_guard<std::mutex> lock(outer);
    return SendGeneralCommand(c, mode, id, id, address, &data);
}

void Pause(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int ResetTriggerEngine(DetectorConnection* c) {
    if (!c) return LUMX_NO_CONNECTION;
    if (const int r = Wr(c, 1, 128, 1); r != 1) return r;
    return Wr(c, 1, 129, 0);
}

// Holds bit 31 of register 2 for 5 ms, then releases it and clears registers 5 and 6. Register 144
// is left at 0, and SetUpTransceivers sets it to 1 again, which is why connect and LUMX_DePrepare
// call that afterwards.
int FPGADatapathMasterReset(DetectorConnection* c) {
    if (!c) return LUMX_NO_CONNECTION;
    if (const int r = Wr(c, kAllBoards, 2, 0x80000000); r != 1) return r;
    if (const int r = Wr(c, kAllBoards, 144, 0); r != 1) return r;
    Pause(5);
    for (const uint32_t reg : {2u, 5u, 6u})
        if (const int r = Wr(c, kAllBoards, reg, 0); r != 1) return r;
    return 1;
}

void PulseControllerResets(DetectorConnection* c) {
    for (const uint32_t reg : {0x40000000u, 0x40001000u}) {
        Wr(c, 1, reg, 0x80000000);
        Pause(5);
        Wr(c, 1, reg, 0);
    }
}

// Writes 4, 8 and 0 to register 1, with 10 ms after each of the first two. Board 1 goes first and
// alone.
int AsicMasterReset(DetectorConnection* c, int boards) {
    if (!c) return LUMX_NO_CONNECTION;
    for (const uint32_t v : {4u, 8u, 0u}) {
        if (const int r = Wr(c, 1, 1, v); r != 1) return r;
        if (v) Pause(10);
    }
    if (boards <= 1) return 1;
    // The other boards go in three groups, every third board together, so a group shares its
    // pauses. With 7 boards the groups are 2 and 5, 3 and 6, 4 and 7.
    for (int i = 2; i <= 4; ++i)
        for (const uint32_t v : {4u, 8u, 0u}) {
            for (int k = 0; k < boards / 3; ++k)
                if (const int r = Wr(c, static_cast<uint8_t>(i + 3 * k), 1, v); r != 1) return r;
            if (v) Pause(10);
        }
    return 1;
}

int SetUpTransceivers(DetectorConnection* c, int boards) {
    if (!c) return LUMX_NO_CONNECTION;
    uint32_t model = 0;
    if (const int r = Rd(c, 1, 8, &model); r != 1) return r;
    const int type = K().detectorType;
    // These types and models skip link training and just get register 144 set at the end.
    const bool linkless = type == 3 || type == 4 || type == 9 || model == 4 || model == 9;
    if (!linkless) {
        // Counts the sensors on the boards other than one: 4 boards with 2 sensors give 6.
        const uint32_t links = static_cast<uint32_t>((boards - 1) * K().sensorsPerBoard);
        if (const int r = Wr(c, kAllBoards, 144, 0); r != 1) return r;
        if (const int r = Wr(c, kAllBoards, 147, links); r != 1) return r;
        if (const int r = Wr(c, kAllBoards, 148, type == 5 ? 73 : 160); r != 1) return r;
        if (model != 2) {
            // The highest board is trained first with its own values, 2 and 2; the rest follow
            // downwards to board 1 with 3 and 3. The first link that fails stops the set-up before
            // register 144 is set.
            if (const int r = TrainLink(c, boards, 2, 2); r != 1) return r;
            for (int b = boards - 1; b >= 1; --b)
                if (const int r = TrainLink(c, b, 3, 3); r != 1) return r;
        }
    }
    return Wr(c, kAllBoards, 144, 1);
}

// Command 9 starts the load and command 6 follows once the detector is idle or the wait has run
// out. The wait grows with the boards: 5 boards allow 1000 ms.
int LoadLowPowerCCR(DetectorConnection* c, int boards) {
    if (!c) return LUMX_NO_CONNECTION;
    if (const int r = Cmd(c, 9, 0, 0); r != 1) return r;
    WaitWhileBusy(c, std::max(boards * 200, 20));
    if (const int r = Cmd(c, 6, 0, 0); r != 1) return r;
    return Wr(c, 1, 0x50000F90, 0, 2);
}

// Also drops the extra time that ComputeAcquisitionTime subtracts. The registers are four apart,
// 1025 and 1029 for two sensors. The result is that of the last write, or LUMX_FAILED while no
// sensor count is known.
int ClearSensorRegisters(DetectorConnection* c) {
    K().extraAcquisitionUs = 0;
    int r = LUMX_FAILED;
    for (int s = 0; s < K().sensorsPerBoard; ++s)
        r = Wr(c, kAllBoards, static_cast<uint32_t>(1025 + 4 * s), 0);
    return r;
}

// Other than two-sensor types are reset unconditionally. For two-sensor types, register 242
// decides whether nothing, board 1 or all boards are reset.
void ResetDatapathOnStatus(DetectorConnection* c, int boards) {
    auto pulse = [&](uint8_t board) {
        Wr(c, board, 2, 0x80000000);
        Wr(c, board, 2, 0);
    };
    if (!TwoSensorType(K().detectorType)) {
        pulse(kAllBoards);
        return;
    }
    auto within = [&](uint8_t board, uint32_t limit) {
        uint32_t v = 0;
        // A good status has an empty upper half and a lower half up to the limit: 0x000000E9 (233)
        // passes for board 1, 0x00010005 does not. A failed read counts as bad and leads to a
        // reset.
        return Rd(c, board, 242, &v) == 1 && (v >> 16) == 0 && (v & 0xFFFF) <= limit;
    };
    if (within(1, 233)) return;
    const bool second = boards >= 2 && within(2, 172);
    pulse(second ? 1 : kAllBoards);
}

// Returns bits 24 to 31, so 0x12345678 gives 18. If board 1 does not implement the register, the
// last board is asked; -1 means no value was obtained.
int ReadTopByte(DetectorConnection* c, uint32_t address) {
    uint32_t v = 0;
    if (Rd(c, 1, address, &v) != 1) return -1;
    if (v != kNotImplemented) return static_cast<int>(v >> 24);
    if (Rd(c, static_cast<uint8_t>(K().boards), address, &v) != 1 || v == kNotImplemented)
        return -1;
    return static_cast<int>(v >> 24);
}

// Returns 1 when idle, 0 when the time ran out and -1 after more than 500 failed reads in a row.
// The time becomes polls 5 ms apart: 200 gives 40 polls, the first without a pause. Below 5 ms
// there is no poll and the result is 0.
int WaitWhileBusy(DetectorConnection* c, int ms) {
    int failures = 0;
    for (int poll = 0; poll < ms / 5; ++poll) {
        if (poll) Pause(5);
        uint32_t v = 1;
        if (Rd(c, 1, kBusy, &v) != 1) {
            if (++failures > 500) return -1;
            continue;
        }
        failures = 0;
        if (v != 1) return 1;
    }
    return 0;
}

// Returns 8 or 1 when the command has ended, 0 on timeout and -1 at the first failed read, with no
// retries as in WaitWhileBusy. The pause comes before each read, so 4 boards with factor 300 allow
// 1201 polls, a little over 6 seconds.
int WaitForCommandDone(DetectorConnection* c, int boards, int factor) {
    const long polls = static_cast<long>(boards) * factor + 1;
    for (long i = 0; i < polls; ++i) {
        Pause(5);
        uint32_t v = 0;
        if (Rd(c, 1, kCommandState, &v) != 1) return -1;
        if (v == 8) return 8;
        if (v != 1) return 1;
    }
    return 0;
}

int AlignOnDetector(DetectorConnection* c) {
    if (const int r = Cmd(c, 5, 0, 0); r != 1) return r;
    for (int reads = 1;; ++reads) {
        Pause(50);
        uint32_t v = 0;
        if (Rd(c, 1, kAlignState, &v) != 1 || v != 1) return 1;
        // Gives up at the 21st read that still shows 1, after about one second.
        if (reads > 20) return LUMX_FAILED;
    }
}

// Type 0 and unknown types share code 4, so there is no error value.
int PcrCode(int imagingType) {
    switch (imagingType) {
    case 1: return 7;
    case 2: return 8;
    case 3: return 14;
    case 4: return 15;
    default: return 4;
    }
}

// Resets the sensors, sends command 18, then starts the load with command 17 and polls until it
// ends. The time allowed is derived from values read from the detector.
int LoadPixelConfiguration(DetectorConnection* c, int imagingType, int boards) {
    if (const int r = AsicMasterReset(c, boards); r != 1) {
        AppendLastError("Asic master reset failed");
        return r;
    }
    const auto code = static_cast<uint32_t>(PcrCode(imagingType));
    uint32_t firmware = 0;
    // Firmware up to this version gets the load command one extra time before command 18.
    if (Rd(c, 1, kFirmware, &firmware) == 1 && firmware <= 0x04020602) Cmd(c, 17, 0, code);
    Cmd(c, 18, 0, 0);
    WaitWhileBusy(c, 500);
    if (const int r = Cmd(c, 17, 0, code); r != 1) return r;
    uint32_t d[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) Rd(c, 1, 0x50001050 + 4 * static_cast<uint32_t>(i), &d[i]);
    // The result is the poll factor per board. Values 100, 200 and 3 give 60000 / 15 = 4000.
    // Outside 1500 to 100000, which includes a zero from any of the three, a default for the type
    // is used; for two sensors and 4 boards that is 8001 polls, about 40 seconds.
    int e = static_cast<int>(static_cast<uint32_t>(d[0] * d[1] * d[2]) / 15);
    if (e < 1500 || e > 100000) {
        const int type = K().detectorType;
        e = TwoSensorType(type) ? 2000 : FourSensorType(type) ? 8500 : 2500;
    }
    const int done = WaitForCommandDone(c, boards, e);
    // The busy flag is cleared whatever the outcome, after the result has been stored.
    Wr(c, 1, kBusy, 0, 3);
    // A failed poll is no finished load either.
    return done == 0 || done == -1 ? LUMX_PCR_FAILED : 1;
}

}  // namespace zorvath

using namespace zorvath;

namespace {
// "host" or "host:port"; the port is 0 when none was given.
void SplitAddress(const char* address, char (&host)[100], int* port) {
    const char* text = address ? address : "";
    const char* colon = std::strchr(text, ':');
    *port = 0;
    if (colon && colon != text) {
        const size_t n = std::min<size_t>(static_cast<size_t>(colon - text), sizeof host - 1);
        std::memcpy(host, text, n);
        host[n] = 0;
        // -1 .. 65535 (-1 has a meaning of its own); past it the port counts as not given.
        const long long given = std::strtoll(colon + 1, nullptr, 10);
        // A port out of range leaves 0 and keeps the host, so "host:70000" still connects, on the
        // default port. Text that is no number also reads as 0.
        if (given >= -1 && given <= 65535) {
            *port = static_cast<int>(given);
        } else {
            std::fprintf(stderr, "LUMX_Connect: port '%.20s' outside -1 .. 65535, default used\n",
                         colon + 1);
        }
    } else {
        std::snprintf(host, sizeof host, "%s", text);
    }
}
}  // namespace

namespace zorvath {
void SplitDetectorAddress(const char* address, char (&host)[100], int* port) {
    SplitAddress(address, host, port);
}
}  // namespace zorvath

// Returns 1 with *handle set, or an error code with *handle null. The order of steps is part of
// the contract with the detector: resets come before link set-up, links before alignment, and
// alignment before the pixel configuration. Most failures go through Release, which closes the
// connection.
LUMX_API int LUMX_Connect(void** handle, const char* address, const char* localAddress, int,
                          uint8_t pcrImagingType, int detectorType, int loadPcr, int* boardCount,
                          LUMX_IdleSwitching idle, int* capability1, int* capability2,
                          int* capability3, int* capability4) {
    Kept& k = K();
    // Cleared before anything can fail, so an early return leaves no stale handle.
    if (handle) *handle = nullptr;
    // Set before any register access, because link set-up and sensor loops depend on the sensor
    // count.
    if (TwoSensorType(detectorType)) k.sensorsPerBoard = 2;
    else if (FourSensorType(detectorType)) k.sensorsPerBoard = 4;
    else {
        SetLastError("Undefined detector type is given!");
        return LUMX_UNKNOWN_DETECTOR_TYPE;
    }
    k.detectorType = detectorType;
    char host[100] = {};
    int givenPort = 0;
    SplitAddress(address, host, &givenPort);
    // Both 0 and -1 select the default port; -1 also turns off the pixel-configuration load
    // further down.
    const int port = givenPort > 0 ? givenPort : 45001;
    const char* local = localAddress && *localAddress ? localAddress : "0.0.0.0";
    DetectorConnection* c = nullptr;
    int opened = 0;
    {
        std::lock_guard<std::mutex> lock(TransactionLock());
        c = new (std::nothrow) DetectorConnection;
        if (!c) return LUMX_NOT_SET_UP;
        std::snprintf(c->host, sizeof c->host, "%s", host);
        std::snprintf(c->localAddress, sizeof c->localAddress, "0.0.0.0");
        SetLastError("Trying to Connect");
        opened = OpenConnection(c, host, local, port);
    }
    int result = 1;
    if (opened != 1) {
        if (opened == 0) SetLastError("Connection failed");
        else SetLastErrorF(200, "Winsock error %d", opened);
        // Release closes K().current, so the connection that failed to open has to be stored there
        // first.
        k.current = c;
        Release(handle, LUMX_TCP_CONNECT_FAILED, &result);
        return result;
    }
    k.current = c;
    if (handle) *handle = c;

    uint32_t count = 0;
    if (const int r = Rd(c, 1, kBoardCount, &count); r != 1) {
        SetLastError("Configuration or enumeration failed");
        Release(handle, r, &result);
        return result;
    }
    // Boards are addressed by one byte, 255 meaning all of them.
    if (count >= kAllBoards) {
        std::fprintf(stderr, "LUMX_Connect: board count %u from the detector outside 1 .. %u, 1 used\n",
                     count, unsigned(kAllBoards) - 1);
        count = 1;
    }
    // A detector reporting 0 boards is treated as having one, since board numbers start at 1 and
    // the last board is addressed as n.
    const int n = count == 0 ? 1 : static_cast<int>(count);
    k.boards = n;
    if (boardCount) *boardCount = n;

    Cmd(c, 250, 102, 1);
    Pause(1000);
    WaitForCommandDone(c, n, 300);
    WaitWhileBusy(c, 200);
    // Stays set through resets, alignment and loading, and is cleared just before high voltage is
    // switched on.
    HostConfiguring(c, 1);

    uint32_t v = 0;
    if (const int r = Rd(c, 1, 0, &v); r != 1) {
        Release(handle, r, &result);
        return result;
    }
    // Cleared first so that a value from an earlier connection does not survive.
    k.reg247 = 0;
    Rd(c, 1, 247, &k.reg247);
    if (const int r = ResetTriggerEngine(c); r != 1) {
        SetLastError("Failed on ResetTriggerEngine ");
        Release(handle, r, &result);
        return result;
    }
    if (FPGADatapathMasterReset(c) != 1) {
        SetLastError("Failed on FPGADatapathMasterReset ");
        Release(handle, LUMX_DATAPATH_RESET_FAILED, &result);
        return result;
    }
    int acquisition = 0, period = 0;
    // A starting rate of 20 frames per second. The idle set-up near the end replaces it unless
    // that step is skipped.
    SetFrameTiming(c, 0, 0, 20.0, &acquisition, &period);
    // Sends the host's clock as the data word, cut to 32 bits, under CommandLock().
    Cmd(c, 11, 0, static_cast<uint32_t>(std::time(nullptr)), 2, CommandLock());
    if (SetUpTransceivers(c, n) != 1) {
        AppendLastError("Problem in setting up trancievers");
        Release(handle, LUMX_LINK_SETUP_FAILED, &result);
        return result;
    }
    Pause(1000);
    if (LoadLowPowerCCR(c, n) != 1) {
        SetLastError("Failed on loadlowpowerCCR ");
        Release(handle, LUMX_IMAGING_SETUP_FAILED, &result);
        return result;
    }

    k.top80 = ReadTopByte(c, 80);
    k.reg15 = KeepValue(c, 1, 15);
    k.top529 = ReadTopByte(c, 529);
    Rd(c, 1, 0x5000108C, &v);
    uint32_t idleCapability = 0;
    // A failed read or a value above 0x300000 counts as no capability, which later forces the idle
    // set-up.
    k.idleCapability =
            Rd(c, 1, 0x50001090, &idleCapability) == 1 && idleCapability <= 0x300000 ? idleCapability
                                                                                     : 0;
    // The following registers are read from the last board rather than board 1.
    const auto last = static_cast<uint8_t>(n);
    Rd(c, last, 156, &v);
    k.reg159 = KeepValue(c, last, 159);
    {
        uint32_t w = 0;
        // A register that exists but holds 0 is stored as 1, to tell it from one that is not
        // implemented, stored as 0. A failed read gives -1.
        if (Rd(c, last, 1792, &w) != 1) k.reg1792 = -1;
        else if (w == kNotImplemented) k.reg1792 = 0;
        else if (w == 0) k.reg1792 = 1;
        else k.reg1792 = static_cast<int>(w);
    }

    int ioDelayLoader = 1;
    // Setting IODelayLoader to 0 aligns from the host's configuration, where a failure ends the
    // connect. Otherwise the detector aligns itself, and a failure is added to the last error
    // while the connect goes on.
    if (ReadDetectorSetting("IODelayLoader", &ioDelayLoader) && ioDelayLoader == 0) {
        if (AlignFromIoConfig(c, n) != 1) {
            AppendLastError("Alignment failed");
            Release(handle, LUMX_IO_ALIGNMENT_FAILED, &result);
            return result;
        }
    } else if (AlignOnDetector(c) != 1) {
        AppendLastError("Alignment on detector side failed");
    }

    int pcrLoader = 1;
    ReadDetectorSetting("PCRLoader", &pcrLoader);
    // A port of -1 overrides the PCRLoader setting.
    if (givenPort == -1) pcrLoader = 0;
    k.pcrLoader = pcrLoader;
    k.pcrLoaded = false;
    // Both the setting and the caller must ask for the load; pcrLoaded stays false when it is
    // skipped.
    if (pcrLoader > 0 && loadPcr > 0) {
        if (LoadPixelConfiguration(c, pcrImagingType, n) != 1) {
            AppendLastError("PCR Failed");
            Release(handle, LUMX_PCR_FAILED, &result);
            return result;
        }
        k.pcrLoaded = true;
    }
    ResetDatapathOnStatus(c, n);
    if (Rd(c, 1, 242, &v) == 1) Wr(c, 1, 0x50000F38, v, 2);
    if (Rd(c, 1, kFirmware, &v) == 1) Wr(c, 1, 0x50000F3C, v, 2);
    WaitWhileBusy(c, 200);
    HostConfiguring(c, 0);
    if (Cmd(c, 3, 27, 1) != 1) {
        AppendLastError("HVPower failed");
        Release(handle, LUMX_HIGH_VOLTAGE_FAILED, &result);
        return result;
    }
    bool skipIdle = false;
    uint32_t counter = 0;
    if (Rd(c, 1, kCounter, &counter) == 1) {
        // The detector keeps a count of connects. A value of 4 becomes 5, and with an idle
        // capability the idle set-up is skipped; 0 or a value above 500000 restarts at 1 and the
        // set-up runs.
        const bool counted = counter >= 1 && counter <= 500000;
        Wr(c, 1, kCounter, counted ? counter + 1 : 1, 3);
        skipIdle = counted && k.idleCapability != 0;
    }
    if (!skipIdle &&
        LUMX_SetIdleSwitching(c, idle.FrameRate_During_IdleTime, idle.HV_Idle_T1, idle.HV_Idle_T2,
                              idle.HV_Idle_TC) != 1) {
        AppendLastError("Failed on idle switching ");
        Release(handle, LUMX_SWITCHING_FAILED, &result);
        return result;
    }
    uint32_t readOut = 0;
    // Read after the idle timing was computed, so it takes effect from the next timing
    // calculation. Outside 1 to 999999 it becomes 0, which makes ComputeAcquisitionTime use its
    // defaults.
    k.readOutTime = Rd(c, 1, kReadOut, &readOut) == 1 && readOut >= 1 && readOut <= 999999 ? readOut
                                                                                           : 0;
    Wr(c, 1, 0x50001060, 1, 3);
    if (capability1) *capability1 = k.top80;
    if (capability2) *capability2 = k.top529;
    if (capability3) *capability3 = k.reg159;
    if (capability4) *capability4 = k.reg1792;
    return 1;
}

LUMX_API int LUMX_LoadPCR(void* handle, uint8_t pcrImagingType, int boardCount) {
    auto* c = static_cast<DetectorConnection*>(handle);
    // A null handle takes the same path as a failed load.
    if (c && LoadPixelConfiguration(c, pcrImagingType, boardCount) == 1) {
        K().pcrLoaded = true;
        return 1;
    }
    AppendLastError("PCR Failed");
    return LUMX_PCR_FAILED;
}

// Returns the detector to its state before an acquisition. Individual failures do not stop it; the
// result is that of the link set-up alone.
LUMX_API int LUMX_DePrepare(void* handle, uint8_t lowPower, int, int boardCount) {
    auto* c = static_cast<DetectorConnection*>(handle);
    if (!c) return LUMX_NO_CONNECTION;
    WaitForCommandDone(c, boardCount, 300);
    WaitWhileBusy(c, 200);
    HostConfiguring(c, 1);
    ClearSensorRegisters(c);
    if (lowPower) LoadLowPowerCCR(c, boardCount);
    ResetTriggerEngine(c);
    FPGADatapathMasterReset(c);
    const int result = SetUpTransceivers(c, boardCount);
    // The datapath and controller resets are done only with working links, but the host flag is
    // cleared either way.
    if (result == 1) {
        ResetDatapathOnStatus(c, boardCount);
        PulseControllerResets(c);
    }
    WaitWhileBusy(c, 200);
    HostConfiguring(c, 0);
    return result;
}

LUMX_API int LUMX_Abort(void* handle, int boardCount) {
    auto* c = static_cast<DetectorConnection*>(handle);
    if (!c) return LUMX_NOT_SET_UP;
    if (!K().current) {
        SetLastError("Handle is not created!");
        return LUMX_NO_CONNECTION;
    }
    // The ping comes first so that an unplugged detector is reported without waiting on register
    // traffic.
    if (PingDetector(K().current->host) == 0) {
        SetLastError("Detector is disconnected!");
        return LUMX_NO_CONNECTION;
    }
    const int stop = Wr(c, 1, 0x50000F94, 1);
    uint32_t v = 0;
    if (Rd(c, 1, 0, &v) != 1) return stop;
    if (const int r = Cmd(c, 18, 0, 0); r != 1) return r;
    WaitForCommandDone(c, boardCount, 300);
    WaitWhileBusy(c, 200);
    HostConfiguring(c, 1);
    const int result = LUMX_DePrepare(c, 1, 0, boardCount);
    WaitWhileBusy(c, 200);
    HostConfiguring(c, 0);
    return result;
}

// Sends command 18, waits, then sends command 38, and may switch off the high-voltage switching. A
// failure in these steps does not keep the connection open; its code is returned after the drop.
LUMX_API int LUMX_Disconnect(void* handle) {
    auto* c = static_cast<DetectorConnection*>(handle);
    if (!c) return LUMX_NO_CONNECTION;
    K().reg247 = 0;
    int result = Cmd(c, 18, 0, 0);
    if (result == 1) {
        // No board count is passed in, so 10 is used: up to 3001 polls, about 15 seconds.
        WaitForCommandDone(c, 10, 300);
        result = Cmd(c, 38, 38, 0);
        if (result != 1) {
            SetLastError("Asic master reset failed");
        } else {
            int off = 0;
            // Register 138 is the one SetSwitchingParameters sets to 1; it is cleared when the
            // setting is present and not 0.
            if (ReadDetectorSetting("turn_off_hv_switching_when_disconnecting", &off) && off != 0)
                result = Wr(c, kAllBoards, 138, 0);
        }
    }
    if (K().current) {
        // The shared pointer is cleared before the drop, so K() does not refer to a dropped
        // connection.
        if (K().current == c) K().current = nullptr;
        DropConnection(c);
    }
    return result;
}
