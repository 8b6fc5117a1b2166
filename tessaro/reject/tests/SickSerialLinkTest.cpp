// The SICK barcode reader on a pseudo-terminal pair (COM6, the reader's default port) with
// a pyserial scanner on the far end.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/EventCodes.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "simulators/serialdevices/DeviceRig.h"
#include "tessaro/reject/SickSerialLink.h"

using testsupport::HasTraceContaining;

namespace {

// What a test needs from one call of the event sink. Such calls can come while the test body is
// still polling, so they are collected here and counted later.
struct RaisedEvent {
    int code;
    int flags;
    EventCallbackFn onClose;
    void* data;
};
std::mutex g_sickLock;
std::vector<RaisedEvent> g_sickEvents;

// Stands in for EventSink through sink_ for the length of a test, so its parameter list has to
// stay that of EventSinkFn. The variadic arguments are dropped.
void CaptureSick(int code, int flags, EventCallbackFn, EventCallbackFn, EventCallbackFn onClose,
                 int, void* data, ...) {
    std::lock_guard<std::mutex> guard(g_sickLock);
    g_sickEvents.push_back({code, flags, onClose, data});
}
int Raised(int code) {
    std::lock_guard<std::mutex> guard(g_sickLock);
    int n = 0;
    // Each comparison adds 0 or 1. Testing EVENT_RAISE as well keeps a call that carries the same
    // code without that flag out of the count.
    for (const auto& e : g_sickEvents) n += e.code == code && (e.flags & EVENT_RAISE);
    return n;
}

using testsupport::WaitUntil;

// Members are destroyed in reverse order: the scanner goes before the pair it is attached to, and
// the scratch folder last. A reader is a local of the test body, so it is gone before any of them.
class SickReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        {
            std::lock_guard<std::mutex> guard(g_sickLock);
            // The list is global and outlives a test. Left filled, it would spoil the checks that
            // expect exactly one event.
            g_sickEvents.clear();
        }
        // A fatal failure here keeps the test body from running. The pair has to be up before the
        // scanner, which is started on it.
        ASSERT_TRUE(pair.Start(folder.Path().string()));
        pair.MapPort(6);
        ASSERT_TRUE(scanner.Start(pair, folder.Path().string()));
    }
    // Turns "Key=Value" lines into the reader's ini section and returns the path for its
    // constructor. Each line, the last one included, needs an '=' and a closing newline, because
    // the results of find are used unchecked. For "BarcodeBufferSize=3\nVerbose=1\n" eq is 17 and
    // nl is 19, so the value is the one character between them.
    std::wstring Module(const std::string& keys) {
        const std::wstring path = folder.SystemPath() + L"\\Sick.ini";
        IniFile* file = GetIniManager()->OpenFile(path);
        // A test may call this several times for the same path. Without the clear, a
        // BarcodeBufferSize from one case would still apply in a later case that expects the
        // default of 1.
        file->Clear();
        std::string rest = keys;
        while (!rest.empty()) {
            const size_t eq = rest.find('='), nl = rest.find('\n');
            file->WriteString(
                    L"SickBarcodeReader", std::wstring(rest.begin(), rest.begin() + long(eq)),
                    std::wstring(rest.begin() + long(eq) + 1, rest.begin() + long(nl)), true);
            rest = rest.substr(nl + 1);
        }
        file->WriteFile();
        GetIniManager()->ReleaseFile(path);
        return path;
    }
    // Frames the barcode with STX and ETX. The concatenation works on std::string, so NUL bytes
    // inside the barcode are sent as well.
    void Scan(const std::string& barcode) { scanner.Send("\x02" + barcode + "\x03"); }
    std::string Take(SickSerialLink& reader) {
        // The preset text shows up in a failure if GetBarcode reports success without writing.
        // "(none)" keeps a refusal apart from an empty barcode, which comes back as "".
        char text[256] = "unchanged";
        return reader.GetBarcode(text, sizeof text) ? std::string(text) : "(none)";
    }

    testsupport::ScratchFolder folder{"sickreader"};
    testsupport::SinkOverride<EventSinkFn> sink_{EventSink, CaptureSick};
    sim::PtyPair pair;
    sim::PlantPeer scanner;
};

