/*
 * Drives the Kelmora detector through function pointers taken from a library that is loaded at run
 * time. Connect binds the library, opens the connection, numbers the boards, reads their
 * information and powers them up in a fixed order; Disconnect takes this down again. State records
 * the progress: 0 without a connection, 1 connected, 2 configured or powered down, 3 after an
 * abort or a lighter DePrepare, and above 4 when a trigger is allowed. Register accesses and
 * sensor commands are also written to a text log guarded by its own lock.
 */
#include "detectors/ZvAPI/ZvKelmoraDetector.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <thread>

namespace {

constexpr const char* kLibraryName = "TolbekInterface.dll";


// Folders the library is taken from after the API's own: the loader's library path and the
// system's library folders, never the current folder.
std::vector<std::string> SearchFolders() {
    std::vector<std::string> folders;
    if (const char* list = std::getenv("LD_LIBRARY_PATH")) {
        std::string text(list);
        size_t at = 0;
        // Runs once more when at equals the length, which covers a list ending in a colon.
        while (at <= text.size()) {
            // The min turns "not found" into the end of the text, so the last entry needs no
            // special case.
            const size_t colon = std::min(text.find(':', at), text.size());
            const std::string folder = text.substr(at, colon - at);
            // Empty and relative entries are dropped because they would depend on the current
            // folder: "/a:b::/c" gives "/a" and "/c".
            if (!folder.empty() && folder[0] == '/') folders.push_back(folder);
            at = colon + 1;
        }
    }
    for (const char* system : {"/usr/local/lib", "/usr/lib/x86_64-linux-gnu", "/usr/lib"})
        folders.emplace_back(system);
    return folders;
}

}  // namespace

