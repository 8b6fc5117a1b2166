// The USB-serial detector path: the command processor against a scripted far end of a socat
// pair, the interface against simulated gadget ports named in a port map of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/WaitUntil.h"
#include "platform/serial/SerialPort.h"
#include "simulators/detmodule/DetModuleRig.h"
#include "simulators/modbus/ModbusRig.h"
#include "tools/Probix/net/MX6USBConfiguration.h"
#include "tools/Probix/net/MX6USBInterface.h"
#include "tools/Probix/utils/WriteLog.h"

namespace mx6usbtest {

using Clock = std::chrono::steady_clock;

// The cast drops fractions, so 499.9 ms reads as 499. Lower bounds compared with it need a
// millisecond of slack.
int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

using testsupport::WaitUntil;

// Matches a fragment anywhere in a log line, so callers leave out whatever stands before or after
// it. A hit shows that the text was logged, not when.
bool Logged(const std::wstring& text) {
    const auto lines = Utils::Log().Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::wstring& l) { return l.find(text) != std::wstring::npos; });
}

// The far end of a pair, written and read by the test itself.
struct FarEnd {
    // The events come first, and the short circuit leaves the port unopened if they can't be made.
    bool Open(const std::string& path) { return port.CreateEvents() && port.Open(path); }
    void Send(const std::string& bytes) {
        size_t written = 0;
        port.Write(bytes.data(), bytes.size(), &written, 1000);
    }
    // The next command the processor sent, without its CR.
    std::string Command() {
        // Bytes are read singly so that nothing past the CR is taken and the next command stays in
        // the port for the next call. A timeout or an error ends the loop as well and returns what
        // was gathered, so a command that never came shows as an empty or cut string in the
        // caller's EXPECT_EQ, not as a hang.
        std::string line;
        char c = 0;
        size_t got = 0;
        while (port.Read(&c, 1, &got, 2000) == plat::SerialResult::Ok && got == 1 && c != '\r')
            line += c;
        return line;
    }
    plat::SerialPort port;
};

// Answers a connect as the view model does: by switching scanning on.
class Sink : public CVNQ::DataSink {
public:
    void DetectorDiscovered(CVNQ::Detector*) override { ++discovered; }
    // The pointer is stored before the count goes up, so a test that has seen lost reach 1 finds
    // the detector in LostOnes().
    void DetectorLost(CVNQ::Detector* d) override {
        std::lock_guard<std::mutex> hold(lock);
        lostOnes.push_back(d);
        ++lost;
    }
    // Because scanning is switched on in here, the tests can wait for lines right after Connect
    // without calling SetScanning themselves.
    void DetectorConnected(CVNQ::Detector* d) override {
        ++connected;
        d->Interface->SetScanning(d, true);
    }
    void DetectorDisconnected(CVNQ::Detector*) override { ++disconnected; }
    // Counts are kept per detector pointer, so a detector found anew on the same port starts from
    // zero and can't pass on its predecessor's lines.
    void LineReceived(CVNQ::Detector* d, const CVNQ::LineView&) override {
        std::lock_guard<std::mutex> hold(lock);
        ++lines[d];
    }
    // Indexing the map inserts a zero for a detector that has sent nothing, so this read changes
    // the map and needs the lock as much as LineReceived does.
    int Lines(CVNQ::Detector* d) {
        std::lock_guard<std::mutex> hold(lock);
        return lines[d];
    }
    std::vector<CVNQ::Detector*> LostOnes() {
        std::lock_guard<std::mutex> hold(lock);
        return lostOnes;
    }
    std::atomic<int> discovered{0}, lost{0}, connected{0}, disconnected{0};
    std::mutex lock;
    std::vector<CVNQ::Detector*> lostOnes;
    std::map<CVNQ::Detector*, int> lines;
};

// Members are destroyed in reverse order: the processor goes first, then the far end, and only
// then the pair and the folder both rely on.
class MX6USBProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pair has to run before either end is opened. The far end opens B by its path, while
        // the processor reaches the other end by the name COM4, which MapPort makes known.
        ASSERT_TRUE(pair.Start(folder.Path().string()));
        pair.MapPort(4);
        ASSERT_TRUE(far.Open(pair.B()));
        processor.Port.PortName = L"COM4";
        ASSERT_TRUE(processor.Port.Open());
    }
    testsupport::ScratchFolder folder{"probix-mx6usb"};
    sim::PtyPair pair;
    FarEnd far;
    MX6USB::CommandProcessor processor;
};

