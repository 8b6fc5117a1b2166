/*
 * Drives a detector by turning the class's settings and calls into LUMX library calls on one
 * connection handle. Connect obtains that handle, then fills in the board count, address and chip
 * dimensions that the size queries and the report use later. Register traffic goes through
 * ReadRegister and WriteRegister, which wrap each access in a host-access request unless a prepare
 * is running, while Read and WaitUntilReady go straight to the library. DePrepare and Abort bring
 * the detector back to an idle setting, and Disconnect gives the handle back. Failures come back
 * as result codes, often with a text in LastErrorText.
 */
#include "detectors/ZvAPI/ZvDetectorZorvath_X.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "detectors/LUMX_ZORVATH_X/LUMX_ZORVATH_X.h"

namespace {

// The value read here goes through TypeOfModel; it is the detector's own numbering, not the API's
// type.
constexpr unsigned kRegModel = 8;
// GetAcqTime divides this register by 100, whereas GetDetectorParameter hands it out unscaled.
constexpr unsigned kRegAcqTime = 133;
constexpr unsigned kRegParam5 = 134;
constexpr unsigned kRegArm = 136;
constexpr unsigned kRegFpgaVersion = 242;
constexpr unsigned kRegBoardCountWrite = 645;
constexpr unsigned kRegFrameDescriptor = 646;
constexpr unsigned kRegBoards = 0x50000F08;
constexpr unsigned kRegSequenceHeader = 0x50000F10;
// Separate from kRegAcqTime: this one is only printed, in hexadecimal, by GetDetectorInfo.
constexpr unsigned kRegAcqTimeWord = 0x50000F30;
constexpr unsigned kRegApiVersion = 0x50000F40;
// A reading of exactly 1 means busy; WaitUntilReady takes any other value as ready.
constexpr unsigned kRegBusy = 0x50000F6C;
constexpr unsigned kRegDaemon = 0x50000F80, kRegServer = 0x50000F84, kRegAssembler = 0x50000F88;
constexpr unsigned kRegImagingUnits = 0x50000F8C;
constexpr unsigned kRegLeftOut = 0x50000FBC;
constexpr unsigned kRegSerial = 0x50000FC0;
// Written with 1 before a register access and with 0 after it, at board number 255.
constexpr unsigned kRegHostAccess = 0x50000FC4;
constexpr unsigned kRegRows = 0x50001050, kRegColumns = 0x50001054, kRegAsics = 0x50001058;
constexpr unsigned kRegIdleCapability = 0x5000108C;

}  // namespace

ZvDetectorZorvath_X::ZvDetectorZorvath_X() {
    Pattern_Selection_Mode = 0;
    Trigger_Type = ZV_TRIGGERTYPE_SOFTWARE;
    HV_T1 = 2500, HV_T2 = 1000, HV_TC = 1;
    HV_Idle_T1 = 2500, HV_Idle_T2 = 1000, HV_Idle_TC = 0;
    Threshold_KV_1 = 24, Threshold_KV_2 = 43;
    Threshold_Low_Coarse = Threshold_Low_Fine = Threshold_High_Coarse = Threshold_High_Fine = 255;
    // Comes last because it derives the chip dimensions, region of interest and slab defaults from
    // the type.
    SetDetectorType(ZvAPI_DETECTOR_ZORVATH_X);
}

// Sets the geometry assumed until Connect reads the real one. Both layouts give the same width per
// imaging unit, 4 chips of 128 columns or 2 of 256, which is the 512 put in ROI_Width. The type is
// not checked: whatever is not 3, 4 or 5 gets the two-chip layout.
TOLBEK_ReturnCode ZvDetectorZorvath_X::SetDetectorType(ZvAPI_Enum_DetectorType type) {
    DetectorType = type;
    const bool four = type == 3 || type == 4 || type == 5;
    AsicColumns = four ? 128 : 256;
    AsicRows = four ? 256 : 64;
    AsicsPerUnit = four ? 4 : 2;
    ROI_Width = 512;
    ROI_Height = static_cast<unsigned>(AsicRows);
    Tds = {0, 1, 0, AsicRows, 0, 0, 0, four ? 16 : 32};
    // Follows the row count, so it is 256 for the four-chip layout and 64 for the other.
    TDS_PreScaler = AsicRows;
    return 1;
}