ZvKelmoraDetector::ZvKelmoraDetector() {
    // Only the address of this object matters: it lies inside the module that holds this code, so
    // FolderOf can find that module's folder.
    static const int anchor = 0;
    LibraryFolder = plat::FolderOf(&anchor);
    // The waits in this class go through this one callable.
    Pause = [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    DetectorType = ZvAPI_DETECTOR_KELMORA;
    AsicColumns = 1536, AsicRows = 256;
    FrameWidthLimit = 1536, FrameHeightLimit = 256;
    ROI_Width = 1536, ROI_Height = 256;
    FrameRate_During_IdleTime = 10.0;
    IPDFactor = 0.01;
    ReadoutTimeSingle = 130, ReadoutTimeDual = 250;
    Tds.StepSize = 1, Tds.FrameHeight = 256, Tds.BitDepth = 32;
    HV_T1 = 2500, HV_T2 = 1000, HV_TC = 1;
    HV_Idle_T1 = 2500, HV_Idle_T2 = 1000, HV_Idle_TC = 1;
    Threshold_Block_Coarse = 2, Threshold_Block_Fine = 15;
    CommunicationHeader = "           Debug Communication for the Kelmora Detector\n"
                          "          -------------------------------------------\n\n";
    communication_ = CommunicationHeader;
}

// The order matters: Disconnect calls through lib_, so the library is unbound last. The connection
// record is freed after the library has let go of the connection.
ZvKelmoraDetector::~ZvKelmoraDetector() {
    if (handleCell_) Disconnect();
    delete connection_;
    Unbind();
}

TOLBEK_ReturnCode ZvKelmoraDetector::SetDetectorType(ZvAPI_Enum_DetectorType type) {
    DetectorType = type;
    return 1;
}

// The table goes before the module, since its pointers lead into code that may be unmapped once
// the module is freed. Calling it with nothing bound does no harm.
void ZvKelmoraDetector::Unbind() {
    delete lib_;
    lib_ = nullptr;
    if (module_) plat::FreeLibrary(module_);
    module_ = nullptr;
}

// Loads the library and fills a complete function table before the members change, so a failed
// attempt leaves the earlier binding in place. Returns 1 on success and 0 otherwise, with the
// reasons on stderr.
TOLBEK_ReturnCode ZvKelmoraDetector::Bind() {
    plat::HMODULE module = plat::LoadLibraryFrom(LibraryFolder, kLibraryName);
    // The error text is fetched right after each attempt, before the next one can replace it; it
    // is printed only if no folder works.
    std::string reasons = LibraryFolder + ": " + plat::ModuleErrorText();
    for (const std::string& folder : SearchFolders()) {
        if (module) break;
        module = plat::LoadLibraryFrom(folder, kLibraryName);
        if (!module) reasons += "; " + folder + ": " + plat::ModuleErrorText();
    }
    if (!module) {
        std::fprintf(stderr, "ZvAPI: cannot load %s (%s)\n", kLibraryName, reasons.c_str());
        return 0;
    }
    auto* b = new Binding{};
    bool complete = true;
    auto bind = [&](auto& slot, const char* name) {
        // After one missing entry point the others are skipped, so the first missing name is the
        // only one reported.
        if (!complete) return;
        void* p = plat::GetProcAddress(module, name);
        if (!p) {
            std::fprintf(stderr, "ZvAPI: %s has no entry point %s\n", kLibraryName, name);
            complete = false;
            return;
        }
        // The slot's own type gives the function signature, so nothing here checks that it matches
        // the library's function.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
    };
    bind(b->GetVersion, "TOLBEK_GetVersion");
    bind(b->Initialize, "TOLBEK_Initialize");
    bind(b->DeInitialize, "TOLBEK_DeInitialize");
    bind(b->Connect, "TOLBEK_Connect");
    bind(b->Disconnect, "TOLBEK_Disconnect");
    bind(b->Configure, "TOLBEK_Configure");
    bind(b->WritePciRegister, "TOLBEK_WritePciRegister");
    bind(b->ReadPciRegister, "TOLBEK_ReadPciRegister");
    bind(b->SensorSclCommand, "TOLBEK_SensorSclCommand");
    bind(b->OpenDataCollection, "TOLBEK_OpenDataCollection");
    bind(b->CloseDataCollection, "TOLBEK_CloseDataCollection");
    bind(b->StartDataCollection, "TOLBEK_StartDataCollection");
    bind(b->StopDataCollection, "TOLBEK_StopDataCollection");
    bind(b->SetDataCallback, "TOLBEK_SetDataCallback");
    // A partly filled table is never published: the other methods test only lib_ itself, not its
    // single pointers.
    if (!complete) {
        delete b;
        plat::FreeLibrary(module);
        return 0;
    }
    // One reference is kept, however often a connect binds again.
    Unbind();
    // The new module was loaded before Unbind released the old one, so a library that is bound
    // again stays loaded throughout.
    lib_ = b;
    module_ = module;
    return 1;
}

// Appends one line per access. Mode 2 is shown as ALL because it addresses all boards, whatever
// board number comes with it.
void ZvKelmoraDetector::Log(const char* name, const char* op, int mode, unsigned board,
                            unsigned address, unsigned value) {
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    char boardText[8];
    if (mode == 2)
        std::snprintf(boardText, sizeof boardText, "ALL");
    else
        std::snprintf(boardText, sizeof boardText, "%u", board & 0xFFu);
    char line[256];
    std::snprintf(line, sizeof line, "%s\t%s\t%4s\t:%5s\t0x%08x\t0x%08x\r\n", when, name, op,
                  boardText, address, value);
    // Taken only for the append, after the line is complete, so other threads are not held up by
    // the formatting.
    std::lock_guard<std::mutex> hold(commLock_);
    communication_ += line;
}

// Failed reads are logged too, with whatever v holds. The caller's value changes only on success.
TOLBEK_ReturnCode ZvKelmoraDetector::ReadRegister(unsigned char board, unsigned address,
                                                  unsigned& value) {
    if (!handleCell_ || !lib_) return ZV_RESULT_NOT_AVAILABLE;
    uint32_t v = 0;
    const int r = lib_->ReadPciRegister(handleCell_, board, address, &v);
    Log("PCI", "Read", 1, board, address, v);
    if (r != 1) {
        LastErrorText = ZvFormat("Error when reading PCI from %x", address);
        return r;
    }
    value = v;
    return r;
}

// Mode 2 writes to all boards and mode 1 to the given one, as SetControlBits uses them. The
// attempt is logged before its result is judged.
TOLBEK_ReturnCode ZvKelmoraDetector::WriteRegister(TOLBEK_DistributionMode mode,
                                                   unsigned char board, unsigned address,
                                                   unsigned value) {
    if (!handleCell_ || !lib_) return ZV_RESULT_NOT_AVAILABLE;
    const int r = lib_->WritePciRegister(handleCell_, mode, board, address, value);
    Log("PCI", "Write", mode, board, address, value);
    if (r != 1) LastErrorText = ZvFormat("Error when writing PCI to %x", address);
    return r;
}

// Passes a command with its buffer to the sensor side. The buffer is used in both directions: the
// reading methods below find the reply in the array they handed in.
TOLBEK_ReturnCode ZvKelmoraDetector::DetectorGeneralCMD(TOLBEK_DistributionMode mode,
                                                        unsigned char board, unsigned command,
                                                        unsigned address, unsigned char* data,
                                                        unsigned length, unsigned extra) {
    if (!handleCell_ || !lib_) return ZV_RESULT_NOT_AVAILABLE;
    // The library gets the address of a copy, so a length that it changes does not reach the
    // caller.
    uint32_t len = length;
    const int r =
        lib_->SensorSclCommand(handleCell_, mode, board, command, address, data, &len, extra);
    unsigned value = 0;
    // Runs after the call, so a read logs its reply. Bytes are combined from the lowest up, {0x12,
    // 0x34} giving 0x3412; from the fifth byte on the shift starts again at 0 and the bytes are
    // merged, so the logged value of a long buffer is not its content.
    for (unsigned i = 0; data && i < length; ++i) value |= unsigned(data[i]) << (8 * i % 32);
    const bool read = command == 1;
    // Only commands 1 and 2 log their address; for the others that column holds the command
    // number.
    Log("CMD", read ? "Read" : "Write", mode, board, command == 1 || command == 2 ? address : command,
        value);
    if (r != 1) LastErrorText = ZvFormat("Error when sending SCL command to %x", address);
    return r;
}

TOLBEK_ReturnCode ZvKelmoraDetector::DumpCommunicationToFile(char* path) {
    if (FILE* f = path ? std::fopen(path, "w") : nullptr) {
        // Keeps Log from changing the text while it is being written; accesses on other threads
        // wait until the file is done.
        std::lock_guard<std::mutex> hold(commLock_);
        // Written through "%s" so that a percent sign in the log is not taken as a format.
        std::fprintf(f, "%s", communication_.c_str());
        std::fclose(f);
    }
    return ZV_RESULT_FAILED;
}

// Changes the given bits of the control register and keeps the others. The starting value comes
// from board 1 even when other boards are written. A board number outside 1 to NumBoards, such as
// the 0 used by most callers here, writes the result to all boards.
TOLBEK_ReturnCode ZvKelmoraDetector::SetControlBits(int board, uint32_t mask, bool set) {
    unsigned value = 0;
    if (const int r = ReadRegister(1, kelmora::kRegControl, value); r != 1) return r;
    value = set ? value | mask : value & ~mask;
    if (board < 1 || board > NumBoards) return WriteRegister(2, 1, kelmora::kRegControl, value);
    return WriteRegister(1, static_cast<unsigned char>(board), kelmora::kRegControl, value);
}

// Finds out how many boards there are and tells the library. If board 1 answers, the boards
// already have numbers and are counted upwards until one is silent. Otherwise numbers are handed
// out first, and a second pass gives each board the total.
TOLBEK_ReturnCode ZvKelmoraDetector::ConfigureBoards() {
    unsigned v = 0;
    int count = 0;
    if (ReadRegister(1, kelmora::kRegBoards, v) == 1) {
        count = 1;
        // Board numbers are one byte, so the count ends at 255.
        while (count < 255 && ReadRegister(static_cast<unsigned char>(count + 1), kelmora::kRegBoards, v) == 1)
            ++count;
    } else {
        // Boards without a number answer at 0. Each round gives the next number to one of them,
        // and the loop ends when nothing answers at 0 any more.
        while (count < 255 && ReadRegister(0, kelmora::kRegBoards, v) == 1) {
            unsigned char n = static_cast<unsigned char>(count + 1);
            if (DetectorGeneralCMD(1, 0, 2, kelmora::kBoardNumbering, &n, 1, 0) != 1) break;
            ++count;
        }
        for (int j = 1; j <= count; ++j) {
            unsigned char word[4] = {};
            const auto board = static_cast<unsigned char>(j);
            if (DetectorGeneralCMD(1, board, 1, kelmora::kBoardNumbering, word, 4, 0) != 1) {
                count = -1;
                break;
            }
            // Puts the total in the upper half and keeps the board's low byte. For board 2 of 3
            // the word is 0x00030002, sent lowest byte first as 02 00 03 00.
            const uint32_t back = uint32_t(count) << 16 | word[0];
            unsigned char out[4] = {uint8_t(back), uint8_t(back >> 8), uint8_t(back >> 16),
                                    uint8_t(back >> 24)};
            if (DetectorGeneralCMD(1, board, 2, kelmora::kBoardNumbering, out, 4, 0) != 1) {
                count = -1;
                break;
            }
        }
    }
    // A detector without a single board cannot be driven: no width, no frames.
    if (count < 1) {
        LastErrorText = "Could not enumerate the boards in the detector";
        return ZV_RESULT_NO_BOARDS;
    }
    // Stored before the configure call; SetControlBits and StopDataPath use it as the highest
    // board number.
    NumBoards = count;
    TolbekConfigRecord config;
    config.Boards = uint32_t(count);
    if (const int r = lib_->Configure(handleCell_, &config); r != 1) {
        LastErrorText = "Problem calling Tolbek_Configure";
        return r;
    }
    State = 2;
    return 1;
}

// Takes two sizes from one register: the low 10 bits are the sequence header, the next 8 the frame
// descriptor. 0x10200 gives 512 and 64. A field of zero leaves the present size alone.
TOLBEK_ReturnCode ZvKelmoraDetector::ReadHeaderSizes() {
    unsigned v = 0;
    if (const int r = ReadRegister(1, kelmora::kRegHeaderSizes, v); r != 1) return r;
    if (v & 0x3FF) SequenceHeaderSize = v & 0x3FF;
    if (const int r = ReadRegister(1, kelmora::kRegHeaderSizes, v); r != 1) return r;
    if (v >> 10 & 0xFF) FrameDescriptorSize = v >> 10 & 0xFF;
    return 1;
}

TOLBEK_ReturnCode ZvKelmoraDetector::ReadSystemHeader() {
    if (const int r = DetectorGeneralCMD(1, 1, 24, 0, SystemHeader, 256, 0); r != 1) return r;
    // The four leading letters show that the buffer really holds a system header; the row count is
    // not taken from anything else.
    if (std::memcmp(SystemHeader, "HSLF", 4) != 0) {
        LastErrorText = "Could not recognize the system header";
        return ZV_RESULT_NO_BOARDS;
    }
    // The low byte comes first, so bytes 0x00 and 0x01 mean 256 rows.
    const unsigned rows = SystemHeader[14] | SystemHeader[15] << 8;
    // The row count is used only if it and both bytes before it are nonzero; otherwise AsicRows
    // keeps its value.
    if (rows && SystemHeader[12] && SystemHeader[13]) AsicRows = int(rows);
    AsicColumns = 1536;
    return 1;
}

// Reads the board block and unpacks two threshold values that cross byte borders, 240 bytes into
// it.
TOLBEK_ReturnCode ZvKelmoraDetector::ReadBoardInformation() {
    if (const int r = DetectorGeneralCMD(1, 1, 12, 0, BoardInformation, 480, 0); r != 1) return r;
    const uint8_t* b = BoardInformation + 240;
    // Six bits: the low two of the first byte, then the high four of the second. The bytes 0x02,
    // 0x51, 0x80 give 37 here and 6 for the coarse value below, which takes the low two bits of
    // the second byte and the high two of the third.
    Threshold_Block_Fine = static_cast<unsigned char>((b[0] & 3) << 4 | b[1] >> 4);
    Threshold_Block_Coarse = static_cast<unsigned char>((b[1] & 3) << 2 | b[2] >> 6);
    return 1;
}

// Stops at the first failed write, so the values before it are already in effect on all boards.
TOLBEK_ReturnCode ZvKelmoraDetector::WriteHvTiming(unsigned t1, unsigned t2, unsigned tc) {
    if (const int r = WriteRegister(2, 1, kelmora::kRegHvT1, t1); r != 1) return r;
    if (const int r = WriteRegister(2, 1, kelmora::kRegHvT2, t2); r != 1) return r;
    return WriteRegister(2, 1, kelmora::kRegHvTC, tc);
}

// Sets or clears two bits of the power register and keeps the rest, among them the supply bit 0x80
// that SupplyOn sets. HighVoltageOn follows only a successful write; the pause runs in any case.
TOLBEK_ReturnCode ZvKelmoraDetector::HighVoltage(bool on) {
    unsigned v = 0;
    int r = ReadRegister(1, kelmora::kRegPower, v);
    if (r == 1) r = WriteRegister(2, 1, kelmora::kRegPower, on ? v | 0x240 : v & ~0x240u);
    if (r == 1) HighVoltageOn = on;
    Pause(10);
    return r;
}

// Switches the supply on, waits for it to be reported good and then pulses a reset bit. SupplyIsOn
// is set only if all of this worked.
TOLBEK_ReturnCode ZvKelmoraDetector::SupplyOn() {
    unsigned v = 0;
    if (const int r = ReadRegister(1, kelmora::kRegPower, v); r != 1) return r;
    if (const int r = WriteRegister(2, 1, kelmora::kRegPower, v | 0x80); r != 1) return r;
    for (int polls = 1;; ++polls) {
        Pause(10);
        unsigned status = 0;
        const bool good = ReadRegister(1, kelmora::kRegPowerStatus, status) == 1 && (status & 0x400);
        // A good status is not accepted before poll 201, so at least about 2 seconds pass. Only
        // the current reading counts, and after poll 1001, roughly 10 seconds, the method gives
        // up.
        if (good && polls > 200) break;
        if (polls > 1000) return ZV_RESULT_SUPPLY_NOT_GOOD;
    }
    unsigned reset = 0;
    int r = ReadRegister(1, kelmora::kRegReset, reset);
    // The bit is raised and lowered from the same value read before, which leaves the other reset
    // bits as they were.
    if (r == 1) r = WriteRegister(2, 0, kelmora::kRegReset, reset | 8);
    Pause(1);
    if (r == 1) r = WriteRegister(2, 1, kelmora::kRegReset, reset & ~8u);
    Pause(100);
    Pause(50);
    if (r == 1) SupplyIsOn = true;
    return r;
}

// Packs the sensor settings into one word and loads it on all boards. Low power only sets bit 0
// and skips the pattern register; the settings go along in both cases.
TOLBEK_ReturnCode ZvKelmoraDetector::LoadSensorWord(bool lowPower) {
    // Bit 5 stays 0 and the pattern value fills bits 8 to 23. Low power with dual energy and
    // everything else at 0 gives 0x41.
    const uint32_t word = (lowPower ? 1u : 0u) | uint32_t(Pattern_Selection_Mode & 1) << 1 |
                          uint32_t(Pattern_Selection_Type[0] & 1) << 2 |
                          uint32_t(KelmoraSetting2 & 1) << 3 | uint32_t(Anti_Coincidence & 1) << 4 |
                          uint32_t(ENERGY_Mode == ZV_ENERGY_DUAL) << 6 |
                          uint32_t(Pattern_Selection_Value[0] & 0xFFFF) << 8;
    unsigned char data[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16),
                             uint8_t(word >> 24)};
    if (DetectorGeneralCMD(2, 0, 4, 0, data, 4, 0) != 1) {
        LastErrorText = "Load CCR failed";
        return ZV_RESULT_FAILED;
    }
    if (lowPower) return 1;
    // With the pattern mode on, type 1 and value 5 give 0x110005; with the mode off, 0 is written
    // so that no earlier pattern remains.
    const unsigned pattern =
        Pattern_Selection_Mode
            ? (unsigned((Pattern_Selection_Type[0] & 3) | 0x10) << 16 |
               unsigned(Pattern_Selection_Value[0] & 0xFFFF))
            : 0u;
    return WriteRegister(3, 1, kelmora::kRegPattern, pattern);
}