// A thread plays the gadget while the test thread queries, and each Command() must be the next one
// sent in exactly this order. The first thread is joined before the second starts, so the far end
// has one reader at a time.
TEST_F(MX6USBProcessorTest, RepliesMatchTheirCommandWithinHalfASecond) {
    std::string value;
    std::thread peer([&] {
        EXPECT_EQ(far.Command(), "DetectorScanRate?");
        far.Send("DetectorScanRate=800\r");
        EXPECT_EQ(far.Command(), "DetectorScanRate?");
        far.Send("DetectorMode=2050\r");  // another command's reply: not counted
    });
    EXPECT_TRUE(processor.Query("DetectorScanRate", value));
    EXPECT_EQ(value, "800");
    // The reply to another command must not end the wait: the query fails only once its half
    // second has run out. The bound is 499 because MsSince cuts off fractions.
    const auto start = Clock::now();
    EXPECT_FALSE(processor.Query("DetectorScanRate", value));
    EXPECT_GE(MsSince(start), 499);
    EXPECT_EQ(value, "800");  // untouched
    peer.join();

    // CR LF ends at the CR; record bytes outside streaming collect as reply text.
    std::thread peer2([&] {
        EXPECT_EQ(far.Command(), "DetectorName?");
        far.Send("DetectorName=X-Line\r\n");
        EXPECT_EQ(far.Command(), "DetectorExposureTime=40");
        // The length is given because the bytes contain zeros, at which a plain string would end:
        // six in front, A, B, 0x7F and 0x0D make 10. The literal is split before AB because both
        // letters are hex digits and would join the escape. The last byte is a CR, so these bytes
        // end as a line of their own and the true reply starts afresh.
        far.Send(std::string("\x55\xAA\x01\x00\x02\x00" "AB\x7F\x0D", 10));
        far.Send("DetectorExposureTime=40\r");
        // A record sent after scanning went off, with no CR in it, runs into the next reply.
        EXPECT_EQ(far.Command(), "DetectorScanRate=666");
        // Here the ten bytes hold an "=" and no CR, so they stand in front of the reply on the
        // same line. SetValue must still recognise its command in it.
        far.Send(std::string("\x55\xAA\x01\x00\x02\x00" "AB=C", 10));
        far.Send("DetectorScanRate=666\r");
        EXPECT_EQ(far.Command(), "DetectorScanRate?");
        // The same for a query. Cutting the line at its first "=" would give
        // "DDetectorScanRate=666" as the value, where 666 is expected.
        far.Send(std::string("\x55\xAA\x02\x00\x02\x00" "=D", 8));
        far.Send("DetectorScanRate=666\r");
    });
    EXPECT_TRUE(processor.Query("DetectorName", value));
    EXPECT_EQ(value, "X-Line");
    EXPECT_TRUE(processor.SetValue("DetectorExposureTime", "40", true));
    {
        std::lock_guard<std::mutex> hold(processor.Lock);
        EXPECT_EQ(processor.LastReply, "DetectorExposureTime=40");
    }
    EXPECT_TRUE(processor.SetValue("DetectorScanRate", "666", true));
    {
        // The reply is kept without the record bytes that ran into it, so LastReply equals the
        // command's own text.
        std::lock_guard<std::mutex> hold(processor.Lock);
        EXPECT_EQ(processor.LastReply, "DetectorScanRate=666");
    }
    EXPECT_TRUE(processor.Query("DetectorScanRate", value));
    EXPECT_EQ(value, "666");
    peer2.join();
    {
        // Nothing may stay behind in ReplyLine, or it would stand in front of the next reply. Both
        // fields are read under the processor's Lock.
        std::lock_guard<std::mutex> hold(processor.Lock);
        EXPECT_EQ(processor.LastReply, "DetectorScanRate=666");
        EXPECT_TRUE(processor.ReplyLine.empty());
    }
    // No peer thread runs any more, so the two calls below have to fail on the closed port alone.
    processor.Detach();
    EXPECT_FALSE(processor.Port.IsOpen);
    EXPECT_FALSE(processor.Query("DetectorName", value));  // closed
    EXPECT_FALSE(processor.SetValue("DetectorMode", "1", true));
}