// Fetches the library's last message into LastErrorText, replacing what was there. On a failed
// Connect the handle is still null at this point, so the message is then asked for without a
// connection.
void ZvDetectorZorvath_X::TakeModuleError(size_t limit) {
    // One byte more than the library is told about, so a message that fills the whole limit still
    // ends in a zero for the strlen below.
    std::string text(limit + 1, '\0');
    LUMX_Zorvath_X_GetLastErrorMessage(ConnectionHandle, text.data(), static_cast<int>(limit));
    text.resize(std::strlen(text.c_str()));
    LastErrorText = text;
}

// The top byte of DeviceIp is the first number of the dotted text, the order in which Connect
// packs it.
std::string ZvDetectorZorvath_X::DeviceIpText() const {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", DeviceIp >> 24 & 0xFF, DeviceIp >> 16 & 0xFF,
                  DeviceIp >> 8 & 0xFF, DeviceIp & 0xFF);
    return text;
}

// Leaves the caller's value untouched when the read fails. It makes no host-access request and
// sets no error text, so Connect can probe registers that may not answer.
int ZvDetectorZorvath_X::Read(unsigned address, unsigned& value) {
    uint32_t v = 0;
    const int r = LUMX_DetectorRead(ConnectionHandle, 1, address, &v);
    if (r == 1) value = v;
    return r;
}