// Frees only the local cell. The library must have been told to disconnect before, as it needs the
// value in the cell.
void ZvKelmoraDetector::DropHandle() {
    delete handleCell_;
    handleCell_ = nullptr;
}

// Runs the start-up steps in order, each only if the one before returned 1. A failure releases the
// library's connection at the end of the method, with one exception: an unreadable system header
// returns early and stays connected.
TOLBEK_ReturnCode ZvKelmoraDetector::Connect(const char* address) {
    if (Bind() != 1) {
        LastErrorText = "Problem loading TolbekInterface.dll";
        return ZV_RESULT_FAILED;
    }
    LastErrorText.clear();
    State = 0;
    Acquiring = false;
    if (handleCell_) {
        Disconnect();
        DropHandle();
    }
    // The record keeps a pointer into LogFile, so that string must not change while the library
    // may still use it.
    init_.LogFile = LogFile.c_str();
    init_.LogType = uint32_t(LogType);
    if (const int r = lib_->Initialize(lib_->GetVersion(), &init_); r != 1) {
        LastErrorText = "Problem when calling Tolbek_Initialize";
        return r;
    }
    // The library's connect call fills this cell. A non-null cell is also what the other methods
    // take as the sign of a connection.
    handleCell_ = new uint32_t(0);
    Pause(200);
    // Copied into a member because the connection record keeps a pointer to it and the caller's
    // text may be short-lived, as the local buffer in ChangeIpAddress is.
    address_ = address ? address : "";
    hostCopy_ = HostIp.substr(0, 29);
    if (!connection_) connection_ = new TolbekConnectionRecord{};
    connection_->DetectorAddress = address_.c_str();
    connection_->HostAddress = hostCopy_.empty() ? nullptr : hostCopy_.c_str();
    connection_->Setting4 = uint32_t(KelmoraSetting4);
    const int connected = lib_->Connect(connection_, handleCell_);
    Pause(500);
    // Cleared after each attempt, successful or not, so a host address has to be set again before
    // the next Connect; without one the library is given null.
    HostIp.clear();
    if (connected != 1) {
        LastErrorText += " Could not configure the detector";
        DropHandle();
        State = 0;
        // Balances the Initialize above; later failures do the same at the end of the method.
        lib_->DeInitialize();
        Pause(500);
        return connected;
    }
    State = 1;
    // Comes first because it finds the number of boards and sets State to 2, the value that a
    // successful connect ends with.
    int r = ConfigureBoards();
    if (r == 1) r = WriteHvTiming(HV_T1, HV_T2, HV_TC);
    if (r == 1) {
        unsigned char ip[4];
        // An address that cannot be parsed leaves DeviceIp as it was.
        if (ParseIPv4Address(address_.c_str(), ip))
            DeviceIp = uint32_t(ip[3]) << 24 | ip[2] << 16 | ip[1] << 8 | ip[0];
        r = ReadHeaderSizes();
    }
    if (r == 1) {
        r = ReadSystemHeader();
        if (r != 1) return r;  // as the detector leaves it: the connection stays
    }
    if (r == 1) r = ReadBoardInformation();
    if (r == 1) {
        unsigned char one = 1;
        r = DetectorGeneralCMD(2, 1, 25, 0, &one, 1, 0);
    }
    if (r == 1) {
        unsigned fw = 0;
        r = ReadRegister(1, kelmora::kRegFirmware, fw);
        if (r == 1) {
            std::lock_guard<std::mutex> hold(commLock_);
            communication_ += ZvFormat("\nFirmware version: %x\n", fw);
        }
    }
    // By the formula in DePrepare, 100000000 divided by the rate, this period means 15 frames per
    // second.
    if (r == 1) r = WriteRegister(2, 1, kelmora::kRegFramePeriod, 6666666);
    // High voltage, supply and the low-power word follow in this order; the assignment inside the
    // condition keeps the failing code in r for the return.
    if (r == 1 && (r = HighVoltage(true)) != 1) LastErrorText = "Problem with HV setting";
    if (r == 1 && (r = SupplyOn()) != 1) LastErrorText = "Problem with 1.8v loading";
    if (r == 1 && (r = LoadSensorWord(true)) != 1)
        LastErrorText = "Problem with loading low power ccr";
    if (r == 1) {
        Pause(500);
        return 1;
    }
    State = 0;
    // Has to precede DropHandle, which frees the cell read here.
    lib_->Disconnect(*handleCell_);
    lib_->DeInitialize();
    DropHandle();
    // Fills in a general text only if no step left a more precise one.
    if (LastErrorText.empty()) LastErrorText = " The connection was not successfull";
    Pause(500);
    return r;
}

