// The customer result links with a plant computer (plant_peer.py) as the client: over TCP
// for the socket link, with pyserial on a socat pseudo-terminal pair for the serial link.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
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
#include "platform/net/Net.h"
#include "platform/text/Text.h"
#include "simulators/serialdevices/DeviceRig.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/InfoContainer.h"
#include "tessaro/plant/ResultLinks.h"

using testsupport::CountTraceContaining;
using testsupport::HasTraceContaining;

namespace {

// Strings and not characters, so that + joins them to text. They must stay above kPoll, since
// constants of one source file are initialised in the order they are written.
const std::string STX = "\x02", ETX = "\x03";
const std::string kPoll = STX + "X" + ETX;

// Guards g_events, as a link may raise events from a thread of its own while the test counts them.
std::mutex g_lock;
std::vector<std::pair<int, std::string>> g_events;  // code and its argument as text

// Stands in for the event sink during a ResultLinkTest. Calls without EVENT_RAISE are passed over;
// of the others the code alone is kept, and the variable arguments are not read.
void Capture(int code, int flags, EventCallbackFn, EventCallbackFn, EventCallbackFn, int, void*,
             ...) {
    if (!(flags & EVENT_RAISE)) return;
    std::lock_guard<std::mutex> guard(g_lock);
    g_events.push_back({code, std::string()});
}
int EventCount(int code) {
    std::lock_guard<std::mutex> guard(g_lock);
    int n = 0;
    for (const auto& e : g_events) n += e.first == code;
    return n;
}

// A record as the plant computer expects it, W = 46.
std::string Record(const std::string& barcode, const std::string& digits, char flag,
                   int width = 46) {
    // The barcode must not exceed 63 characters, or the unsigned subtraction wraps to a huge count
    // of blanks.
    std::string field = barcode + std::string(63 - barcode.size(), ' ');
    // A narrow field is the start of the 63 characters; a wider one gets its extra blanks in
    // front. Width 70 means 7 blanks and then all 63.
    field = width <= 63 ? field.substr(0, size_t(width))
                        : std::string(size_t(width - 63), ' ') + field;
    // Nine bytes surround the field: STX, the X, five digits, the flag and ETX. Width 46 gives 55
    // bytes and width 70 gives 79.
    return STX + "X" + field + digits + flag + ETX;
}

using testsupport::WaitUntil;

TEST(ResultRecords, FieldsValuesAndTheEmptyRecord) {
    testsupport::ClearAll();
    ResultRecordRing::Entry e;
    // An entry's barcode is padded with blanks to 63 characters and closed with a zero, so the
    // memcpy of "ABC" replaces only the first three.
    std::memset(e.field, ' ', 63);
    e.field[63] = 0;
    std::memcpy(e.field, "ABC", 3);
    char out[128];
    // The digits are hundredths, cut off and not rounded: 12.345 gives 01234 and 999.999 gives
    // 99999. Negative values become 00000, and 1234.5 is held at 99999 because only five digits
    // fit.
    struct Case {
        double value;
        int contamination;
        const char* digits;
        char flag;
    } cases[] = {{12.345, 1, "01234", 'Y'},  {-1.0, 0, "00000", 'N'},   {0.0, 0, "00000", 'N'},
                 {999.999, 0, "99999", 'N'}, {1234.5, 0, "99999", 'N'}, {-3.0, 0, "00000", 'N'}};
    for (const Case& c : cases) {
        e.chemicalLean = c.value;
        e.contamination = c.contamination;
        ASSERT_EQ(ResultRecordRing::Form(&e, 46, out), 55);
        EXPECT_EQ(std::string(out, 55), Record("ABC", c.digits, c.flag)) << c.value;
    }
    // Without an entry the record keeps its length, so a poll can be answered when nothing is
    // waiting: 46 + 5 + 1 = 52 zeros between the X and ETX.
    ASSERT_EQ(ResultRecordRing::Form(nullptr, 46, out), 55);
    EXPECT_EQ(std::string(out, 55), STX + "X" + std::string(52, '0') + ETX);
    e.chemicalLean = 1.0;
    ASSERT_EQ(ResultRecordRing::Form(&e, 70, out), 79);
    EXPECT_EQ(std::string(out, 79), Record("ABC", "00100", 'N', 70));

    // Too wide a field: the error, and records that still end in ETX at 128 bytes.
    ResultLinkSettings settings;
    testsupport::ScratchFolder folder{"resultrecords"};
    IniFile file(folder.SystemPath() + L"\\Link.ini");
    file.WriteInt(L"DrusselSocketServerLink", L"BarcodeFieldLen", 200);
    file.WriteInt(L"DrusselSocketServerLink", L"BarcodeBufferSize", 0);
    settings.Read(&file, "DrusselSocketServerLink");
    EXPECT_TRUE(HasTraceContaining(
            "ERROR: DrusselSocketServerLink: BarcodeFieldLen too big for RecordSize!"));
    // The width of 200 is cut to 119, as 119 + 9 = 128 is the largest record.
    EXPECT_EQ(settings.RecordSize(), 128);
    EXPECT_EQ(settings.bufferSize, 1);
    EXPECT_TRUE(HasTraceContaining("BarcodeBufferSize 0 too small! Using 1."));
    // Fills `out` to its last byte, so a larger record limit would need a larger buffer here and
    // wherever Form writes.
    ASSERT_EQ(ResultRecordRing::Form(&e, settings.fieldWidth, out), 128);
    EXPECT_EQ(out[127], '\x03');
}

// Values of the module file at their extremes: each bounded where it is read, with a line
// naming the key, its value and the bound, and no arithmetic that wraps.
TEST(ResultLinkSettings, ExtremeValuesAreBoundedWithoutWrap) {
    // Each case sets one key; the other two columns then show the defaults of 46, 32 and 60000.
    // The value 4294967295 is held at 2147483647 and does not wrap to -1, which the text expected
    // for ClientIdleTime shows. That key is in seconds: 86400 s are 86400000 ms and fit an int,
    // while 2147483647 s would not.
    struct Case {
        const char* key;
        const char* value;
        int width, buffer, idleMs;
        const char* line;  // nullptr: nothing logged
    } cases[] = {
            {"BarcodeFieldLen", "0", 0, 32, 60000, nullptr},
            {"BarcodeFieldLen", "-1", 0, 32, 60000, "BarcodeFieldLen -1 in "},
            {"BarcodeFieldLen", "2147483640", 119, 32, 60000, "BarcodeFieldLen 2147483640 in "},
            {"BarcodeFieldLen", "2147483647", 119, 32, 60000, "too big for RecordSize!"},
            {"BarcodeFieldLen", "4294967295", 119, 32, 60000, "too big for RecordSize!"},
            {"BarcodeFieldLen", "", 0, 32, 60000, nullptr},
            {"BarcodeBufferSize", "0", 46, 1, 60000, "BarcodeBufferSize 0 too small!"},
            {"BarcodeBufferSize", "-1", 46, 1, 60000, "BarcodeBufferSize -1 too small!"},
            {"BarcodeBufferSize", "2147483647", 46, 1024, 60000,
             "BarcodeBufferSize 2147483647 in "},
            {"BarcodeBufferSize", "4294967295", 46, 1024, 60000, "above 1024; using 1024."},
            {"ClientIdleTime", "0", 46, 32, 0, nullptr},
            {"ClientIdleTime", "-1", 46, 32, 0, "ClientIdleTime -1 in "},
            {"ClientIdleTime", "2147483647", 46, 32, 86400000,
             "outside 0 to 86400 s; using 86400."},
            {"ClientIdleTime", "4294967295", 46, 32, 86400000, "ClientIdleTime 2147483647 in "},
    };
    testsupport::ScratchFolder folder{"resultsettings"};
    for (const Case& c : cases) {
        // Clears the trace for each case, and a new IniFile starts without the key of the case
        // before, so neither can influence the next result.
        testsupport::ClearAll();
        IniFile file(folder.SystemPath() + L"\\Link.ini");
        file.WriteString(L"DrusselSocketServerLink", plat::Utf8ToWide(c.key),
                         plat::Utf8ToWide(c.value), true);
        ResultLinkSettings settings;
        settings.Read(&file, "DrusselSocketServerLink");
        const std::string what = std::string(c.key) + "=" + c.value;
        EXPECT_EQ(settings.fieldWidth, c.width) << what;
        EXPECT_EQ(settings.RecordSize(), c.width + 9) << what;
        EXPECT_EQ(settings.bufferSize, c.buffer) << what;
        EXPECT_EQ(settings.idleMs, c.idleMs) << what;
        if (c.line) {
            EXPECT_TRUE(HasTraceContaining(c.line)) << what;
            // The messages with " in " go on to name the file, so for those the file name is
            // looked for too.
            if (std::strstr(c.line, " in ")) {
                EXPECT_TRUE(HasTraceContaining("Link.ini")) << what;
            }
        } else {
            // Searching for the section name catches whatever the settings might have logged, not
            // just one known message.
            EXPECT_EQ(CountTraceContaining("DrusselSocketServerLink"), 0u) << what;
        }
    }
}

TEST(ResultRecords, RingOverwritesAndAcknowledges) {
    ResultRecordRing ring;
    // Two slots, so the third record is the first that has to overwrite something.
    ring.Build(2);
    char lost[64];
    EXPECT_EQ(ring.Pending(), nullptr);
    // Queue returns true only when it overwrites a record that was not acknowledged; the barcode
    // of that record is then in `lost`.
    EXPECT_FALSE(ring.Queue("A", 1, 0, lost));
    EXPECT_FALSE(ring.Queue("B", 2, 0, lost));
    EXPECT_TRUE(ring.Queue("C", 3, 0, lost));  // A was never acknowledged
    EXPECT_EQ(std::string(lost, 1), "A");
    ASSERT_NE(ring.Pending(), nullptr);
    // With A overwritten, B is the oldest record still waiting, and Pending hands out the oldest
    // first.
    EXPECT_EQ(ring.Pending()->field[0], 'B');
    // An acknowledgement is compared over the width of the field, so the blanks after the barcode
    // count as well.
    const std::string fieldB = "B" + std::string(45, ' ');
    EXPECT_TRUE(ring.Acknowledge(fieldB.c_str(), 46));
    EXPECT_FALSE(ring.Acknowledge(fieldB.c_str(), 46));  // already acknowledged
    // The acknowledged record is skipped and the next one moves up, without anything being queued.
    EXPECT_EQ(ring.Pending()->field[0], 'C');
    EXPECT_FALSE(ring.Queue("D", 4, 0, lost));  // B was acknowledged: lost silently
    // A ring without slots stores nothing, reports no loss and has nothing pending, so callers
    // need no check of their own.
    ring.Build(0);
    EXPECT_FALSE(ring.Queue("E", 5, 0, lost));
    EXPECT_EQ(ring.Pending(), nullptr);
}

// An image as the lane hands it over.
struct Product {
    // The image is created by the member's initialiser before this body runs. The constructor
    // takes one reference and the destructor gives it back, so a Product must not be copied: both
    // copies would release the same reference.
    explicit Product(const wchar_t* barcode, double cl, bool rejected, int count,
                     bool bone = false) {
        image->AddRef();
        image->barcode = barcode;
        image->chemicalLean = cl;
        image->rejected = rejected;
        image->productCount = count;
        if (bone) {
            // Adds a customer code that marks bone in the product. The socket link test uses it to
            // show that such a product is sent with 'N' although it was rejected.
            auto* code = new InfoContainer();
            code->AddRef();
            code->kind = InfoContainer::KindCustomerCode;
            code->payload.customerCode.boneInProduct = 1;
            image->AddInfoContainer(code);
        }
    }
    ~Product() { image->Release(); }
    ImageInfo* image = new ImageInfo();
};

// Gives each test a scratch folder for its module file, a plant computer as the client and an
// event sink that records. The links are local to the tests, so they are gone before these members
// are destroyed.
class ResultLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        std::lock_guard<std::mutex> guard(g_lock);
        g_events.clear();
    }
    // Writes `keys` into one section of Link.ini and returns the path for a link's constructor.
    // Every line must have the form Key=Value and end in a newline, the last one too, because the
    // loop cuts at both characters without checking that they were found.
    std::wstring Module(const std::wstring& section, const std::string& keys) {
        const std::wstring path = folder.SystemPath() + L"\\Link.ini";
        IniFile* file = GetIniManager()->OpenFile(path);
        // A test may call this twice for the same path; what the first call wrote must not remain.
        file->Clear();
        std::string rest = keys;
        while (!rest.empty()) {
            const size_t eq = rest.find('='), nl = rest.find('\n');
            file->WriteString(section, std::wstring(rest.begin(), rest.begin() + long(eq)),
                              std::wstring(rest.begin() + long(eq) + 1, rest.begin() + long(nl)),
                              true);
            rest = rest.substr(nl + 1);
        }
        file->WriteFile();
        GetIniManager()->ReleaseFile(path);
        return path;
    }
    // Binding to port 0 lets the system pick a free port, which is read back and returned; 0 means
    // failure. Nothing keeps the port reserved until the link listens on it.
    static int FreePort() {
        plat::net::Listener probe;
        if (!probe.Create() || !probe.Bind("127.0.0.1", 0)) return 0;
        return probe.LocalPort();
    }
    // Sends the bytes and waits for the reply number n (from 1).
    std::string Exchange(const std::string& bytes, size_t n) {
        // The number counts all replies since the peer was started, so callers raise it by one per
        // poll. Too low a number would return an older reply at once. Messages that get no answer,
        // such as acknowledgements, are sent with plant.Send instead.
        plant.Send(bytes);
        // A missing reply becomes a text that no record can equal, so the comparison in the test
        // fails and shows why.
        if (!WaitUntil([&] { return plant.Replies().size() >= n; })) return "(none)";
        return plant.Replies()[n - 1];
    }

    testsupport::ScratchFolder folder{"resultlink"};
    // Being a member, it is in place before a test creates its link, so an event raised in a
    // link's constructor is recorded too.
    testsupport::SinkOverride<EventSinkFn> sink_{EventSink, Capture};
    sim::PlantPeer plant;
};