TEST_F(SickReaderTest, FifoInOrderOverflowUnderflowAndClearing) {
    SickSerialLink reader(Module("BarcodeBufferSize=3\nVerbose=1\n"));
    for (const char* code : {"A1", "B2", "C3", "D4"}) Scan(code);
    // D4 must be refused before the first Take. Taking A1 earlier would free a slot, and D4 would
    // fit.
    ASSERT_TRUE(WaitUntil(
            [] { return HasTraceContaining("SickSerialLink: Discarding barcode 'D4'"); }));
    EXPECT_TRUE(HasTraceContaining("SickSerialLink: Buffer overflow!"));
    EXPECT_EQ(Raised(EVENT_SICK_SERIAL_LINK_BUFFER_OVERFLOW), 1);
    EXPECT_EQ(Take(reader), "A1");
    EXPECT_EQ(Take(reader), "B2");
    EXPECT_EQ(Take(reader), "C3");
    // The fourth take meets an empty buffer and is the one that raises the single underflow event
    // checked below.
    EXPECT_EQ(Take(reader), "(none)");
    EXPECT_TRUE(HasTraceContaining("SickSerialLink: Buffer underflow!"));
    EXPECT_EQ(Raised(EVENT_SICK_SERIAL_LINK_BUFFER_UNDERFLOW), 1);

    // A stop keeps the barcodes unless so configured.
    Scan("E5");
    ASSERT_TRUE(WaitUntil([] { return HasTraceContaining("Barcode: E5"); }));
    // 2 is the acquisition stop, 1 the end of a normalisation. Neither may empty the buffer while
    // its key is absent from the module file.
    reader.OnAcquisitionEvent(2);
    reader.OnAcquisitionEvent(1);
    EXPECT_EQ(Take(reader), "E5");
}

TEST_F(SickReaderTest, SizeZeroLongBarcodesClearOnStopAndAClosedLine) {
    SickSerialLink reader(Module("ClearBarcodeBufferOnAcquisitionStop=1\nVerbose=1\n"));
    // No BarcodeBufferSize is written here, which leaves room for one barcode.
    EXPECT_EQ(reader.GetBufferSize(), 1);
    // One byte more than the reader keeps: the barcode is reported, cut to 63 bytes and still
    // stored.
    Scan(std::string(64, 'L'));
    ASSERT_TRUE(WaitUntil([] { return HasTraceContaining("Barcode: LLL"); }));
    EXPECT_TRUE(HasTraceContaining("ERROR: SickSerialLink: Barcode exceeds maximum length of 63 "
                                   "bytes!"));
    reader.OnAcquisitionEvent(1);  // normalisation end: not configured
    EXPECT_EQ(Take(reader), std::string(63, 'L'));
    Scan("F6");
    ASSERT_TRUE(WaitUntil([] { return HasTraceContaining("Barcode: F6"); }));
    reader.OnAcquisitionEvent(2);
    EXPECT_TRUE(HasTraceContaining("BarcodeFifo cleared on AcquisitionStop event!"));
    EXPECT_EQ(Take(reader), "(none)");

    // The scanner's line goes away: event 63, and the reader answers underflow from then on.
    pair.Stop();
    ASSERT_TRUE(
            WaitUntil([] { return Raised(EVENT_SICK_SERIAL_LINK_CONNECTION_CLOSED) == 1; }));
    EXPECT_TRUE(HasTraceContaining("SickSerialLink: Connection Closed. Error code"));
    EXPECT_EQ(Take(reader), "(none)");
}