TEST_F(MX6USBProcessorTest, ConnectDecodesTheDescriptionAndAProbeClosesThePort) {
    // Connect opens the port by name itself, so the one opened by SetUp is let go first.
    processor.Port.Close();
    std::thread peer([&] {
        // Scanning is switched off before anything is asked. This command gets no answer here, and
        // Connect still goes on to the description and then the firmware version.
        EXPECT_EQ(far.Command(), "DetectorScanning=0");
        EXPECT_EQ(far.Command(), "DetectorDescription?");
        // The description travels as one line with its markup escaped, and decoding takes off one
        // level only: "&lt;root&gt;" becomes "<root>", but "&amp;amp;" becomes "&amp;", which is
        // still well-formed inside the XML.
        far.Send("DetectorDescription=&lt;root&gt;&lt;device&gt;a&amp;amp;b&lt;/device&gt;&lt;/root&gt;\r");
        EXPECT_EQ(far.Command(), "DetectorFirmwareVersion?");
        far.Send("DetectorFirmwareVersion=fw-3.1\r");
    });
    std::string description;
    EXPECT_TRUE(processor.Connect(L"COM4", &description, nullptr));
    peer.join();
    EXPECT_EQ(description, "<root><device>a&amp;b</device></root>");
    EXPECT_EQ(processor.FirmwareVersion, "fw-3.1");
    EXPECT_FALSE(processor.Port.IsOpen);  // a probe
    // An ampersand that starts an entity stays and others become "_": "AT&T" gives "AT_T", "&amp;"
    // is kept, and "&&" gives two underscores.
    EXPECT_EQ(MX6USB::ReplaceBareAmpersands("AT&T &amp; &&"), "AT_T &amp; __");
}

class MX6USBInterfaceTest : public ::testing::Test {
protected:
    // Two simulated gadgets on COM7 and COM8 of the map (COM8 named as a gadget).
    void SetUp() override {
        Utils::Log().Open();
        const std::string dir = folder.Path().string();
        // The rig takes end B of its pair, while end A is the path that the port map hands to the
        // interface.
        for (int i = 0; i < 2; ++i) {
            std::filesystem::create_directory(dir + "/p" + std::to_string(i));
            ASSERT_TRUE(pairs[i].Start(dir + "/p" + std::to_string(i)));
            ASSERT_TRUE(rigs[i].StartSerial(pairs[i].B(), pairs[i].A()));
        }
        // COM7 gets no name line, so it is listed as "Communications Port (COM7)"; COM8 is listed
        // under the name given here.
        sim::WriteTextFile(dir + "/serialports", "COM7=" + pairs[0].A() + "\nCOM8=" + pairs[1].A() +
                                                         "\nCOM8.name=Gadget Serial\n");
        // This has to be set before a test calls OpenInterface, which looks for its ports in the
        // map. The 1 replaces a value already in the environment.
        setenv("TESSARO_SERIAL_PORTS", (dir + "/serialports").c_str(), 1);
    }
    // The cast relies on this interface giving its detectors MX6USB connection properties. Null
    // means that no listed detector has the port.
    CVNQ::Detector* On(const std::wstring& port) {
        for (CVNQ::Detector* d : usb.Detectors)
            if (static_cast<CVNQ::MX6USB::ConnectionProperties*>(d->Properties)->PortName == port)
                return d;
        return nullptr;
    }
    testsupport::ScratchFolder folder{"probix-mx6usb"};
    sim::PtyPair pairs[2];
    sim::DetModuleRig rigs[2];
    Sink sink;
    // Declared last and so destroyed first, while the sink it points to and the rigs behind its
    // ports still exist.
    MX6USB::Interface usb{&sink};
};