TEST_F(ResultLinkTest, SocketLinkPollsAcksAndBadInput) {
    const int port = FreePort();
    ASSERT_GT(port, 0);
    DrusselSocketServerLink link(
            Module(L"DrusselSocketServerLink", "Port=" + std::to_string(port) + "\nVerbose=1\n"));
    ASSERT_TRUE(plant.StartTcp(port, folder.Path().string()));
    size_t n = 0;
    // Nothing has been reported yet, and the poll is answered all the same, with the empty record.
    EXPECT_EQ(Exchange(kPoll, ++n), STX + "X" + std::string(52, '0') + ETX);

    Product a(L"ABC", 12.345, true, 1), b(L"DEF", -1.0, true, 2, true);
    link.ReportImage(a.image);
    link.ReportImage(b.image);
    // The trace rounds to 12.35 while the record below carries the cut-off 01234; the two are
    // formed separately.
    EXPECT_TRUE(HasTraceContaining(
            "NOTE: DrusselSocketServerLink::setCLAndContamination( ABC, 12.35, Y, 1 )"));
    const std::string recordA = Record("ABC", "01234", 'Y');
    EXPECT_EQ(Exchange(kPoll, ++n), recordA);
    // Split over two segments, after garbage: answered once the poll is whole.
    plant.Send("zz" + STX);
    // The garbage and the lone STX must bring no reply of their own, or the count would be one
    // ahead here and in every exchange after it.
    EXPECT_EQ(Exchange("X" + ETX, ++n), recordA);
    // The second poll came without an acknowledgement of the first answer, so the same record is
    // repeated and one warning is logged.
    EXPECT_EQ(CountTraceContaining("WARNING: DrusselSocketServerLink: No acknowlegde for barcode "
                                   "'ABC"),
              1u);
    // A foreign acknowledgement and one without its ETX change nothing.
    plant.Send(Record("XYZ", "01234", 'Y'));
    std::string noEtx = recordA;
    // Replaces only the last byte: barcode and values match, so the missing ETX is the sole reason
    // to reject it.
    noEtx.back() = 'Q';
    plant.Send(noEtx);
    EXPECT_EQ(Exchange(kPoll, ++n), recordA);
    EXPECT_TRUE(HasTraceContaining("(no ETX)"));

    // The client goes before its acknowledgement: the next one gets the record.
    plant.Reconnect();
    EXPECT_EQ(Exchange(kPoll, ++n), recordA);
    plant.Send(recordA);
    // DEF moves up only now that ABC is acknowledged. Its value of -1.0 is sent as 00000.
    EXPECT_EQ(Exchange(kPoll, ++n), Record("DEF", "00000", 'N'));  // bone flag: 'N'
    plant.Send(Record("DEF", "00000", 'N'));
    EXPECT_EQ(Exchange(kPoll, ++n), STX + "X" + std::string(52, '0') + ETX);

    // A new port in the module file: the link listens there and keeps its records.
    link.setCLAndContamination("GHI", 1.0, 0, 3);
    // Picked while the link still holds the old port, so the new one is sure to differ.
    const int moved = FreePort();
    {
        const std::wstring path = folder.SystemPath() + L"\\Link.ini";
        IniFile* file = GetIniManager()->OpenFile(path);
        file->WriteInt(L"DrusselSocketServerLink", L"Port", moved);
        int other = 0;
        file->WriteFile(true, &other);
        GetIniManager()->ReleaseFile(path);
    }
    // Checked without waiting: the link has already moved when WriteFile returns.
    EXPECT_EQ(link.PortInUse(), moved);
    plant.Stop();
    ASSERT_TRUE(plant.StartTcp(moved, folder.Path().string()));
    // The peer was started anew and counts its replies from 1 again.
    EXPECT_EQ(Exchange(kPoll, 1), Record("GHI", "00100", 'N'));

    // A second link on the taken port.
    DrusselSocketServerLink taken(
            Module(L"DrusselSocketServerLink", "Port=" + std::to_string(moved) + "\n"));
    EXPECT_TRUE(HasTraceContaining(
            ("ERROR: DrusselSocketServerLink: Cannot listen to port " + std::to_string(moved))
                    .c_str()));
    // Still in the constructor of the second link, the failure is both logged and raised as one
    // event. The first link keeps the port.
    EXPECT_EQ(EventCount(EVENT_DRUSSEL_SOCKET_CANNOT_LISTEN), 1);
}