// Stops delivery, powers the detector down and then releases the library, and returns 1 whatever
// those steps report.
TOLBEK_ReturnCode ZvKelmoraDetector::Disconnect() {
    State = 0;
    if (!handleCell_ || !lib_) return ZV_RESULT_NOT_AVAILABLE;
    {
        // Waits for a delivery in progress to finish before the flag falls. The mutex is
        // recursive, so a thread already inside a delivery can get through as well.
        std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
        Acquiring = false;
    }
    DePrepare(true, true);
    // Set again because DePrepare leaves State at 2 when it succeeds.
    State = 0;
    Pause(200);
    lib_->Disconnect(*handleCell_);
    DropHandle();
    Pause(500);
    lib_->DeInitialize();
    return 1;
}

// The only test is whether a register on board 1 can be read, so each call also adds a line to the
// log. An exception on the way counts as not alive.
bool ZvKelmoraDetector::isAlive() {
    if (!handleCell_) return false;
    try {
        unsigned v = 0;
        return ReadRegister(1, kelmora::kRegAlive, v) == 1;
    } catch (...) {
        return false;
    }
}

// Clears two control bits on all boards, then looks at the sequencers. The library's stop is
// called only if no board reads 4; a board that cannot be read does not count as 4.
void ZvKelmoraDetector::StopDataPath() {
    SetControlBits(0, 0x80000000u | 0x8u, false);
    bool stopped = false;
    for (int b = 1; b <= NumBoards; ++b) {
        unsigned v = 0;
        if (ReadRegister(static_cast<unsigned char>(b), kelmora::kRegSequencer, v) == 1 && v == 4)
            stopped = true;
    }
    if (!stopped) lib_->StopDataCollection(handleCell_);
}

