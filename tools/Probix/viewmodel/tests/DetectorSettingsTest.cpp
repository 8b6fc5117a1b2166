/*
 * Tests the detectors' view model from its property rows down to the settings of two fake
 * detectors. A shared bench starts the model on a recording interface and replaces its dialogs
 * with functions the tests supply. Edits arrive either as typed rows or as remote commands, mostly
 * by calling the handlers directly and once through the server's socket. The checks compare the
 * detector's settings, the model's variables, the reply and the calls the interface recorded.
 * Separate tests cover the row sorting by itself and the description upload's status check.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/text/Text.h"
#include "tools/Probix/testsupport/FakeInterface.h"
#include "tools/Probix/utils/WriteLog.h"
#include "tools/Probix/viewmodel/DescriptionUpload.h"
#include "tools/Probix/viewmodel/Detectors.h"
#include "tools/Probix/viewmodel/SortedPropertyBag.h"

namespace {

// The recording interface; `adjustable` false stands for the replay interface.
class SettingsInterface : public probixtest::FakeInterface {
public:
    SettingsInterface(std::string name, CVNQ::DataSink* sink) : FakeInterface(sink, std::move(name)) {}
    // Read from a plain flag, so a test can switch the interface to replay behaviour halfway
    // through.
    bool SettingsAreAdjustable() override { return adjustable; }
    CVNQ::Detector* Add(const std::string& name, const std::string& serial) {
        CVNQ::Detector* d = FakeInterface::Add();
        d->Info.Name = name;
        d->Info.SerialNumber = serial;
        // The rows show two energy bands as DualEnergy, which the catalogue test looks for.
        d->Info.NumberOfModules = 4;
        d->Info.EnergyBands = 2;
        return d;
    }
    bool adjustable = true;
};

// A started model with detectors A and B and nothing selected. Tests select one themselves,
// because several check what happens without a selection.
struct Bench {
    ViewModel::Detectors model;
    SettingsInterface* io = nullptr;
    CVNQ::Detector *a = nullptr, *b = nullptr;
    std::vector<std::wstring> warnings;
    Bench() {
        Utils::Log().Open();
        // Must precede Start, which also brings the command server up; port 0 avoids a clash with
        // a port in use.
        model.commandServer.Port = 0;
        // Set before Start, which calls it. This is also where io gets its value, so adding the
        // detectors below depends on that call.
        model.MakeInterfaces = [this](CVNQ::DataSink* sink) {
            io = new SettingsInterface("TCP (test)", sink);
            return std::vector<CVNQ::IInterface*>{io};
        };
        model.ShowWarning = [this](const std::wstring& text) { warnings.push_back(text); };
        std::map<std::string, bool> selection{{"TCP (test)", true}};
        model.Start(selection, 0);
        a = io->Add("A", "S-1");
        b = io->Add("B", "S-2");
        // Differs from the 800 that A reports, so a reply or a write that reaches the wrong
        // detector shows up.
        b->Settings.ScanRate = 1234;
    }
    // Header rows are included, so the order of categories is compared together with that of the
    // properties.
    std::vector<std::wstring> RowTexts() {
        std::vector<std::wstring> texts;
        for (const PropertyListRow& r : model.Sorted.Rows) texts.push_back(r.Text);
        return texts;
    }
    // Gives -1 for a row that is not listed. Look the row up afresh after a refresh, since hidden
    // rows shift the numbers.
    int RowOf(const std::wstring& name) {
        for (size_t i = 0; i < model.Sorted.Rows.size(); ++i)
            if (model.Sorted.Rows[i].Text == name) return int(i);
        return -1;
    }
    // Calls the model's handler directly, without the server's parsing or its socket.
    std::string Read(const std::string& name) {
        Utils::EventArgs::ReadCommandEventArgs args;
        args.name = name;
        model.OnReadCommand(&model.commandServer, &args);
        return args.reply;
    }
    std::string Write(const std::string& name, const std::string& value) {
        Utils::EventArgs::WriteCommandEventArgs args;
        args.name = name;
        args.value = value;
        model.OnWriteCommand(&model.commandServer, &args);
        return args.reply;
    }
};

bool Has(const std::vector<std::wstring>& rows, const std::wstring& name) {
    for (const std::wstring& r : rows) {
        if (r == name) return true;
    }
    return false;
}

TEST(SortedPropertyBagTest, CategoriesOrdersAndHiddenRows) {
    // Each case builds a bag from names and metadata and lists the expected texts, headers
    // included.
    struct Case {
        const char* what;
        std::vector<std::pair<const wchar_t*, const wchar_t*>> properties;
        std::vector<std::wstring> rows;
    };
    // In the case with the hidden property, B is left out, but its CategoryOrder of 9 still
    // reaches Late, which A registered with 0. Early has 5 and so comes first. In the case without
    // categories C has no order, counts as 0 and leads B with 1 and A with 3.
    const std::vector<Case> cases = {
            {"empty bag", {}, {L"NothingToSee"}},
            {"browsable false has no row and no category",
             {{L"A", L"Category=X|Browsable=false|"}, {L"B", L"Category=Y|"}},
             {L"Y", L"B"}},
            {"equal orders keep the name order, categories by CategoryOrder",
             {{L"Z", L"Category=S|CategoryOrder=2|Order=1|"}, {L"M", L"Category=S|Order=1|"}, {L"K", L"Category=C|CategoryOrder=1|Order=5|"}},
             {L"C", L"K", L"S", L"M", L"Z"}},
            {"a hidden property still orders its category",
             {{L"A", L"Category=Late|Order=1|"}, {L"B", L"Category=Late|CategoryOrder=9|Conditional=No|"}, {L"C", L"Category=Early|CategoryOrder=5|"}},
             {L"Early", L"C", L"Late", L"A"}},
            {"all hidden", {{L"A", L"Conditional=No|"}}, {L"NothingToSee"}},
            {"no categories: by Order", {{L"A", L"Order=3|"}, {L"B", L"Order=1|"}, {L"C", L""}}, {L"C", L"B", L"A"}},
            {"rows without a category are dropped when others have one", {{L"A", L"Category=X|"}, {L"B", L""}}, {L"X", L"A"}},
    };
    struct Hider {
        void OnCondition(SortedPropertyBag*, ConditionalSortedPropertyEventArgs* args) {
            // Other conditions keep the result true they were raised with.
            if (args->Condition == L"No") args->Result = false;
        }
    } hider;
    for (const Case& k : cases) {
        PropertyBag bag;
        // The bag owns the new properties and deletes them at the end of each round. The sorted
        // list is declared after it and so is gone before its rows could dangle.
        for (const auto& [name, meta] : k.properties) bag.Add(new Property(name, meta));
        SortedPropertyBag sorted;
        sorted.Refresh();
        EXPECT_TRUE(sorted.Rows.empty()) << "no source, no rows";
        sorted.Source = &bag;
        sorted.ConditionEvaluated.Subscribe(&hider, &Hider::OnCondition);
        sorted.Refresh();
        std::vector<std::wstring> texts;
        for (const PropertyListRow& r : sorted.Rows) texts.push_back(r.Text);
        EXPECT_EQ(texts, k.rows) << k.what;
    }
}

TEST(DetectorSettingsTest, CatalogueRowsFollowTheDetectorAndItsInterface) {
    // Selecting a detector is enough to build the rows; later changes made directly to its
    // settings need an explicit refresh.
    Bench f;
    ASSERT_TRUE(f.model.SelectDetector(f.a));
    const std::vector<std::wstring> hardware = {
            L"Configuration", L"Name", L"Version", L"NumberOfModules", L"DiodesPerModule", L"EnergyBands", L"DiodePitch", L"Width", L"Diodes",
            L"Settings", L"LineSyncMode", L"LineRate", L"BeltSpeed", L"HighGain", L"TestMode",
            L"Status", L"LineTime", L"ExposureTime", L"LineCount", L"MeasuredLineRate", L"MeasuredBeltSpeed", L"MeasuredDataRate",
            L"LineErrors", L"Temperature", L"CPU Temperature"};
    EXPECT_EQ(f.RowTexts(), hardware) << "line sync Internal hides Exposure";
    EXPECT_EQ(f.model.PropertyRows()[size_t(f.RowOf(L"EnergyBands"))].value, L"DualEnergy");
    // Exposure needs both: a detector that supports exposure control and a line sync other than
    // Internal, whose bit is cleared next.
    f.a->Info.SupportsExposureControl = true;
    f.a->Settings.Mode &= ~0x0002u;  // External
    f.model.RefreshPropertyList();
    EXPECT_TRUE(Has(f.RowTexts(), L"Exposure"));
    f.io->adjustable = false;
    f.model.RefreshPropertyList();
    const std::vector<std::wstring> replay = f.RowTexts();
    // With every setting hidden no row is left in the category, so its header goes too, while the
    // Status rows stay.
    EXPECT_FALSE(Has(replay, L"Settings"));
    EXPECT_FALSE(Has(replay, L"LineRate"));
    EXPECT_TRUE(Has(replay, L"Status"));
}

TEST(DetectorSettingsTest, EditingAppliesToTheSelectedDetector) {
    Bench f;
    std::wstring typed;
    // Stands in for the input dialog: it fills in the text and returns true as if the user had
    // confirmed.
    f.model.ShowInput = [&typed](const std::wstring&, std::wstring& text) {
        text = typed;
        return true;
    };
    // Without a selection the only effect is the warning.
    f.model.EditProperty(0);
    ASSERT_EQ(f.warnings.size(), 1u);
    EXPECT_EQ(f.warnings[0], L"Please select a detector first!");
    ASSERT_TRUE(f.model.SelectDetector(f.a));
    // Selecting may leave calls in the record, so it is emptied before the edits.
    f.io->calls.clear();
    typed = L"120";
    f.model.EditProperty(f.RowOf(L"BeltSpeed"));
    // A belt speed of 120 sets 2500 lines per second, and the line time follows as 1000000 / 2500
    // = 400.
    EXPECT_EQ(f.a->Settings.ScanRate, 2500u);
    EXPECT_EQ(f.model.LineRate, 2500);
    EXPECT_EQ(f.model.LineTime, 400);
    typed = L"1000";
    f.model.EditProperty(f.RowOf(L"LineRate"));
    // The same ratio backwards: 1000 * 120 / 2500 = 48.
    EXPECT_EQ(f.model.BeltSpeed, 48);
    EXPECT_EQ(f.model.LineTime, 1000);
    // At a line time of 1000, 100 percent gives 1000 - 40 = 960.
    EXPECT_EQ(f.a->Settings.ExposureTime, 960u) << "follows the stored 100 percent";
    EXPECT_EQ(f.io->calls.back(), "scan on");
    EXPECT_EQ(f.b->Settings.ScanRate, 1234u) << "the other detector is untouched";
    // A non-number is 0, which the detector never gets; a negative rate is refused.
    for (const wchar_t* text : {L"abc", L"-5"}) {
        f.io->calls.clear();
        typed = text;
        f.model.EditProperty(f.RowOf(L"LineRate"));
        // The second text also finds 0, because the refused -5 leaves the 0 stored by the round
        // before.
        EXPECT_EQ(f.a->Settings.ScanRate, 0u) << text;
        EXPECT_EQ(f.model.LineRate, 0) << text;
        EXPECT_TRUE(f.io->calls.empty()) << text;
    }
    // The selection moves to B while A's rate is being edited: nothing is written to B.
    f.model.ShowInput = [&f](const std::wstring&, std::wstring& text) {
        // Changes the selection while the edit waits for its input, so the value comes back for a
        // detector that is no longer selected.
        f.model.SelectDetector(f.b);
        text = L"777";
        return true;
    };
    f.io->calls.clear();
    f.model.EditProperty(f.RowOf(L"LineRate"));
    EXPECT_EQ(f.b->Settings.ScanRate, 1234u);
    EXPECT_EQ(f.a->Settings.ScanRate, 0u);
    EXPECT_TRUE(f.io->calls.empty());
    ASSERT_TRUE(f.model.SelectDetector(f.a));
    // Flips the mode without asking for input. If the dialog function above ran here, it would
    // move the selection to B.
    f.model.EditProperty(f.RowOf(L"TestMode"));
    // The mask covers the test mode bit 0x8000 and the high gain bit 0x4000, so the check also
    // fails if the edit disturbs high gain.
    EXPECT_EQ(f.a->Settings.Mode & 0xC000u, 0x8000u) << "test mode on, high gain unchanged";
    int listed = -1;
    f.model.ShowList = [&listed](Property*, int index) { listed = index; };
    f.model.EditProperty(f.RowOf(L"LineSyncMode"));
    // Index 0 is Internal, the mode A starts with.
    EXPECT_EQ(listed, 0);
    const size_t before = f.io->calls.size();
    f.model.EditProperty(f.RowOf(L"Configuration"));
    f.model.EditProperty(f.RowOf(L"Name"));
    // Far beyond the last row, so it checks that the row number is tested before use.
    f.model.EditProperty(999);
    EXPECT_EQ(f.io->calls.size(), before) << "category, read-only and missing rows do nothing";
}

TEST(DetectorSettingsTest, RemoteReadsAndWrites) {
    Bench f;
    // A refused write answers with the bare error, whereas a read puts the name in front of it.
    EXPECT_EQ(f.Write("LineRate", "5"), "? [UNKNOWN DETECTOR]");
    EXPECT_EQ(f.Read("LineRate"), "LineRate=? [UNKNOWN DETECTOR]");
    ASSERT_TRUE(f.model.SelectDetector(f.a));
    f.io->calls.clear();
    struct Case {
        std::string name, value, reply;
    };
    // An empty value means a read here. The cases run in order on one bench, so later replies
    // build on earlier writes: a rate of 1000 and an exposure of 50 percent give 1000 * 50 / 100 -
    // 40 = 460, and the belt speed of 120 brings the rate to 2500. Detectors are addressed by name
    // or serial number, and the reply repeats the address as it was sent. Writing a reading such
    // as Temperature changes nothing and returns the reading.
    const Case cases[] = {
            {"Detectors", "", "Detectors=A,B"},
            {"Detector[B].LineRate", "", "Detector[B].LineRate=1234"},
            {"detector[S-2].LineRate", "", "detector[S-2].LineRate=1234"},
            {"LineRate", "", "LineRate=800"},
            {"Detector[B]", "", "<unhandled>"},
            {"Width", "", "Width=100.0"},
            {"LineSyncMode", "2", "LineSyncMode=0"},
            {"HighGain", "abc", "HighGain=0"},
            {"Exposure", "0", "Exposure=100"},
            {"LineRate", "1000", "LineRate=1000"},
            {"Exposure", "50", "Exposure=50"},
            {"ExposureTime", "", "ExposureTime=460"},
            {"Temperature", "5", "Temperature=0.0"},
            {"BeltSpeed", "120", "BeltSpeed=120"},
            {"LineRate", "", "LineRate=2500"},
            {"Reset", "1", "<unhandled>"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.value.empty() ? f.Read(k.name) : f.Write(k.name, k.value), k.reply) << k.name << "=" << k.value;
    // An address that names no detector changes nothing, on no detector.
    f.io->calls.clear();
    // A is still selected, so this also shows that an unknown address does not fall back to the
    // selected detector.
    EXPECT_EQ(f.Write("Detector[Z].LineRate", "5"), "? [UNKNOWN DETECTOR]");
    EXPECT_EQ(f.Read("Detector[Z].LineRate"), "Detector[Z].LineRate=? [UNKNOWN DETECTOR]");
    EXPECT_TRUE(f.io->calls.empty());
    EXPECT_EQ(f.a->Settings.ScanRate, 2500u);
    EXPECT_EQ(f.b->Settings.ScanRate, 1234u);
    // A negative rate is refused: the reply reads the rate back, nothing is sent.
    EXPECT_EQ(f.Write("LineRate", "-1"), "LineRate=2500");
    EXPECT_TRUE(f.io->calls.empty());
    EXPECT_EQ(f.Write("Detector[B].LineRate", "900"), "Detector[B].LineRate=900");
    EXPECT_EQ(f.b->Settings.ScanRate, 900u);
    EXPECT_EQ(f.a->Settings.ScanRate, 2500u);
    // The selected detector's variables follow on the GUI thread's next reading.
    f.Write("LineRate", "700");
    f.model.UpdateReadings(0);
    EXPECT_EQ(f.model.LineRate, 700);
}

// The log lines written since `since` that hold the text.
bool LoggedSince(uint64_t since, const std::wstring& text) {
    // The lines are copied before the count is read. A line logged in between makes the searched
    // stretch longer, never shorter, so no new line is missed.
    const std::vector<std::wstring> lines = Utils::Log().Lines();
    const uint64_t fresh = Utils::Log().WrittenCount() - since;
    // The newest lines are at the end: with 100 lines kept and 3 written since, the search starts
    // at 97. When more were written than are kept, it covers them all.
    for (size_t i = lines.size() > fresh ? lines.size() - size_t(fresh) : 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::wstring::npos) return true;
    return false;
}

// Settles for each remote setting which values are stored, which are limited and which are
// refused. Exposure takes -1 as 0 and 2147483647 as 100, but refuses numbers that do not fit 32
// signed bits. Some of those would look valid if they were cut to 32 bits: 4294967297 would become
// 1. A belt speed is also refused for the rate it leads to: 60000 * 2500 / 120 = 1250000, above
// the 1000000 still accepted for LineRate.
TEST(DetectorSettingsTest, RemoteWritesOutsideTheRangeChangeNothingAndReadBack) {
    Bench f;
    ASSERT_TRUE(f.model.SelectDetector(f.a));
    struct Case {
        const char* name;
        const char* value;
        const char* reply;
        bool refused;
    };
    // Before each: 800 Hz, belt speed 7, exposure 50 percent, high gain on, line sync External.
    const Case cases[] = {
            {"LineRate", "0", "LineRate=0", false},  // a non-number or 0: stored, never sent
            {"LineRate", "-1", "LineRate=800", true},
            {"LineRate", "2147483647", "LineRate=800", true},
            {"LineRate", "4294967295", "LineRate=800", true},
            {"LineRate", "99999999999", "LineRate=800", true},
            {"LineRate", "NaN", "LineRate=0", false},
            {"LineRate", "", "LineRate=0", false},
            {"LineRate", "1000000", "LineRate=1000000", false},
            {"LineRate", "1000001", "LineRate=800", true},
            {"BeltSpeed", "0", "BeltSpeed=0", false},
            {"BeltSpeed", "120", "BeltSpeed=120", false},
            {"BeltSpeed", "-1", "BeltSpeed=7", true},
            {"BeltSpeed", "2147483647", "BeltSpeed=7", true},
            {"BeltSpeed", "4294967295", "BeltSpeed=7", true},
            {"BeltSpeed", "3000000", "BeltSpeed=7", true},
            {"BeltSpeed", "60000", "BeltSpeed=7", true},  // 1.25 MHz at 0.8 mm
            {"BeltSpeed", "NaN", "BeltSpeed=0", false},
            {"BeltSpeed", "99999999999999999999", "BeltSpeed=7", true},
            {"Exposure", "0", "Exposure=100", false},
            {"Exposure", "-1", "Exposure=0", false},
            {"Exposure", "2147483647", "Exposure=100", false},
            {"Exposure", "4294967295", "Exposure=50", true},
            {"Exposure", "-2147483649", "Exposure=50", true},
            {"Exposure", "", "Exposure=100", false},
            {"HighGain", "0", "HighGain=0", false},
            {"HighGain", "-1", "HighGain=1", false},
            {"HighGain", "4294967296", "HighGain=1", true},
            {"HighGain", "NaN", "HighGain=0", false},
            {"TestMode", "2147483647", "TestMode=1", false},
            {"TestMode", "4294967295", "TestMode=0", true},
            {"TestMode", "", "TestMode=0", false},
            {"LineSyncMode", "0", "LineSyncMode=0", false},
            {"LineSyncMode", "-1", "LineSyncMode=0", false},
            {"LineSyncMode", "4294967297", "LineSyncMode=1", true},
            {"LineSyncMode", "99999999999", "LineSyncMode=1", true},
    };
    for (const Case& k : cases) {
        // A reference to the live settings, while the copy taken below stays as it was and serves
        // for the comparison.
        CVNQ::DetectorSettings& s = f.a->Settings;
        s.ScanRate = 800;
        s.BeltSpeed = 7;
        s.SetExposurePercent(50);
        // High gain (0x4000) is on; the bits for test mode (0x8000) and internal line sync
        // (0x0002) are off.
        s.Mode = 0x4800;
        const CVNQ::DetectorSettings before = s;
        f.io->calls.clear();
        // Taken right before the write, so a refusal logged by an earlier case is not counted for
        // this one.
        const uint64_t since = Utils::Log().WrittenCount();
        EXPECT_EQ(f.Write(k.name, k.value), k.reply) << k.name << "=" << k.value;
        // The line must name the detector, the setting and the value as sent, so the log tells
        // which command was turned down.
        const std::wstring line = plat::Utf8ToWide(std::string("A: ") + k.name + "=" + k.value + " from a remote command refused");
        EXPECT_EQ(LoggedSince(since, line), k.refused) << k.name << "=" << k.value;
        // Accepted values are checked by their reply; the rest applies to refusals, which must
        // leave the settings as they were and send nothing.
        if (!k.refused) continue;
        EXPECT_TRUE(f.io->calls.empty()) << k.name << "=" << k.value;
        EXPECT_EQ(s.ScanRate, before.ScanRate) << k.name << "=" << k.value;
        EXPECT_EQ(s.ExposureTime, before.ExposureTime) << k.name << "=" << k.value;
        EXPECT_EQ(s.Mode, before.Mode) << k.name << "=" << k.value;
    }
}

TEST(DetectorSettingsTest, TypedSettingsOutsideTheRangeShowTheDetectorsValueAgain) {
    Bench f;
    ASSERT_TRUE(f.model.SelectDetector(f.a));
    std::wstring typed;
    f.model.ShowInput = [&typed](const std::wstring&, std::wstring& text) {
        text = typed;
        return true;
    };
    struct Case {
        const wchar_t* row;
        const wchar_t* text;
        bool refused;
    };
    const Case cases[] = {
            {L"LineRate", L"-1", true},          {L"LineRate", L"2147483647", true}, {L"LineRate", L"4294967295", true},
            {L"LineRate", L"99999999999", true}, {L"LineRate", L"1000", false},      {L"BeltSpeed", L"3000000", true},
            {L"BeltSpeed", L"2147483647", true}, {L"BeltSpeed", L"-1", true},        {L"BeltSpeed", L"4294967295", true},
            {L"BeltSpeed", L"120", false},
    };
    for (const Case& k : cases) {
        // Detector and model start each round with the same values, because an accepted case
        // changes both. A refused edit then has to leave both sides at 800 and 7.
        f.a->Settings.ScanRate = 800;
        f.a->Settings.BeltSpeed = 7;
        f.model.LineRate = 800;
        f.model.BeltSpeed = 7;
        f.io->calls.clear();
        typed = k.text;
        const uint64_t since = Utils::Log().WrittenCount();
        f.model.EditProperty(f.RowOf(k.row));
        EXPECT_EQ(LoggedSince(since, L"from the property list refused"), k.refused) << k.text;
        // An accepted value must reach the interface, which tells it from one that was dropped
        // without a log line.
        if (!k.refused) {
            EXPECT_FALSE(f.io->calls.empty()) << k.text;
            continue;
        }
        EXPECT_TRUE(f.io->calls.empty()) << k.text;
        EXPECT_EQ(f.a->Settings.ScanRate, 800u) << k.text;
        EXPECT_EQ(f.a->Settings.BeltSpeed, 7u) << k.text;
        EXPECT_EQ(f.model.LineRate, 800) << k.text;
        EXPECT_EQ(f.model.BeltSpeed, 7) << k.text;
    }
}

TEST(DetectorSettingsTest, CommandsOverTheServerSocket) {
    Bench f;
    // The bench's Start has already opened the server on a port the system picked.
    ASSERT_TRUE(f.model.commandServer.Running());
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(f.model.commandServer.BoundPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // Both commands go out in one send, so the server has to separate them itself and answer in
    // order.
    const std::string sent = "Detectors?\rDetector[B].LineRate?\r";
    ASSERT_EQ(send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), ssize_t(sent.size()));
    const std::string wanted = "Detectors=A,B\r\nDetector[B].LineRate=1234\r\n";
    std::string got;
    // TCP may deliver the replies in pieces, so reading goes on until the expected length is
    // there. A timeout or a closed connection ends the loop early, and the comparison below then
    // shows what had arrived.
    while (got.size() < wanted.size()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        char buffer[256];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    close(fd);
    EXPECT_EQ(got, wanted);
}

TEST(DescriptionUploadTest, OnlyA200StatusCounts) {
    struct Case {
        const char* status;
        bool taken;
    };
    // The whole code has to be 200: other success codes such as 204 do not count, nor does the
    // shortened 20. The text after the code may be missing.
    for (const Case k : {Case{"200 OK", true}, Case{"200", true}, Case{"204 No Content", false}, Case{"404 Not Found", false},
                         Case{"20", false}, Case{"", false}, Case{"408 Request Timeout", false}})
        EXPECT_EQ(ViewModel::StatusIs200(k.status), k.taken) << k.status;
    // Nobody listens at the description address: the upload failed.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    // Binding to port 0 reserves a free port without listening on it. Its number is read back and
    // the socket closed, which leaves an address where a connection is refused.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size), 0);
    close(fd);
    Bench f;
    // The detector holds its connection properties through a base pointer; the cast gives null if
    // they are not the TCP kind, and the test stops there.
    auto* where = dynamic_cast<CVNQ::TCP::ConnectionProperties*>(f.a->Properties);
    ASSERT_NE(where, nullptr);
    EXPECT_FALSE(ViewModel::HttpStatusIs200(f.a)) << "no description address";
    where->DescriptionLocation = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/description.xml";
    // Now there is an address but no server behind it: a failed connection has to come back as
    // false, just as the missing address did.
    EXPECT_FALSE(ViewModel::HttpStatusIs200(f.a));
}

}  // namespace