// Polls the busy register directly rather than through ReadRegister, which would call HostAccess
// and so come back here without end.
int ZvDetectorZorvath_X::WaitUntilReady() {
    for (int reads = 0;; ++reads) {
        uint32_t busy = 0;
        if (LUMX_DetectorRead(ConnectionHandle, 1, kRegBusy, &busy) != 1) return -1;
        if (busy != 1) return 1;
        // Tested before the pause, so the last read is followed by no useless wait; a detector
        // that stays busy costs about 200 ms plus the reads.
        if (reads == 40) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The host-access request around a register access outside a prepare; its writes and waits
// do not decide the access's result.
void ZvDetectorZorvath_X::HostAccess(unsigned on) {
    // During a prepare, register accesses go out without the request and without the waits around
    // it.
    if (Preparing) return;
    WaitUntilReady();
    // Uses the raw library write, since WriteRegister would call HostAccess again. The second wait
    // is skipped when the write failed, as there is then no request to wait for.
    if (LUMX_DetectorWrite(ConnectionHandle, 255, kRegHostAccess, on) == 1) WaitUntilReady();
}

// Opens the connection and loads what the other methods rely on. Only the library's connect and
// the unit count decide the result: the register reads and writes after that may fail and the
// method still returns 1, possibly with a text in LastErrorText.
TOLBEK_ReturnCode ZvDetectorZorvath_X::Connect(const char* address) {
    LastErrorText.clear();
    Prepared = false;
    DeviceIp = 0;
    // The object holds one handle, so an earlier connection is released before its handle is
    // overwritten.
    if (ConnectionHandle) Disconnect();
    // The record takes TC first, then T1 and T2, unlike LUMX_SetIdleSwitching, where TC comes
    // last.
    LUMX_IdleSwitching idle{static_cast<int32_t>(HV_Idle_TC), static_cast<int32_t>(HV_Idle_T1),
                            static_cast<int32_t>(HV_Idle_T2), FrameRate_During_IdleTime};
    void* handle = nullptr;
    int units = 0;
    int c[4] = {0, 0, 0, 0};
    const int r =
            LUMX_Connect(&handle, address ? address : "", HostIp.c_str(), 0, CCR_Type, DetectorType,
                         LoadPcrWhenConnecting, &units, idle, &c[0], &c[1], &c[2], &c[3]);
    // The new handle is kept in a local until this test passes, so a failed connect leaves
    // ConnectionHandle null and the other methods see no connection.
    if (r != 1 || units <= 0) {
        TakeModuleError(200);
        if (r == 1) {
            // A detector without imaging units cannot be driven: not a success.
            LUMX_Disconnect(handle);
            LastErrorText = "The detector reported no imaging unit";
            return ZV_RESULT_NO_ANSWER;
        }
        return r;
    }
    // Must be stored before the calls below, because GetNumBoards and WriteRegister do nothing
    // useful while the handle is null.
    ConnectionHandle = handle;
    unsigned char ip[4] = {0, 0, 0, 0};
    ParseIPv4Address(address, ip);
    // ip[3] goes into the top byte, which DeviceIpText prints first.
    DeviceIp = static_cast<uint32_t>(ip[3]) << 24 | ip[2] << 16 | ip[1] << 8 | ip[0];
    // Set before GetNumBoards, whose fallback is computed from the unit count.
    NumImagingUnits = units;
    NumBoards = GetNumBoards();
    // Packs the four version parts one byte each with the first on top, so 1, 2, 3, 4 is written
    // as 0x01020304.
    WriteRegister(3, 1, kRegApiVersion,
                  static_cast<unsigned>(ApiVersion[0]) << 24 | ApiVersion[1] << 16 |
                          ApiVersion[2] << 8 | ApiVersion[3]);
    WriteRegister(3, 1, kRegBoardCountWrite, static_cast<unsigned>(NumBoards));
    ROI_X = ROI_Y = 0;
    // For example, 2 units of 4 chips with 128 columns give a width of 1024.
    ROI_Width = static_cast<unsigned>(units * AsicsPerUnit * AsicColumns);
    ROI_Height = static_cast<unsigned>(AsicRows);
    unsigned rows = 0, columns = 0, asics = 0;
    // Stops at the first read that fails. The three dimensions are then taken over together or not
    // at all, so values from the detector are never mixed with defaults.
    const bool read = Read(kRegRows, rows) == 1 && Read(kRegColumns, columns) == 1 &&
                      Read(kRegAsics, asics) == 1;
    // Bounds each dimension before its conversion to int and before GetDetectorWidth multiplies
    // them.
    auto fits = [](unsigned v) { return v >= 1 && v <= 99999; };
    if (read && fits(rows) && fits(columns) && fits(asics)) {
        AsicRows = static_cast<int>(rows);
        AsicColumns = static_cast<int>(columns);
        AsicsPerUnit = static_cast<int>(asics);
    } else {
        LastErrorText = "Could not read ASIC dimension from the detector so using the defualt";
    }
    std::copy(c, c + 4, Capability);
    unsigned idleCapability = 0;
    // A failed read or a value above 0x300000 counts as 0, which makes DePrepare program the idle
    // switching itself.
    IdleSwitchingCapability =
            Read(kRegIdleCapability, idleCapability) == 1 && idleCapability <= 0x300000
                    ? idleCapability
                    : 0;
    return 1;
}

// Clears the handle at the end, so a second call returns ZV_RESULT_NOT_AVAILABLE instead of
// freeing the connection twice.
TOLBEK_ReturnCode ZvDetectorZorvath_X::Disconnect() {
    if (!ConnectionHandle) return ZV_RESULT_NOT_AVAILABLE;
    // The connection record is released even when the stop fails (a detector gone): only the
    // library can free it, and a handle dropped without it would leak its socket.
    LUMX_Abort(ConnectionHandle, NumImagingUnits);
    LUMX_Disconnect(ConnectionHandle);
    Prepared = false;
    ConnectionHandle = nullptr;
    return 1;
}

// Stops the detector and then programs the idle switching. If the stop fails its code is returned
// and the idle setting is left as it was.
TOLBEK_ReturnCode ZvDetectorZorvath_X::Abort() {
    if (!ConnectionHandle) return ZV_RESULT_FAILED;
    if (const int r = LUMX_Abort(ConnectionHandle, NumImagingUnits); r != 1) return r;
    return LUMX_SetIdleSwitching(ConnectionHandle, FrameRate_During_IdleTime,
                                 static_cast<int>(HV_Idle_T1), static_cast<int>(HV_Idle_T2),
                                 static_cast<int>(HV_Idle_TC));
}

// Ends a prepare and chooses the switching that applies afterwards: the idle values when the
// capability is 0, the last prepared values after a pulse-duration prepare, and otherwise whatever
// the library's own call left.
TOLBEK_ReturnCode ZvDetectorZorvath_X::DePrepare(bool a, bool b) {
    // Cleared before the handle check, so register accesses use the host-access request again even
    // if the connection has gone.
    Preparing = false;
    if (!ConnectionHandle) return ZV_RESULT_NOT_AVAILABLE;
    const int r = LUMX_DePrepare(ConnectionHandle, a ? 1 : 0, b ? 1 : 0, NumImagingUnits);
    if (IdleSwitchingCapability == 0)
        return LUMX_SetIdleSwitching(ConnectionHandle, FrameRate_During_IdleTime,
                                     static_cast<int>(HV_Idle_T1), static_cast<int>(HV_Idle_T2),
                                     static_cast<int>(HV_Idle_TC));
    // Uses the values remembered from the last prepare, not the idle ones, and only while Prepared
    // says that they were set.
    if (Prepared && LastTriggerType == ZV_TRIGGERTYPE_PULSEDURATION)
        return LUMX_SetIdleSwitching(ConnectionHandle, LastFrameRate, static_cast<int>(LastT1),
                                     static_cast<int>(LastT2), static_cast<int>(LastTC));
    return r;
}

// The library starts the acquisition from what its prepare programmed; trigger type, data
// mode and trigger mode travel in the records handed to it there.
TOLBEK_ReturnCode ZvDetectorZorvath_X::Acquire() { return LUMX_Acquire(ConnectionHandle); }
// Makes the same library call as Acquire; the two differ only in name for this detector.
TOLBEK_ReturnCode ZvDetectorZorvath_X::ApplySoftwareTrigger() {
    return LUMX_Acquire(ConnectionHandle);
}

// Brackets one library read with the host-access request. On failure the caller's value stays as
// it was, which lets callers preset a default, as GetAcqTime does with 0.
TOLBEK_ReturnCode ZvDetectorZorvath_X::ReadRegister(unsigned char board, unsigned address,
                                                    unsigned& value) {
    if (!ConnectionHandle) return ZV_RESULT_NOT_AVAILABLE;
    HostAccess(1);
    uint32_t v = 0;
    const int r = LUMX_DetectorRead(ConnectionHandle, board, address, &v);
    if (r == 1)
        value = v;
    else
        LastErrorText = ZvFormat("Error when reading from %x", address);
    // Reached after a failed read too, so the request is withdrawn in both cases.
    HostAccess(0);
    return r;
}

// The distribution mode is ignored and the board number alone selects the target, so the 3 that
// Connect passes as mode has no effect here.
TOLBEK_ReturnCode ZvDetectorZorvath_X::WriteRegister(TOLBEK_DistributionMode, unsigned char board,
                                                     unsigned address, unsigned value) {
    if (!ConnectionHandle) return ZV_RESULT_NOT_AVAILABLE;
    HostAccess(1);
    const int r = LUMX_DetectorWrite(ConnectionHandle, board, address, value);
    if (r != 1) LastErrorText = ZvFormat("Error when writing PCI to %x", address);
    HostAccess(0);
    return r;
}

// Sends one command with a single 32-bit data word. Mode and the last argument are ignored, the
// command is cut to 8 bits, and no host-access request is made.
TOLBEK_ReturnCode ZvDetectorZorvath_X::DetectorGeneralCMD(TOLBEK_DistributionMode,
                                                          unsigned char board, unsigned command,
                                                          unsigned address, unsigned char* data,
                                                          unsigned length, unsigned) {
    if (!ConnectionHandle) return ZV_RESULT_NOT_AVAILABLE;
    // The command's data word; a shorter buffer is never read past its end.
    uint32_t word = 0;
    // Bytes that a short buffer does not supply stay zero; from the fifth byte on, data is
    // ignored.
    if (data) std::memcpy(&word, data, std::min<unsigned>(length, 4));
    const int r = LUMX_DetectorGeneralCMD(ConnectionHandle, board, address,
                                          static_cast<uint8_t>(command), &word);
    if (r != 1) LastErrorText = ZvFormat("Error when sending SCL command to %x", address);
    return r;
}

TOLBEK_ReturnCode ZvDetectorZorvath_X::DumpCommunicationToFile(char* path) {
    return LUMX_Zorvath_X_DumpCommunicationToFile(path);
}

// Replaces the last two numbers of the address and keeps the first two. With DeviceIp 0x01020304,
// third 7 and fourth 9, the bytes sent are 1, 2, 7, 9 and DeviceIp becomes 0x01020709.
TOLBEK_ReturnCode ZvDetectorZorvath_X::ChangeIpAddress(unsigned char third, unsigned char fourth) {
    unsigned char data[4] = {static_cast<unsigned char>(DeviceIp >> 24),
                             static_cast<unsigned char>(DeviceIp >> 16), third, fourth};
    if (const int r = DetectorGeneralCMD(2, 12, 26, 0, data, 4, 0); r != 1) return r;
    unsigned char confirm[4] = {0xFF, 0xFF, 0xFF, 0x00};
    const int r = DetectorGeneralCMD(2, 13, 26, 0, confirm, 4, 0);
    // Updated only once both commands have succeeded, because isAlive uses DeviceIp to ask for the
    // detector.
    if (r == 1) DeviceIp = (DeviceIp & 0xFFFF0000u) | static_cast<uint32_t>(third) << 8 | fourth;
    return r;
}

// Asks the library about the address held in DeviceIp as well as the handle, so that field has to
// match the detector's current address.
bool ZvDetectorZorvath_X::isAlive() {
    if (!ConnectionHandle) return false;
    return LUMX_Zorvath_X_IsAlive(ConnectionHandle, DeviceIpText().c_str());
}

unsigned ZvDetectorZorvath_X::GetFrameHeaderSize() {
    unsigned v = 0;
    // A failed read stores 0 over the earlier size; GetDetectorParameter reports that 0 as an
    // error.
    FrameDescriptorSize = ReadRegister(1, kRegFrameDescriptor, v) == 1 ? v : 0;
    return FrameDescriptorSize;
}

unsigned ZvDetectorZorvath_X::GetSequenceHeaderSize() {
    unsigned v = 0;
    // Zero counts as no answer, so the member's value is returned instead; the size that was read
    // is not stored.
    if (ReadRegister(1, kRegSequenceHeader, v) == 1 && v != 0) return v;
    return SequenceHeaderSize;
}

// Handles two keys: 100 takes a float frame rate and 140 arms the detector without looking at the
// value.
TOLBEK_ReturnCode ZvDetectorZorvath_X::ChangeDetectorParameter(unsigned key, void* value,
                                                               unsigned size) {
    int r = 71;
    if (key == 100) {
        float rate = 0;
        // Copies at most the 4 bytes of a float; without a buffer the rate stays 0.
        if (value) std::memcpy(&rate, value, std::min<unsigned>(size, 4));
        r = LUMX_ChangeFrameRateDuringAcquisition(ConnectionHandle, static_cast<double>(rate),
                                                  static_cast<int>(HV_T1), static_cast<int>(HV_T2),
                                                  static_cast<int>(HV_TC),
                                                  static_cast<uint8_t>(ENERGY_Mode), Gap_Time_us);
        // Follows only a change that the detector accepted, so the member keeps describing the
        // running rate.
        if (r == 1) Frame_Rate = static_cast<double>(rate);
    } else if (key == 140) {
        r = WriteRegister(3, 1, kRegArm, 1);
    } else {
        LastErrorText = "Did not recognize the key for changing parameter";
        return ZV_RESULT_FAILED;
    }
    // Also replaces the text that WriteRegister left for key 140. An unknown key has already
    // returned, so its own text survives.
    if (r != 1) TakeModuleError(200);
    return r;
}

int ZvDetectorZorvath_X::GetNumBoards() {
    // Assumes up to three imaging units per board: 3 units give 1, 4 give 2 and 7 give 3. With 0
    // units the integer division still yields 1.
    const int fallback = (NumImagingUnits - 1) / 3 + 1;
    uint32_t v = 0;
    if (ConnectionHandle && LUMX_DetectorRead(ConnectionHandle, 1, kRegBoards, &v) == 1 && v >= 1 &&
        v <= 19999)
        return static_cast<int>(v);
    return fallback;
}

// Width of all units side by side, less the units that the detector reports as left out; 0 when it
// does not answer.
unsigned ZvDetectorZorvath_X::GetDetectorWidth() {
    if (!isAlive()) return 0;
    // The dimensions come from the detector (up to 99999 each): the product is formed in 64
    // bits and held at the largest width, which its user refuses.
    const uint64_t units = static_cast<uint64_t>(std::max(NumImagingUnits, 0));
    // Negative dimensions are raised to 0 first, since converted to unsigned they would become
    // huge factors.
    const uint64_t perUnit = static_cast<uint64_t>(std::max(AsicColumns, 0)) *
                             static_cast<uint64_t>(std::max(AsicsPerUnit, 0));
    uint64_t width = perUnit * units;
    uint32_t leftOut = 1000;
    // Applied only when smaller than the unit count, which keeps the subtraction from wrapping.
    // With 4 units of 512 columns and 1 left out, the width is 1536.
    if (LUMX_DetectorRead(ConnectionHandle, 1, kRegLeftOut, &leftOut) == 1 && leftOut < units)
        width = (units - leftOut) * perUnit;
    return static_cast<unsigned>(std::min<uint64_t>(width, UINT_MAX));
}

unsigned ZvDetectorZorvath_X::GetDetectorHeight() {
    return isAlive() ? static_cast<unsigned>(AsicRows) : 0;
}

unsigned ZvDetectorZorvath_X::GetAcqTime() {
    unsigned v = 0;
    // The result can be ignored because v stays 0 when the read fails, and 0 is then returned.
    ReadRegister(1, kRegAcqTime, v);
    return v / 100;
}

// Computed parameters fill value in the switch, while register parameters only set address and
// share the read below. Address 0 therefore means that there is nothing left to read.
TOLBEK_ReturnCode ZvDetectorZorvath_X::GetDetectorParameter(ZvAPI_Enum_DetectorParam parameter,
                                                            void* buffer, unsigned size) {
    if (!ConnectionHandle || !isAlive()) {
        LastErrorText = "Detector might be disconnected";
        return ZV_RESULT_NOT_AVAILABLE;
    }
    try {
        unsigned value = 0;
        unsigned address = 0;
        switch (parameter) {
        case ZV_PARAM_WIDTH: value = GetDetectorWidth(); break;
        case ZV_PARAM_HEIGHT: value = GetDetectorHeight(); break;
        case ZV_PARAM_SEQUENCE_HEADER_SIZE: address = kRegSequenceHeader; break;
        case ZV_PARAM_FRAME_HEADER_SIZE:
            value = GetFrameHeaderSize();
            if (value == 0) {
                LastErrorText = "Frame descriptor size 0 was encountered";
                return ZV_RESULT_FAILED;
            }
            break;
        case ZV_PARAM_5: address = kRegParam5; break;
        case ZV_PARAM_ACQ_TIME: address = kRegAcqTime; break;
        case ZV_PARAM_SERIAL_NUMBER: address = kRegSerial; break;
        default: LastErrorText = "Unrecognized parameter was encountered"; return ZV_RESULT_FAILED;
        }
        if (address != 0 && ReadRegister(1, address, value) != 1) {
            LastErrorText = "Error occured when enquiring register";
            return ZV_RESULT_NOT_AVAILABLE;
        }
        // Copies at most the 4 bytes of value; a null buffer is accepted and still returns 1.
        if (buffer) std::memcpy(buffer, &value, std::min<unsigned>(size, 4));
        return 1;
    } catch (...) {
        LastErrorText = "Exception occured";
        return ZV_RESULT_FAILED;
    }
}

// The message is delivered through LastErrorText only; the three pointers are not used and the
// return code says nothing about it.
TOLBEK_ReturnCode ZvDetectorZorvath_X::FetchDeviceErrorMessage(void*, void*, void*) {
    TakeModuleError(200);
    return ZV_RESULT_FAILED;
}

// Numbers outside the list, including the 0 that GetDetectorType keeps after a failed read, map to
// ZvAPI_DETECTOR_UNKNOWN.
ZvAPI_Enum_DetectorType ZvDetectorZorvath_X::TypeOfModel(unsigned model) {
    switch (model) {
    case 3: return ZvAPI_DETECTOR_ZORVATH_X;
    case 4: return ZvAPI_DETECTOR_ZORVATH_TOLVERA;
    case 5: return ZvAPI_DETECTOR_ZORVATH_POE;
    case 8: return ZvAPI_DETECTOR_RENVO;
    case 9: return ZvAPI_DETECTOR_ZORVATH_OEM;
    case 10: return ZvAPI_DETECTOR_ZORVATH_TDI;
    case 11: return ZvAPI_DETECTOR_ZORVATH_TDIX;
    default: return ZvAPI_DETECTOR_UNKNOWN;
    }
}

// A given address is asked through the library even while connected; the open connection is used
// only when no address is given. With neither, the model stays 0.
ZvAPI_Enum_DetectorType ZvDetectorZorvath_X::GetDetectorType(const char* address) {
    const bool empty = !address || !*address;
    unsigned model = 0;
    if (ConnectionHandle && empty)
        ReadRegister(1, kRegModel, model);
    else if (!empty)  // an empty text names no detector to ask
        model = static_cast<unsigned>(LUMX_GetDetectorType(address));
    return TypeOfModel(model);
}

TOLBEK_ReturnCode ZvDetectorZorvath_X::LoadPCR() {
    if (!ConnectionHandle) {
        LastErrorText = "Detector seems to off";
        return ZV_RESULT_NOT_AVAILABLE;
    }
    if (!isAlive()) {
        LastErrorText = "Detector seems to be disconnected";
        return ZV_RESULT_NO_ANSWER;
    }
    return LUMX_LoadPCR(ConnectionHandle, CCR_Type, NumImagingUnits);
}

// Builds a report of key and value lines from live register reads. A plain register that cannot be
// read appears as 0, while a failed read of a unit's version ends the report early.
std::string ZvDetectorZorvath_X::GetDetectorInfo() {
    if (!isAlive()) return "#Not connected\n";
    std::string out;
    char line[1024];
    auto reg = [&](unsigned address) {
        unsigned v = 0;
        ReadRegister(1, address, v);
        return v;
    };
    // Splits a word into four parts from the top byte down: 0x01020003 prints as 1.2.0.3.
    auto version = [&](const char* key, unsigned address) {
        const unsigned v = reg(address);
        std::snprintf(line, sizeof line, "%s: %u.%u.%u.%u\n", key, v >> 24, v >> 16 & 0xFF,
                      v >> 8 & 0xFF, v & 0xFF);
        out += line;
    };
    // The format must contain exactly one integer conversion, since it goes to snprintf with one
    // number.
    auto value = [&](const char* format, unsigned v) {
        std::snprintf(line, sizeof line, format, v);
        out += line;
    };
    version("server_version", kRegServer);
    version("assembler_version", kRegAssembler);
    version("candaemon_version", kRegDaemon);
    value("detector_serial_number: %d\n", reg(kRegSerial));
    // Ends without a line break because the legend below completes the same line.
    value("decetor_model_number: %d ", reg(kRegModel));
    out += "# 3=zorvath, 4=tolvera, 5=poe, 8=renvo, 9=oem, 10=tdi, 11=tdix\n";
    value("number_of_boards: %d\n", reg(kRegBoards));
    const unsigned units = reg(kRegImagingUnits);
    value("number_of_imaging_units: %d\n", units);
    try {
        // Units are addressed by a one-byte board number, so the loop stops at 255 even if the
        // register reports more.
        for (unsigned n = 1; n <= units && n < 256; ++n) {
            unsigned v = 0;
            if (ReadRegister(static_cast<unsigned char>(n), kRegFpgaVersion, v) != 1)
                throw std::runtime_error(LastErrorText.substr(0, 200));
            std::snprintf(line, sizeof line, "fpga%02u_version: 0.%u\n", n, v);
            out += line;
        }
    } catch (const std::exception& e) {
        // What was gathered so far is kept and the message is added as a comment line; the entries
        // further down are left out.
        out += std::string("# ZvDetectorZorvath_X::GetDetectorInfo: excpetion occured ") + e.what();
        return out;
    }
    value("number_of_asic_rows: %d\n", reg(kRegRows));
    value("number_of_asic_cols: %d\n", reg(kRegColumns));
    value("number_of_asics_per_imaging_uint: %d\n", reg(kRegAsics));
    value("sequence_header_size: %d\n", GetSequenceHeaderSize());
    value("frame_header_size: %d\n", 0);
    // With the option on, the descriptor's size is listed as a tailer. The call also refreshes
    // FrameDescriptorSize.
    value("frame_tailer_size: %d\n", Send_Frame_Descriptor_Option ? GetFrameHeaderSize() : 0);
    value("acquisition_time: 0x%08X\n", reg(kRegAcqTimeWord));
    return out;
}