// Takes the detector out of the prepared state. The first flag chooses the low-power word over the
// full one with its pattern; the second also turns off supply and high voltage.
TOLBEK_ReturnCode ZvKelmoraDetector::DePrepare(bool a, bool b) {
    if (!handleCell_ || !lib_) {
        State = 0;
        return ZV_RESULT_NOT_AVAILABLE;
    }
    // Asked once and used for both blocks. A detector that does not answer skips the register
    // steps, but the library's data collection is still closed.
    const bool alive = isAlive();
    if (alive) {
        WriteRegister(2, 1, kelmora::kRegTds, 0);
        LoadSensorWord(a);
        if (b) {
            unsigned v = 0;
            if (ReadRegister(1, kelmora::kRegPower, v) == 1 && WriteRegister(2, 1, kelmora::kRegPower, v & ~0x80u) == 1)
                SupplyIsOn = false;
            HighVoltage(false);
        }
    }
    StopDataPath();
    int r = lib_->CloseDataCollection(handleCell_);
    if (alive) {
        SetControlBits(0, 0x10, true);
        // The period counts 100000000 to the second, so an idle rate of 10 gives 10000000. For a
        // live detector this write also decides the returned code.
        r = WriteRegister(2, 1, kelmora::kRegFramePeriod,
                          unsigned(100000000.0 / std::max(FrameRate_During_IdleTime, 1e-3)));
        WriteHvTiming(HV_Idle_T1, HV_Idle_T2, HV_Idle_TC);
    }
    // 2 means powered down and 3 still powered; after a failure State keeps its old value.
    if (r == 1) State = b ? 2 : 3;
    return r;
}