TEST_F(MX6USBInterfaceTest, TwoGadgetsFoundStreamedAndOnePulledOutMidMeasurement) {
    // Both gadgets get their settings before OpenInterface, which already reads their
    // descriptions. The line counts are far above the few lines awaited below, so neither stream
    // runs out during the test.
    rigs[0].Control(R"({"config": "1,6,64,5,2", "lines": 100000, "rate": 200})");
    rigs[1].Control(R"({"description": "<root><device><friendlyName>AT&T</friendlyName>)"
                    R"(<ConfigurationLocked>true</ConfigurationLocked><NumberOfModules>2</NumberOfModules>)"
                    R"(</device></root>", "lines": 100000, "rate": 200})");
    ASSERT_TRUE(usb.OpenInterface());
    ASSERT_EQ(usb.Detectors.size(), 2u);
    EXPECT_TRUE(Logged(L"Discovered 2 new detector(s)"));
    EXPECT_EQ(usb.GetInterfaceInfo(), "Communications Port (COM7)\r\nGadget Serial (COM8)\r\n");
    CVNQ::Detector* first = On(L"COM7");
    CVNQ::Detector* second = On(L"COM8");
    ASSERT_TRUE(first && second);
    // No geometry keys: 6 x 64 at 0.8 mm; a bare "&" reaches the parser as "_".
    EXPECT_EQ(first->Info.Name, "X-Line");
    EXPECT_EQ(first->Info.NumberOfModules, 6u);
    EXPECT_EQ(first->Info.TotalDiodes, 384u);
    EXPECT_FLOAT_EQ(first->Info.DiodePitch, 0.8f);
    EXPECT_EQ(first->Info.Version, "fw-2.7");
    EXPECT_TRUE(first->Info.Configurable);
    EXPECT_EQ(second->Info.Name, "AT_T");
    EXPECT_EQ(second->Info.NumberOfModules, 2u);
    // ConfigurationLocked in the second description clears the flag, and ConfigureDetector then
    // refuses that detector.
    EXPECT_FALSE(second->Info.Configurable);
    EXPECT_FALSE(usb.ConfigureDetector(second, nullptr));
    EXPECT_EQ(usb.SendCommand(first, "x"), "NOT IMPLEMENTED");
    EXPECT_EQ(usb.GetAddress(first), "COM7");
    // No detector gives "?", whereas a detector whose port has gone gives an empty address further
    // down.
    EXPECT_EQ(usb.GetAddress(nullptr), "?");
    EXPECT_FALSE(usb.IsConnected(first));  // probed, closed again

    // Command mode first: the geometry from "DetectorConfig", then streaming again.
    ASSERT_TRUE(usb.Connect(first));
    ASSERT_TRUE(WaitUntil([&] { return sink.Lines(first) > 3; }, 10000));
    // Incoming bytes are gathered as reply text only outside streaming, so scanning goes off
    // before the configuration is read.
    usb.SetScanning(first, false);
    usb.ReadConfiguration(first);
    // The probe had left "fw-2.7" here; ReadConfiguration overwrites it. The diode count now comes
    // from the 6 and 64 of the config string, again 6 x 64 = 384.
    EXPECT_EQ(first->Info.Version, "v 2.05");
    EXPECT_EQ(first->Info.Id, 1);
    EXPECT_EQ(first->Info.TotalDiodes, 384u);
    EXPECT_EQ(usb.GetScanRate(first), 800u);
    // The first detector has to be streaming when the second is pulled out, or its survival could
    // not be seen.
    usb.SetScanning(first, true);
    ASSERT_TRUE(usb.Connect(second));
    EXPECT_TRUE(usb.IsConnected(second));
    ASSERT_TRUE(WaitUntil([&] { return sink.Lines(second) > 3; }, 10000));

    // COM8 pulled out mid-measurement: its detector only is lost and its port let go.
    ASSERT_TRUE(rigs[1].Vanish());
    // The removal is noticed in the background, so the test waits for the sink's count and then
    // checks that the list holds the second detector alone.
    ASSERT_TRUE(WaitUntil([&] { return sink.lost == 1; }, 10000));
    EXPECT_EQ(sink.LostOnes(), std::vector<CVNQ::Detector*>{second});
    // The lost detector is still asked for its state through the old pointer, so the object has to
    // outlive its loss.
    EXPECT_FALSE(usb.IsConnected(second));
    EXPECT_EQ(usb.GetAddress(second), "");
    EXPECT_TRUE(Logged(L"Port: COM8 used by AT_T was removed!"));
    EXPECT_FALSE(second->DiodeStatistics.IsRunning());  // no thread left for it
    // Sampled after the loss, so the four or more further lines awaited next prove that the first
    // stream went on.
    const int before = sink.Lines(first);
    EXPECT_TRUE(WaitUntil([&] { return sink.Lines(first) > before + 3; }, 10000));
    EXPECT_TRUE(usb.IsConnected(first));

    // Back again: a new detector for the port, which streams.
    ASSERT_TRUE(rigs[1].Return());
    // The count runs on from the start: two detectors at opening and the returned gadget as the
    // third.
    ASSERT_TRUE(WaitUntil([&] { return sink.discovered == 3; }, 10000));
    CVNQ::Detector* again = On(L"COM8");
    ASSERT_TRUE(again != nullptr);
    EXPECT_NE(again, second);
    ASSERT_TRUE(usb.Connect(again));
    EXPECT_TRUE(WaitUntil([&] { return sink.Lines(again) > 3; }, 10000));
    usb.CloseInterface();
    EXPECT_TRUE(usb.Detectors.empty());
}

