/*
 * Polls a UPS over SNMP and records each successful answer either as a line of a
 * semicolon-separated log file or as a record of the trace feed. Run decides when to ask, Query
 * fetches the values and picks the target, and WriteLine opens the file when it is first needed.
 * The values are known only by their position in Identifiers, so that list, Query, WriteLine and
 * kHeader have to change together. UpsLoggingThread ties the logger's clock to the core's stop
 * event, which StopUpsLogging sets before it joins the thread.
 */
#include "tessaro/system/UpsLogging.h"

#include <cstdlib>
#include <utility>

#include "Base/LogFolder.h"
#include "Base/Trace.h"
#include "IOBMachine/peripherals/SnmpClient.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/stages/DatabaseProcessor.h"
#include "tessaro/system/Tessaro.h"

namespace {

// The leading decimal integer of a value text, 0 when there is none.
int32_t IntegerOf(const std::string& text) {
    return int32_t(std::strtol(text.c_str(), nullptr, 10));
}
// The value text counts tenths: "2305" becomes 230.5, and a text without a number becomes 0.0.
double TenthsOf(const std::string& text) { return double(float(IntegerOf(text)) / 10.0f); }
// Reads the two characters at a position as a number: from "03/15/24", positions 6, 0 and 3 give
// 24, 3 and 15. The length check turns a short or empty text into 0 and keeps substr from throwing
// for a position past the end.
int32_t PairOf(const std::string& text, size_t at) {
    return at < text.size() ? IntegerOf(text.substr(at, 2)) : 0;
}

}  // namespace

// The value of each column, in the order asked for.
const std::vector<std::string>& UpsLogger::Identifiers() {
    // The position here is the index used in Query and WriteLine, and it is not the column order:
    // the last entry, index 14, supplies the second value column. An entry inserted in the middle
    // would shift all later indexes.
    static const std::vector<std::string> ids = {
            "1.3.6.1.4.1.318.1.1.1.2.2.4.0",      "1.3.6.1.4.1.318.1.1.1.2.2.3.0",
            "1.3.6.1.4.1.318.1.1.1.2.3.4.0",      "1.3.6.1.4.1.318.1.1.1.2.3.2.0",
            "1.3.6.1.4.1.318.1.1.1.3.3.1.0",      "1.3.6.1.4.1.318.1.1.1.3.3.4.0",
            "1.3.6.1.4.1.318.1.1.1.4.3.1.0",      "1.3.6.1.4.1.318.1.1.1.4.3.3.0",
            "1.3.6.1.4.1.318.1.1.1.4.3.4.0",      "1.3.6.1.4.1.318.1.1.10.2.3.2.1.4.1",
            "1.3.6.1.4.1.318.1.1.10.2.3.2.1.6.1", "1.3.6.1.4.1.318.1.1.10.2.3.2.1.4.2",
            "1.3.6.1.4.1.318.1.1.10.2.3.2.1.6.2", "1.3.6.1.4.1.318.1.1.1.2.2.1.0",
            "1.3.6.1.4.1.318.1.1.1.2.2.21.0"};
    return ids;
}

// 8-bit text: the degree sign is the single byte 0xB0.
const char UpsLogger::kHeader[] =
        "Time;Replace Indicator;Replace Date;Remaining Runtime [sec];Battery Charge [%];Battery "
        "Nominal Voltage [V];Battery Temperature [\xB0"
        "C];Input Line Voltage [V];Input Frequency [Hz];Output Voltage [V];Output Load "
        "[%];Output Current [A];Temp Probe 1 [\xB0"
        "C];Humidity Probe 1 [%];Temp Probe 2 [\xB0"
        "C];Humidity Probe 2 [%]\n";

UpsLogger::UpsLogger(UpsLogSettings settings, UpsLogClock clock)
    : settings_(std::move(settings)), clock_(std::move(clock)) {}

UpsLogger::~UpsLogger() { CloseFile(); }

// The first query comes after a full interval, not at the start. If the stop is already set, the
// clock is not even read.
void UpsLogger::Run(bool stopped) {
    if (stopped) return;
    uint32_t last = clock_.tick();
    // Minutes to milliseconds: 5 gives 300000. With 0 the condition below holds at every wake, so
    // the UPS is asked about every ten seconds.
    const uint32_t interval = uint32_t(settings_.intervalMinutes) * 60000u;
    do {
        const uint32_t now = clock_.tick();
        // Unsigned subtraction stays right when the tick counter wraps: from 4294967000 to 299704
        // the difference is 300000, which is due at five minutes.
        if (now - last >= interval) {
            // Set before the query, so the time the query takes counts towards the next interval.
            // Intervals missed during a slow query are not made up.
            last = now;
            Query();
        }
    } while (!clock_.sleep(kWakeMs));
    CloseFile();
}