// Starts according to the trigger type: type 0 sets the same bit as ApplySoftwareTrigger, types 1
// and 2 set another, and any other type returns 0 without touching the detector.
TOLBEK_ReturnCode ZvKelmoraDetector::Acquire() {
    if (State <= 4) {
        LastErrorText = "The trigger must be called after the detector is prepared";
        return ZV_RESULT_WRONG_STATE;
    }
    switch (Trigger_Type) {
    case 0: return SetControlBits(0, 0x100000, true);
    case 1:
    case 2: return SetControlBits(0, 0x10000000, true);
    default: return 0;
    }
}

// Stricter than Acquire: State must be exactly 5, not merely above 4.
TOLBEK_ReturnCode ZvKelmoraDetector::ApplySoftwareTrigger() {
    if (State != 5) {
        LastErrorText = "The trigger must be called after the detector is prepared";
        return ZV_RESULT_WRONG_STATE;
    }
    return SetControlBits(0, 0x100000, true);
}

// Ends a running acquisition in steps: stop delivery, let the detector settle, stop the library's
// collection, wait for the sequencer and power down. It returns 1 in all cases, also without a
// connection.
TOLBEK_ReturnCode ZvKelmoraDetector::Abort() {
    State = 3;
    if (!handleCell_ || !lib_) return 1;
    bool wasAcquiring;
    {
        // Once this is left, the data thread hands the caller nothing more.
        std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
        // The exchange also tells whether data was running, which decides how long to settle
        // below.
        wasAcquiring = Acquiring.exchange(false);
    }
    // Without an answer the register steps are pointless, so only the library's side is closed.
    if (!isAlive()) {
        lib_->StopDataCollection(handleCell_);
        lib_->CloseDataCollection(handleCell_);
        return 1;
    }
    WriteRegister(2, 1, kelmora::kRegAcqTime, 10000);
    Pause(300);
    double settle = 300;
    // Twenty frame periods in milliseconds: at 10 frames per second this is 2000.
    if (LastFrameRate > 0 && wasAcquiring) settle = 20000.0 / LastFrameRate;
    // Scales the wait with the pre-scaler: 256 makes it 8 times as long, so 2000 becomes 16000.
    if (LastPreScaler / 32 >= 1) settle *= LastPreScaler / 32;
    // Keeps the wait between half a second and 500 seconds; the starting value of 300 is therefore
    // raised to 500.
    settle = std::clamp(settle, 500.0, 500000.0);
    SetControlBits(0, 0x80000000u | 0x8u, false);
    Pause(unsigned(settle));
    unsigned control = 0, sequencer = 0;
    // The extra bit is set on board 1 only, and only when control bit 2 is clear and the sequencer
    // reads 1, 3 or 6.
    if (ReadRegister(1, kelmora::kRegControl, control) == 1 && ReadRegister(1, kelmora::kRegSequencer, sequencer) == 1 &&
        !(control & 2) && (sequencer == 1 || sequencer == 3 || sequencer == 6))
        SetControlBits(1, 0x4, true);
    lib_->StopDataCollection(handleCell_);
    // Waits while the sequencer still reads 1, for at most 21 reads with 50 ms after each, about a
    // second. A failed read ends the wait too.
    for (int i = 0; i < 21; ++i) {
        unsigned s = 1;
        if (ReadRegister(1, kelmora::kRegSequencer, s) != 1 || s != 1) break;
        Pause(50);
    }
    DePrepare(true, true);
    // DePrepare has just set 2 or left State alone; after an abort it is 3 either way.
    State = 3;
    return 1;
}