TEST(MX6USBConfigurationTest, EntriesAreCheckedInOrderAndLayoutsWritten) {
    const struct {
        const char* text;
        bool zeroFirst, valid;
    } addresses[] = {{"192.168.001.010", true, false}, {"192.168.1.10", true, true},
                     {"0.0.0.0", true, true},          {"0.255.255.0", false, false},
                     {"255.255.255.0", false, true},   {" 10.0.0.1", true, false},
                     {"256.1.1.1", true, false},       {"1.2.3", true, false},
                     {"1.2.3.4x", true, false}};
    for (const auto& a : addresses)
        EXPECT_EQ(MX6USB::IsValidIPv4(a.text, a.zeroFirst), a.valid) << a.text;

    PropertyMap properties{{"IpAddress", "192.168.1.10"}, {"Subnet", "255.255.255.0"},
                           {"Gateway", "0.0.0.0"}, {"DiodesPerModule", "260"}, {"Id", "33"}};
    // Keys missing from the map take defaults in the form, such as "NewSerial", six modules and
    // command port 56789, while the 260 diodes per module come from the map.
    MX6USB::ConfigurationForm form = MX6USB::FillForm(properties);
    EXPECT_FALSE(form.AutomaticIp);
    EXPECT_EQ(form.SerialNumber, "NewSerial");
    EXPECT_EQ(form.Name, "NewName");
    EXPECT_EQ(form.ModuleType, 2);
    EXPECT_EQ(form.DiodeLayout, 8);
    EXPECT_EQ(form.NumberOfModules, "6");
    EXPECT_EQ(form.PortCommands, "56789");
    // FillForm also adds keys to the map it is given, so a copy meant for comparing has to be
    // taken after the call.
    EXPECT_EQ(properties.count("SerialNumber"), 1u);  // created empty

    MX6USB::EntryError error;
    // The unchanged form passes, so each refusal below is due to its single change.
    EXPECT_TRUE(MX6USB::CheckForm(form, error));
    // Each row changes one entry and names the message and focus expected for it. The last sets
    // the data port to 56789, the default command port, and the focus then goes to the command
    // port's 2006, not to the changed entry's 2007.
    const struct {
        std::function<void(MX6USB::ConfigurationForm&)> change;
        const char* message;
        int focus;
    } refused[] = {
            {[](auto& f) { f.SerialNumber.clear(); }, "Serial Number cannot be left empty!", 2001},
            {[](auto& f) { f.IpAddress = "192.168.001.010"; },
             "'192.168.001.010' is NOT a valid IP Address!", 2003},
            {[](auto& f) { f.Subnet = "0.255.255.0"; }, "'0.255.255.0' is NOT a valid subnet address!",
             2004},
            {[](auto& f) { f.Gateway = "1.2.3"; }, "'1.2.3' is NOT a valid gateway address!", 2005},
            {[](auto& f) { f.PortCommands = "0"; }, "'0' is NOT a valid command port!", 2006},
            {[](auto& f) { f.PortData = "70000"; }, "'70000' is NOT a valid data port!", 2007},
            {[](auto& f) { f.PortData = "56789"; }, "Command and Data ports cannot be the same!", 2006},
    };
    for (const auto& r : refused) {
        // Every row starts from a fresh copy, so an earlier bad entry can't cause a later refusal.
        MX6USB::ConfigurationForm changed = form;
        r.change(changed);
        EXPECT_FALSE(MX6USB::CheckForm(changed, error)) << r.message;
        EXPECT_EQ(error.Message, r.message);
        EXPECT_EQ(error.Focus, r.focus);
    }
    MX6USB::ConfigurationForm automatic = form;
    automatic.AutomaticIp = true;
    automatic.Subnet = "0.255.255.0";  // not read while automatic
    EXPECT_TRUE(MX6USB::CheckForm(automatic, error));

    // Rows with a custom text type in their own diode count; the others take what the layout
    // number gives. Layout 1 shows 256 in the form but is written as 255, and the unknown layout
    // -1 is written as 128.
    const struct {
        int layout;
        const char* custom;
        const char* diodes;
        const char* reference;
    } layouts[] = {{MX6USB::CustomLayout, "260", "260", "4"}, {MX6USB::CustomLayout, "64", "64", "0"},
                   {1, nullptr, "255", "0"},  {6, nullptr, "68", "4"},
                   {5, nullptr, "34", "0"},   {-1, nullptr, "128", "0"}};
    for (const auto& l : layouts) {
        MX6USB::ConfigurationForm f = form;
        // The layout is chosen before the custom count goes in, since choosing one can itself fill
        // DiodesPerModule.
        MX6USB::ChooseDiodeLayout(f, l.layout);
        if (l.custom) f.DiodesPerModule = l.custom;
        // A new map for each row: a key that ApplyForm failed to write reads as an empty string
        // and fails the comparison.
        PropertyMap out;
        MX6USB::ApplyForm(f, out);
        EXPECT_EQ(out["DiodesPerModule"], l.diodes) << l.layout;
        EXPECT_EQ(out["ReferenceDiodesPerModule"], l.reference) << l.layout;
    }
    MX6USB::ChooseDiodeLayout(form, 1);
    EXPECT_EQ(form.DiodesPerModule, "256");
    EXPECT_EQ(form.DiodesPerBoard, "256");
    EXPECT_FALSE(form.DiodesEditable());
}