// A plant computer that connects and says nothing held the link for good: the poll of the
// next client waited behind it. With the idle time it is closed and the poll is answered.
TEST_F(ResultLinkTest, ASilentClientIsClosedAfterTheIdleTimeAndTheNextPollIsAnswered) {
    const int port = FreePort();
    ASSERT_GT(port, 0);
    DrusselSocketServerLink link(Module(L"DrusselSocketServerLink",
                                        "Port=" + std::to_string(port) + "\nClientIdleTime=1\n"));
    // Waiting in the ring before either client connects, so the answer to the poll can be told
    // from an empty record.
    link.setCLAndContamination("ABC", 1.0, 0, 1);
    int error = 0;
    plat::net::Socket silent =
            plat::net::ConnectTcp("127.0.0.1", static_cast<uint16_t>(port), 10000, &error);
    ASSERT_TRUE(silent.Valid()) << error;
    // Far longer than the idle time of one second, so the recv at the end is ended by the link and
    // not by the client's own timeout.
    plat::net::SetTimeouts(silent, 60000);
    // The second client queues behind the first, which the server took first.
    ASSERT_TRUE(plant.StartTcp(port, folder.Path().string()));
    EXPECT_EQ(Exchange(kPoll, 1), Record("ABC", "00100", 'N'));
    EXPECT_TRUE(HasTraceContaining("NOTE: SocketServer: No data from the client for 1000 ms"));
    char byte = 0;
    // recv returns 0 when the other side has closed the connection; a timeout would give -1.
    EXPECT_EQ(recv(silent.Handle(), &byte, 1, 0), 0) << "the silent client is closed";
}

