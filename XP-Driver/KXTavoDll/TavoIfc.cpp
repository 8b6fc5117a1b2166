/*
 * Picks the board generation that answers and holds the code both generations share. CreateObject
 * stores the callbacks before it opens a board, and LibraryLog and LibraryEvent read those slots
 * at each call, so one pair serves all board objects of the process. The remaining functions check
 * a gain table before the board class receives it, check the words of the LIF test and write them
 * to a log file.
 */
#include "XP-Driver/KXTavoDll/TavoIfc.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>

#include "Base/Trace.h"
#include "XP-Driver/KXTavoDll/KXTavo3Acq.h"
#include "XP-Driver/KXTavoDll/KXTavoAcq.h"
#include "XP-Driver/KXTavoDll/LibraryCallbacks.h"
#include "platform/file/File.h"

namespace {

// The library's process-wide callback slots, set by every CreateObject.
std::atomic<TavoIfc::LogFn> g_log{nullptr};
std::atomic<TavoIfc::EventFn> g_event{nullptr};

// Text written as a text file of the system: line breaks as CR LF.
void AppendText(std::string& out, const char* text) {
    for (; *text; ++text) {
        if (*text == '\n') out += '\r';
        out += *text;
    }
}

template <typename... Args>
void AppendFormat(std::string& out, const char* format, Args... args) {
    // A formatted piece is cut at 255 characters; the line breaks are converted afterwards and do
    // not count towards that limit.
    char line[256];
    std::snprintf(line, sizeof line, format, args...);
    AppendText(out, line);
}

}  // namespace

void LibraryLog(const char* text) {
    // The slot is loaded once into a local, so a CreateObject that stores null on another thread
    // cannot come between the test and the call.
    if (TavoIfc::LogFn log = g_log.load()) log(text);
}

void LibraryEvent(int code, int severity) {
    if (TavoIfc::EventFn event = g_event.load())
        event(code, severity, nullptr, nullptr, nullptr, 0, nullptr);
}

TavoIfc::~TavoIfc() = default;

size_t TavoIfc::Pirelle4PortGains(int boards, int doublePixelsPerBoard, int dualEnergy) {
    // The two flags enter as numbers, so 1 doubles the count: 2 boards with both set need 64 * 2 *
    // 2 * 2 = 512 values. A negative product counts as 0.
    const long long n = 64LL * boards * (doublePixelsPerBoard + 1) * (dualEnergy + 1);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

uint32_t TavoIfc::AdjustPirelle4Detectors(int ports, int* boardsPerPort, int* readoutInverse,
                                          int lifClockMHz, int doublePixelsPerBoard,
                                          int dualEnergy, int* gains, size_t gainCount,
                                          int filterMode) {
    size_t needed = 0;
    // At most 16 entries of boardsPerPort are read, whatever port count is passed; a negative
    // count reads none.
    for (int k = 0; k < std::clamp(ports, 0, 16); ++k)
        needed += Pirelle4PortGains(boardsPerPort[k], doublePixelsPerBoard, dualEnergy);
    if (needed > gainCount || (needed && !gains)) {
        TraceFormat("ERROR: AdjustPirelle4Detectors(): %zu gain values given, the boards need %zu!",
                    gains ? gainCount : size_t(0), needed);
        TraceFormat("AdjustPirelle4Detectors() failed with status = %x!", kLibraryFailure);
        return kLibraryFailure;
    }
    return AdjustPirelle4Detectors(ports, boardsPerPort, readoutInverse, lifClockMHz,
                                   doublePixelsPerBoard, dualEnergy, gains, filterMode);
}

TavoIfc* TavoIfc::CreateObject(LogFn log, EventFn event) {
    // The slots are replaced even when no board is found and null is returned.
    g_event.store(event);
    g_log.store(log);
    // The third generation is tried first, through its driver's device interface.
    auto* third = new KXTavo3Acq();
    if (third->OpenDriverHandle() == 0) return third;
    delete third;
    auto* second = new KXTavoAcq();
    if (second->OpenDriverHandle() == 0) return second;
    delete second;
    return nullptr;
}

void TavoIfc::DestroyObject() {
    CloseDriverHandle();
    delete this;
}

bool TavoIfc::CheckCableCompensation(unsigned short* values, int ports) {
    for (int p = 0; p < ports; ++p) {
        for (int i = 0; i < 16; ++i) {
            // The word 0xD62B has bits 15, 14 and 0 set and passes; 0x7FFF, which an unconnected
            // port shows, lacks bit 15 and fails. One such word fails the whole check.
            if ((values[16 * p + i] & 0xC001) != 0xC001) {
                TraceText("ERROR: Cable length compensation failed!");
                return false;
            }
        }
    }
    return true;
}

// The array must hold at least 193 words: 16 for each of 12 ports, whatever number is in use, and
// the time stamp at index 192.
void TavoIfc::WriteLIFTestLogFile(unsigned short* values, const std::wstring& folder,
                                  int lifClockMHz) {
    const std::wstring path = folder + L"\\Log\\LIFTest.log";
    if (path.size() > 260) return;
    std::string text;
    AppendFormat(text, "LIFTest.log, ---- CableCompensationAndLIFTest protocol, LIF Clk= %d Mhz \n",
                 lifClockMHz);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16], time[16];
    std::strftime(date, sizeof date, "%m/%d/%y", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    AppendFormat(text, "%s, %s\n", date, time);
    for (int port = 1; port <= 12; ++port) {
        AppendFormat(text, "LIF-Port %d, 16 measurements:\n", port);
        for (int i = 0; i < 16; ++i)
            AppendFormat(text, "0x%4x ", static_cast<unsigned>(values[16 * (port - 1) + i]));
        AppendText(text, "\n");
    }
    AppendText(text, "\nDMA Addresses:\n");
    for (int i = 0; i < 16; ++i) {
        AppendFormat(text, "0x%08x", GetDMABufferAdr(i));
        AppendText(text, i % 8 == 7 ? "\n" : " ");
    }
    AppendFormat(text, "\nTimeStamp = %d\n", static_cast<int>(values[192]));
    for (const char* remark :
         {"\nRemark: values have to be interpreted:\n", "        11dgkkrrvvvvvvv1\n",
          "        d:       down\n", "        g:       Pirelle4 Gain Protect Flag\n",
          "        kk:      Board-Identifier\n", "        rr:      Revision\n",
          "        vvvvvvv: Version\n", "        Unconnected ports show 0x7fff\n\n\n"}) {
        AppendText(text, remark);
    }
    // The text already has CR LF line breaks, so it is written in binary mode.
    FILE* f = plat::OpenFile(path, "wb");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}