// Frames at their extremes, each followed by a marker frame: a refused frame takes no slot,
// so the marker is the next barcode; an accepted one comes first, cut to 63 bytes.
TEST_F(SickReaderTest, BarcodeFramesAtTheirExtremes) {
    SickSerialLink reader(Module("BarcodeBufferSize=2\nVerbose=1\n"));
    // Built by count, since a string made from the literal "\0" would be empty.
    const std::string nul(1, '\0');
    // Only a mark in the table, never a text the reader returns. An empty string could not serve,
    // because the empty frame is accepted and stored as "".
    const std::string refused = "(refused)";
    struct Case {
        const char* name;
        std::string barcode;
        std::string stored;
        const char* line;
    } cases[] = {
            {"empty", "", "", nullptr},
            {"only a NUL", nul, refused, "refused: NUL byte at offset 0 of 1."},
            {"a NUL inside", "AB" + nul + "CD", refused, "refused: NUL byte at offset 2 of 5."},
            {"a NUL past the cut", std::string(70, 'N') + nul, refused, "offset 70 of 71."},
            {"63 bytes", std::string(63, 'F'), std::string(63, 'F'), nullptr},
            {"64 bytes", std::string(64, 'G'), std::string(63, 'G'),
             "Barcode exceeds maximum length of 63 bytes!"},
            // Past the port's frame buffer only the frame's tail arrives: refused, no slot.
            {"1 MB", std::string(1 << 20, 'M'), refused, "bytes without their start"},
    };
    int marker = 0;
    for (const Case& c : cases) {
        testsupport::ClearTrace();
        // Every case has its own marker, END1 to END7, so a late line of an earlier case cannot
        // end the wait.
        const std::string end = "END" + std::to_string(++marker);
        Scan(c.barcode);
        Scan(end);
        // The marker is sent second, so its trace line shows that the frame before it has been
        // dealt with.
        ASSERT_TRUE(WaitUntil([&] { return HasTraceContaining(("Barcode: " + end).c_str()); }))
                << "waited for the marker after " << c.name;
        if (c.line) {
            EXPECT_TRUE(HasTraceContaining(c.line)) << c.name;
        }
        if (c.stored != refused) {
            EXPECT_EQ(Take(reader), c.stored) << c.name;
        }
        // With this take the buffer is empty again, so the two slots suffice for the next case's
        // frame and marker.
        EXPECT_EQ(Take(reader), end) << c.name;
        EXPECT_FALSE(HasTraceContaining("Buffer overflow")) << c.name;
    }
    EXPECT_EQ(Raised(EVENT_SICK_SERIAL_LINK_BUFFER_OVERFLOW), 0);
}

// The module file's numbers at their extremes: bounded to the registered range or choices,
// with a line naming the key, the value, the file and the bound.
TEST_F(SickReaderTest, SettingsAtTheirExtremesAreBounded) {
    // Sizes of 0 and -1 quietly become 1, while too large a size is cut to 128 with a warning. The
    // last row expects 4294967295 to be reported as 2147483647: a number past the int range
    // saturates and does not wrap to -1.
    struct Case {
        const char* keys;
        int bufferSize;
        const char* line;  // nullptr: nothing refused
    } cases[] = {
            {"BarcodeBufferSize=0\n", 1, nullptr},
            {"BarcodeBufferSize=-1\n", 1, nullptr},
            {"BarcodeBufferSize=128\n", 128, nullptr},
            {"BarcodeBufferSize=2147483647\n", 128, "BarcodeBufferSize 2147483647 in "},
            {"BarcodeBufferSize=4294967295\n", 128, "outside 1 to 128; using 128."},
            {"ClearBarcodeBufferOnInputSignal=0\n", 1, "ClearBarcodeBufferOnInputSignal 0 in "},
            {"ClearBarcodeBufferOnInputSignal=2147483647\n", 1,
             "outside -1 and 4 to 10; using -1."},
            {"ErrorOutputSignal=-1\n", 1, "ErrorOutputSignal -1 in "},
            {"ErrorOutputSignal=4294967295\n", 1, "ErrorOutputSignal 2147483647 in "},
    };
    for (const Case& c : cases) {
        // The warnings come while the reader is constructed, so the trace has to be emptied before
        // that.
        testsupport::ClearTrace();
        SickSerialLink reader(Module(c.keys));
        EXPECT_EQ(reader.GetBufferSize(), c.bufferSize) << c.keys;
        if (c.line) {
            EXPECT_TRUE(HasTraceContaining(c.line)) << c.keys;
            EXPECT_TRUE(HasTraceContaining("Sick.ini")) << c.keys;
        } else {
            EXPECT_FALSE(HasTraceContaining("WARNING: SickSerialLink")) << c.keys;
        }
    }
}

}  // namespace