TEST_F(ResultLinkTest, SocketLinkThroughputAndOverflow) {
    const int port = FreePort();
    // One slot makes the second unacknowledged record overflow at once. The barcode is replaced by
    // the product count, and with IgnoreRejects the flag stays 'N' although all three images are
    // rejected.
    DrusselSocketServerLink link(Module(L"DrusselSocketServerLink",
                                        "Port=" + std::to_string(port) +
                                                "\nBarcodeBufferSize=1\nUseThroughputAsBarcode="
                                                "1\nIgnoreRejects=1\n"));
    ASSERT_TRUE(plant.StartTcp(port, folder.Path().string()));
    Product a(L"ABC", 50.0, true, 17), b(L"DEF", 51.0, true, 18), c(L"GHI", 52.0, true, 19);
    link.ReportImage(a.image);
    EXPECT_EQ(Exchange(kPoll, 1), Record("17", "05000", 'N'));
    plant.Send(Record("17", "05000", 'N'));
    EXPECT_EQ(Exchange(kPoll, 2), STX + "X" + std::string(52, '0') + ETX);
    link.ReportImage(b.image);  // overwrites the acknowledged record silently
    EXPECT_EQ(EventCount(EVENT_DRUSSEL_SOCKET_BUFFER_OVERFLOW), 0);
    // The record of 18 was never polled or acknowledged, so this one costs it its slot, which is
    // logged with the lost barcode and raised as an event.
    link.ReportImage(c.image);
    EXPECT_TRUE(HasTraceContaining(
            "ERROR: DrusselSocketServerLink: Buffer overflow. Discarding barcode \"18 "));
    EXPECT_EQ(EventCount(EVENT_DRUSSEL_SOCKET_BUFFER_OVERFLOW), 1);
    // The newest record wins: 19 is sent, and 18 is gone.
    EXPECT_EQ(Exchange(kPoll, 3), Record("19", "05200", 'N'));
}