void UpsLogger::Query() {
    std::string error;
    const std::vector<std::string> values =
            SnmpGetValues(settings_.address, settings_.community, Identifiers(), error);
    // A failed query costs one sample only; the loop in Run goes on and asks again after the next
    // interval.
    if (values.empty() || !error.empty()) {
        TraceFormat("ERROR UPS Log: %s", error.c_str());
        return;
    }
    SYSTEMTIME time{};
    clock_.localTime(time);
    // The target is chosen anew for each sample. The file is closed while the feed takes the data,
    // and WriteLine opens one again if the feed stops.
    if (TraceFeed* feed = TraceFeed::GetInstance(); feed && feed->Running()) {
        CloseFile();
        // Slots 0 to 6 take values 2 to 8 in tenths, slots 7 to 10 take values 9 to 12 as whole
        // numbers.
        double readings[11];
        for (int i = 0; i < 7; ++i) readings[i] = TenthsOf(values[2 + i]);
        for (int i = 0; i < 4; ++i) readings[7 + i] = IntegerOf(values[9 + i]);
        const std::string& date = values[14];
        // The flag is true for everything but the exact text "1". The runtime arrives in
        // hundredths of a second, so 183000 is sent as 1830.
        feed->SendUps(DatabaseProcessor::MachineUuid(), time, values[0] != "1",
                      IntegerOf(values[1]) / 100, readings, uint8_t(IntegerOf(values[13])),
                      uint8_t(PairOf(date, 6)), uint8_t(PairOf(date, 0)), uint8_t(PairOf(date, 3)));
        return;
    }
    WriteLine(time, values);
}

void UpsLogger::WriteLine(const SYSTEMTIME& time, const std::vector<std::string>& values) {
    if (!file_) {
        char name[40];
        snprintf(name, sizeof name, "ups_%04u-%02u-%02u.log", unsigned(time.wYear),
                 unsigned(time.wMonth), unsigned(time.wDay));
        const std::wstring path = plat::JoinPath(settings_.logFolder, plat::Utf8ToWide(name));
        FILE* f = plat::OpenFile(path, "ab");
        // Others may read the log but not write it while this thread has it open.
        if (f && !plat::LockOpenFile(f)) {
            fclose(f);
            f = nullptr;
        }
        // This sample is dropped, but file_ stays null, so the next one tries to open the file
        // again.
        if (!f) {
            TraceFormatW(L"ERROR Could not create or open UPS log file %s", path.c_str());
            return;
        }
        file_ = f;
        // Position 0 is taken as a new file, which gets the column names; append mode keeps lines
        // that are already there.
        if (ftell(file_) == 0) fputs(kHeader, file_);
    }
    const std::string& date = values[14];
    // The arguments follow kHeader: after the time come values 0, 14, 1 and 13, then 2 to 12 in
    // order.
    fprintf(file_,
            "%04u-%02u-%02u %02u:%02u:%02u.%03u;%s;%02u-%02u-%02u;%d;%d;%.1f;%.1f;%.1f;%.1f;%.1f;"
            "%.1f;%.1f;%d;%d;%d;%d\n",
            unsigned(time.wYear), unsigned(time.wMonth), unsigned(time.wDay), unsigned(time.wHour),
            unsigned(time.wMinute), unsigned(time.wSecond), unsigned(time.wMilliseconds),
            values[0].c_str(), unsigned(PairOf(date, 6)), unsigned(PairOf(date, 0)),
            unsigned(PairOf(date, 3)), IntegerOf(values[1]) / 100, IntegerOf(values[13]),
            TenthsOf(values[2]), TenthsOf(values[3]), TenthsOf(values[4]), TenthsOf(values[5]),
            TenthsOf(values[6]), TenthsOf(values[7]), TenthsOf(values[8]), IntegerOf(values[9]),
            IntegerOf(values[10]), IntegerOf(values[11]), IntegerOf(values[12]));
    // Without the flush a line could sit in the stream's buffer until later samples or the close
    // push it out.
    fflush(file_);
}

// Resetting the pointer makes repeated calls harmless and lets WriteLine open a file again.
void UpsLogger::CloseFile() {
    if (file_) fclose(file_);
    file_ = nullptr;
}

void Tessaro::UpsLoggingThread(Tessaro* core) {
    UpsLogClock clock;
    clock.tick = [] { return plat::GetTickCount(); };
    clock.localTime = [](SYSTEMTIME& time) { plat::GetLocalTime(time); };
    // Waiting on the stop event serves as the sleep, so a stop ends the pause at once instead of
    // after up to ten seconds. The lambda keeps the core pointer, so the core has to outlive the
    // thread.
    clock.sleep = [core](uint32_t ms) { return core->upsStop_.Wait(ms) == plat::WAIT_OBJECT_0; };
    UpsLogger logger({core->upsAddress_, core->upsCommunity_, core->upsInterval_, LogFolder()},
                     std::move(clock));
    logger.Run(core->upsStop_.IsSet());
}

// The event has to be set before the join, or the join would wait for a loop that never ends. A
// query under way is finished first. After the join the thread is no longer joinable, so a second
// call returns at once.
void Tessaro::StopUpsLogging() {
    if (!upsThread_.joinable()) return;
    upsStop_.Set();
    upsThread_.join();
}