// Reads all registers into a local array first, so the caller's structure is either filled
// completely or, when a read fails, not touched.
TOLBEK_ReturnCode ZvKelmoraDetector::GetStatus(unsigned char board, ZVAPI_DetectorStatusStruct* s) {
    static constexpr unsigned kStatusRegs[18] = {0x604, 0x608, 0x60C, 0x610, 0x614, 0x628,
                                           0x618, 0x61C, 0x620, 0x624, 0x41C, 0x424,
                                           0x428, 0x300, 0x620, 0x630, 0x634, 0x63C};
    unsigned v[18] = {};
    for (int i = 0; i < 18; ++i)
        if (const int r = ReadRegister(board, kStatusRegs[i], v[i]); r != 1) return r;
    // Without a structure the reads still take place, so the call then only shows whether the
    // board answers.
    if (!s) return 1;
    // Read order above; record order: 0x604..0x610, 0x41C..0x428, 0x614..0x628, 0x300.
    const int order[14] = {0, 1, 2, 3, 10, 11, 12, 4, 6, 7, 8, 9, 5, 13};
    // Registers hold hundredths, so 1234 becomes 12.34; the two after this loop hold thousandths.
    for (int i = 0; i < 14; ++i) s->Values[i] = v[order[i]] / 100.0;
    s->Values[14] = v[14] / 1000.0;
    s->Values[15] = v[15] / 1000.0;
    s->Values[16] = v[16];
    s->Alive = v[17];
    return 1;
}

// Returns 0 when the register cannot be read. The 10000 that Abort writes reads back as 100.
unsigned ZvKelmoraDetector::GetAcqTime() {
    unsigned v = 0;
    try {
        if (ReadRegister(1, kelmora::kRegAcqTime, v) != 1) return 0;
    } catch (...) {
        return 0;
    }
    return v / 100;
}