TEST_F(ResultLinkTest, SerialLinkPollsAcksResetsAndKeepsRecordsOverAChange) {
    sim::PtyPair pair;
    ASSERT_TRUE(pair.Start(folder.Path().string()));
    // Ties port number 4 to the pseudo-terminal. The ComPortNumber written below has to be the
    // same, and both must be in place before the link is created.
    pair.MapPort(4);
    const std::wstring path = Module(L"DrusselSerialServerLink", "Verbose=1\n");
    {
        // Module writes a single section, so the communication parameters are added in a second
        // step.
        IniFile* file = GetIniManager()->OpenFile(path);
        file->WriteInt(L"CommunicationParameters", L"ComPortNumber", 4);
        file->WriteInt(L"CommunicationParameters", L"ReadTimeout", 3);
        file->WriteFile();
        GetIniManager()->ReleaseFile(path);
    }
    DrusselSerialServerLink link(path);
    ASSERT_TRUE(plant.Start(pair, folder.Path().string()));
    size_t n = 0;
    link.setCLAndContamination("ABC", 12.345, 1, 1);
    link.setCLAndContamination("DEF", 20.0, 0, 2);
    const std::string recordA = Record("ABC", "01234", 'Y');
    EXPECT_EQ(Exchange("q" + kPoll, ++n), recordA);  // a byte before the STX
    // Polled again without an acknowledgement: as on the socket link, the same record is repeated
    // and a warning logged.
    EXPECT_EQ(Exchange(kPoll, ++n), recordA);
    EXPECT_TRUE(HasTraceContaining("DrusselSerialServerLink: No acknowlegde for barcode 'ABC"));
    plant.Send(recordA);
    EXPECT_EQ(Exchange(kPoll, ++n), Record("DEF", "02000", 'N'));

    // A half acknowledgement times out and is dropped; the record is still pending.
    plant.Send(recordA.substr(0, 20));
    // The poll may only follow after the timeout; sent earlier, its bytes would be taken for the
    // remainder of the half record.
    ASSERT_TRUE(WaitUntil(
            [] { return HasTraceContaining("DrusselSerialServerLink: read timeout."); }));
    EXPECT_EQ(Exchange(kPoll, ++n), Record("DEF", "02000", 'N'));

    // A settings change of the same ring size keeps what was not acknowledged.
    {
        IniFile* file = GetIniManager()->OpenFile(path);
        file->WriteInt(L"DrusselSerialServerLink", L"IgnoreRejects", 1);
        int other = 0;
        file->WriteFile(true, &other);
        GetIniManager()->ReleaseFile(path);
    }
    EXPECT_EQ(Exchange(kPoll, ++n), Record("DEF", "02000", 'N'));

    // Reset: the ring is empty.
    plant.Send(STX + "R" + ETX);
    EXPECT_EQ(Exchange(kPoll, ++n), STX + "X" + std::string(52, '0') + ETX);
    plant.Send(STX + "Q" + ETX);
    // There is no reply to wait for here either, so the log line is the only sign that the message
    // was handled.
    ASSERT_TRUE(WaitUntil([] {
        return HasTraceContaining(
                "DrusselSerialServerLink: Message with unknown type 'Q' received.");
    }));
}

}  // namespace