TEST_F(MX6USBInterfaceTest, DescriptionUploadAndAPortCutDuringIt) {
    ASSERT_TRUE(usb.OpenInterface());
    CVNQ::Detector* d = On(L"COM7");
    ASSERT_TRUE(d != nullptr);
    ASSERT_TRUE(usb.Connect(d));
    // A reference to the detector's live properties, so what ApplyAndUpload does to them shows
    // here without fetching them again.
    PropertyMap& map = d->Properties->Properties;
    MX6USB::ConfigurationForm form = MX6USB::FillForm(map);
    EXPECT_TRUE(usb.ConfigureDetector(d, nullptr) == false);  // no dialog installed: not OK
    form.SerialNumber = "S\r1";
    form.Name = "A&B";
    ASSERT_TRUE(MX6USB::ApplyAndUpload(usb, d, form));
    // The map keeps the name as typed; only the text sent to the gadget has its ampersand escaped,
    // as the query below shows.
    EXPECT_EQ(map["friendlyName"], "A&B");
    std::string stored;
    // Asks the gadget itself, so the checks see what arrived and not the interface's own copy.
    ASSERT_TRUE(usb.ProcessorOf(d)->Query("DetectorDescription", stored));
    // The CR went as a LF (which the gadget drops): the command was not cut at it.
    EXPECT_NE(stored.find("<SerialNumber>S1</SerialNumber>"), std::string::npos) << stored;
    EXPECT_NE(stored.find("<friendlyName>A&amp;B</friendlyName>"), std::string::npos) << stored;
    // The closing tag shows that the upload arrived to its end.
    EXPECT_NE(stored.find("</root>"), std::string::npos);

    // The port cut during the next upload: it fails, the detector keeps its description,
    // and the map shows the detector's values, not the unsent ones.
    rigs[0].Control(R"({"cut": ["DetectorDescription"]})");
    // This has to be a copy: map is a reference, and comparing it with itself would prove nothing.
    const PropertyMap before = map;
    form.Name = "Unsent";
    EXPECT_FALSE(MX6USB::ApplyAndUpload(usb, d, form));
    EXPECT_EQ(map, before);
    // The cut is withdrawn first, so that the query can be answered and compared with the
    // description stored earlier.
    rigs[0].Control("{}");
    std::string after;
    ASSERT_TRUE(usb.ProcessorOf(d)->Query("DetectorDescription", after));
    EXPECT_EQ(after, stored);
}

}  // namespace mx6usbtest