// Sizes come from members filled on Connect, so only parameters 5 and 6 read a register for their
// value. Those two are divided by 100: a period of 10000000 is returned as 100000.
TOLBEK_ReturnCode ZvKelmoraDetector::GetDetectorParameter(ZvAPI_Enum_DetectorParam parameter,
                                                          void* buffer, unsigned size) {
    if (!handleCell_ || !isAlive()) {
        LastErrorText = "Detector might be disconnected";
        return ZV_RESULT_NOT_AVAILABLE;
    }
    try {
        uint32_t value = 0;
        unsigned reg = 0;
        switch (parameter) {
        case 1: value = GetDetectorWidth(); break;
        case 2: value = GetDetectorHeight(); break;
        case 3: value = SequenceHeaderSize; break;
        case 4:
            if (FrameDescriptorSize == 0) {
                LastErrorText = "Frame descriptor size 0 was encountered";
                return ZV_RESULT_FAILED;
            }
            value = FrameDescriptorSize;
            break;
        case 5:
        case 6: {
            if (ReadRegister(1, parameter == 5 ? kelmora::kRegFramePeriod : kelmora::kRegAcqTime, reg) != 1) {
                LastErrorText = "Error occured when enquiring register";
                return ZV_RESULT_NOT_AVAILABLE;
            }
            value = reg / 100;
            break;
        }
        default: LastErrorText = "Unrecognized parameter was encountered"; return ZV_RESULT_FAILED;
        }
        // Copies no more than the 4 bytes of value and accepts a null buffer.
        if (buffer) std::memcpy(buffer, &value, std::min(size, 4u));
        return 1;
    } catch (...) {
        return ZV_RESULT_FAILED;
    }
}

TOLBEK_ReturnCode ZvKelmoraDetector::ChangeDetectorParameter(unsigned, void*, unsigned) {
    LastErrorText = "Not implemented in Kelmora";
    return ZV_RESULT_FAILED;
}

// Never returns 1; the connection only decides which text and which error code the caller gets.
TOLBEK_ReturnCode ZvKelmoraDetector::FetchDeviceErrorMessage(void*, void*, void*) {
    if (handleCell_ && isAlive()) {
        LastErrorText = "Not implemented for Kelmora";
        return ZV_RESULT_FAILED;
    }
    LastErrorText = "Detector might be disconnected";
    return ZV_RESULT_NOT_AVAILABLE;
}

// The address is not used: the answer depends only on whether a connection exists.
ZvAPI_Enum_DetectorType ZvKelmoraDetector::GetDetectorType(const char*) {
    return handleCell_ ? ZvAPI_DETECTOR_KELMORA : ZvAPI_DETECTOR_UNKNOWN;
}

TOLBEK_ReturnCode ZvKelmoraDetector::LoadPCR() {
    LastErrorText = "Not implemented in Kelmora";
    return ZV_RESULT_NOT_AVAILABLE;
}

// The memory belongs to this object, so the pointer holds only until the vector is resized or the
// object is destroyed.
unsigned char* ZvKelmoraDetector::GetPointerToSequenceHeader() {
    return sequenceHeader_.empty() ? nullptr : sequenceHeader_.data();
}

// Writes the new address numbers, disconnects, and connects again only if the third number is
// unchanged. Otherwise the object stays disconnected with DeviceIp already updated, and the caller
// has to connect.
TOLBEK_ReturnCode ZvKelmoraDetector::ChangeIpAddress(unsigned char third, unsigned char fourth) {
    if (!handleCell_) return ZV_RESULT_FAILED;
    int r = 1;
    try {
        unsigned old = 0;
        if ((r = ReadRegister(1, kelmora::kRegNetwork, old)) != 1) return r;
        // The register's top byte holds the third number in its low four bits and the fourth in
        // its high four.
        const unsigned keptThird = old >> 24 & 0xF;
        // Done while the old connection still works, before the new address is written.
        DePrepare(true, true);
        // Third 1 and fourth 2 give 0x21 in the top byte; the lower 24 bits are written as 0.
        r = WriteRegister(1, 1, kelmora::kRegNetwork, unsigned(third | fourth << 4) << 24);
        if (r != 1) {
            LastErrorText = "Error occured when writing new IP address to the designated register";
            return r;
        }
        Pause(1000);
        Disconnect();
        Pause(2000);
        if (third != keptThird) {
            DeviceIp = (DeviceIp & 0xFFFF0000u) | unsigned(third) << 8 | fourth;
            return r;
        }
        char text[32];
        // The first three numbers come from DeviceIp, which Disconnect does not clear; only the
        // fourth is new.
        std::snprintf(text, sizeof text, "%hu.%hu.%hu.%hu", (unsigned short)(DeviceIp >> 24 & 0xFF),
                      (unsigned short)(DeviceIp >> 16 & 0xFF), (unsigned short)(DeviceIp >> 8 & 0xFF),
                      (unsigned short)fourth);
        r = Connect(text);
        if (r == 1)
            DeviceIp = (DeviceIp & 0xFFFFFF00u) | fourth;
        else
            LastErrorText = ZvFormat("Could reconnect to the currently changed IP address %s", text);
        return r;
    } catch (const std::exception& e) {
        LastErrorText = e.what();
    } catch (...) {
        LastErrorText = "Unknown exception";
    }
    return r;
}
