// Dialog 2000's OK for a network detector against the simulated module's description server,
// and the firmware update through OpenSSH's sftp in batch mode with sftp-server as the far end.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "simulators/detmodule/DetModuleRig.h"
#include "tools/Probix/testsupport/FakeInterface.h"
#include "tools/Probix/app/FirmwareUpdate.h"
#include "tools/Probix/app/NetworkConfiguration.h"
#include "tools/Probix/net/Description.h"
#include "tools/Probix/viewmodel/DescriptionUpload.h"
#ifdef BRISAL_PROGRAM
#include "simulators/brisal/BrisalRig.h"
#endif

namespace {

namespace fs = std::filesystem;

// Records what the dialog and the update send and answers the restart command as told.
class NetInterface : public probixtest::FakeInterface {
public:
    using FakeInterface::FakeInterface;
    std::string SendCommand(CVNQ::Detector*, const std::string& command) override {
        commands.push_back(command);
        return reply;
    }
    void Disconnect(CVNQ::Detector*) override { calls.push_back("disconnect"); }
    bool Connect(CVNQ::Detector*) override {
        calls.push_back("connect");
        return true;
    }
    std::vector<std::string> commands;
    std::string reply = "DetectorReboot=0";
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// An element of the description file as xmllint reads it ("" when it cannot).
std::string XmlValue(const fs::path& file, const std::string& element) {
    const std::string command = "xmllint --xpath 'string(//*[local-name()=\"" + element + "\"])' '" + file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return pclose(pipe) == 0 ? out : "xmllint: " + out;
}

Utils::NetworkAdapterInfo Loopback(bool dhcp) {
    Utils::NetworkAdapterInfo a;
    a.address = htonl(0x7F000001);
    a.mask = htonl(0xFF000000);
    a.dhcp = dhcp;
    return a;
}

struct ConfigurationBench {
    probixtest::RecordingSink sink;
    NetInterface io{&sink};
    sim::DetModuleRig module;
    CVNQ::Detector* detector = nullptr;
    std::vector<std::string> asked, warned;
    std::vector<int> focus;
    bool answer = true;
    Probix::ConfigurationPrompts prompts;
    fs::path file;

    bool Start() {
        if (!module.Start("127.0.0.5", 0, 0, true)) return false;
        file = fs::path(module.Folder()) / "description.xml";
        detector = io.Add();
        auto* where = dynamic_cast<CVNQ::TCP::ConnectionProperties*>(detector->Properties);
        where->DescriptionLocation = "http://127.0.0.5:" + std::to_string(module.HttpPort()) + "/description.xml";
        detector->Properties->Properties = ParseDeviceDescription(ReadFile(file));
        prompts.Confirm = [this](const std::wstring& text, const std::wstring&, bool) {
            asked.push_back(std::string(text.begin(), text.end()));
            return answer;
        };
        prompts.Warn = [this](const std::wstring& text, const std::wstring& title, int field) {
            warned.push_back(std::string(title.begin(), title.end()) + ": " + std::string(text.begin(), text.end()));
            focus.push_back(field);
        };
        return true;
    }
    MX6USB::ConfigurationForm Form() { return MX6USB::FillForm(detector->Properties->Properties); }
    bool Ok(const MX6USB::ConfigurationForm& form, bool dhcp = true) {
        return Probix::ApplyNetworkConfiguration(detector, form, Loopback(dhcp), prompts, ViewModel::HttpStatusIs200);
    }
};

TEST(NetworkConfigurationTest, RefusedEntriesAndDeclinedQuestionsSendNothing) {
    ConfigurationBench b;
    ASSERT_TRUE(b.Start());
    const std::string original = ReadFile(b.file);
    b.Form();  // the dialog's opening adds the keys it shows
    const PropertyMap before = b.detector->Properties->Properties;
    struct Case {
        const char *ip, *subnet, *commandPort, *dataPort;
        const char* warning;  // "" : accepted, then declined
        int focus;
    };
    const Case cases[] = {
        {"192.168.001.010", "255.255.255.0", "1", "2", "'192.168.001.010' is NOT a valid IP Address!", 2003},
        {"127.0.0.256", "255.255.255.0", "1", "2", "'127.0.0.256' is NOT a valid IP Address!", 2003},
        {"127.0.0.9", "0.255.255.0", "1", "2", "'0.255.255.0' is NOT a valid subnet address!", 2004},
        {"127.0.0.9", "255.0.0.0", "7000", "7000", "Command and Data ports cannot be the same!", 2006},
        {"127.0.0.9", "255.0.0.0", "7000", "7001", "", 0},
    };
    for (const Case& k : cases) {
        MX6USB::ConfigurationForm form = b.Form();
        form.AutomaticIp = false;
        form.IpAddress = k.ip, form.Subnet = k.subnet, form.Gateway = "0.0.0.0";
        form.PortCommands = k.commandPort, form.PortData = k.dataPort;
        b.warned.clear(), b.focus.clear(), b.asked.clear();
        b.answer = false;
        EXPECT_EQ(b.Ok(form), *k.warning == 0) << k.ip << " stays open only on a refused entry";
        if (*k.warning) {
            ASSERT_EQ(b.warned.size(), 1u) << k.ip;
            EXPECT_EQ(b.warned[0], std::string("Invalid Entry: ") + k.warning);
            EXPECT_EQ(b.focus[0], k.focus);
        } else {
            EXPECT_EQ(b.asked, std::vector<std::string>{"OK to send settings to the detector?"});
        }
    }
    // An address outside the adapter's network is asked about first; declined, nothing is sent.
    MX6USB::ConfigurationForm far = b.Form();
    far.AutomaticIp = false;
    far.IpAddress = "10.0.0.12", far.Subnet = "255.255.255.0", far.Gateway = "10.0.0.1";
    b.asked.clear();
    EXPECT_TRUE(b.Ok(far));
    ASSERT_EQ(b.asked.size(), 1u);
    EXPECT_EQ(b.asked[0].rfind("The chosen IP Address is NOT reachable from this PC.", 0), 0u);
    EXPECT_EQ(ReadFile(b.file), original);
    EXPECT_EQ(b.detector->Properties->Properties, before);
    EXPECT_TRUE(b.io.calls.empty()) << "never disconnected";
}

TEST(NetworkConfigurationTest, TheDetectorTakesTheNewDescriptionOrKeepsItsOld) {
    ConfigurationBench b;
    ASSERT_TRUE(b.Start());
    MX6USB::ConfigurationForm form = b.Form();
    EXPECT_EQ(form.PortCommands, std::to_string(b.module.CommandPort()));
    form.SerialNumber = "S&N <1>";
    form.AutomaticIp = true;
    form.IpAddress = "";  // ignored while the address is assigned automatically
    MX6USB::ChooseDiodeLayout(form, 8);  // "0.2mm TDI"
    EXPECT_EQ(form.DiodesPerModule, "260");
    // Without a DHCP server the question is asked once and counts as the confirmation.
    EXPECT_TRUE(b.Ok(form, false));
    ASSERT_EQ(b.asked.size(), 1u);
    EXPECT_EQ(b.asked[0].rfind("There is no DHCP server present", 0), 0u);
    EXPECT_TRUE(b.warned.empty());
    EXPECT_EQ(b.io.calls, std::vector<std::string>{"disconnect"});
    const std::string taken = ReadFile(b.file);
    EXPECT_NE(taken.find("<SerialNumber>S&amp;N &lt;1&gt;</SerialNumber>"), std::string::npos) << taken;
    struct Value {
        const char *element, *text;
    };
    for (const Value v : {Value{"SerialNumber", "S&N <1>"}, Value{"IpAddress", "0.0.0.0"}, Value{"Subnet", "255.255.255.0"},
                          Value{"Gateway", "0.0.0.0"}, Value{"DiodesPerModule", "260"},
                          Value{"ReferenceDiodesPerModule", "4"}, Value{"deviceType", "urn:qdcvnq:device:detector"}})
        EXPECT_EQ(XmlValue(b.file, v.element), v.text) << v.element;

    // The module cuts the next PUT half way: reported, its description and the map unchanged,
    // the detector connected again.
    b.module.Control("{\"cut_put\": true}");
    const PropertyMap before = b.detector->Properties->Properties;
    form.Name = "Renamed";
    b.asked.clear(), b.io.calls.clear();
    EXPECT_TRUE(b.Ok(form, true));
    EXPECT_EQ(b.asked, std::vector<std::string>{"OK to send settings to the detector?"});
    ASSERT_EQ(b.warned.size(), 1u);
    EXPECT_EQ(b.warned[0].rfind("Configuration Update Failed: Oops, something went wrong!", 0), 0u);
    EXPECT_EQ(ReadFile(b.file), taken);
    EXPECT_NE(ReadFile(fs::path(b.module.Folder()) / "puts.log").find("cut"), std::string::npos);
    EXPECT_EQ(b.detector->Properties->Properties, before);
    EXPECT_EQ(b.io.calls, (std::vector<std::string>{"disconnect", "connect"}));
}

#ifdef BRISAL_PROGRAM
// The detector firmware itself takes the description the dialog sends over its HTTP server.
TEST(NetworkConfigurationTest, TheFirmwareTakesTheDescription) {
    sim::BrisalRig firmware;
    ASSERT_TRUE(firmware.Start()) << firmware.Console();
    probixtest::RecordingSink sink;
    NetInterface io{&sink};
    CVNQ::Detector* detector = io.Add();
    auto* where = dynamic_cast<CVNQ::TCP::ConnectionProperties*>(detector->Properties);
    where->DescriptionLocation = "http://127.0.0.1:" + std::to_string(firmware.descriptionPort) + "/description.xml";
    const fs::path file = firmware.Path("home/description.xml");
    detector->Properties->Properties = ParseDeviceDescription(ReadFile(file));
    MX6USB::ConfigurationForm form = MX6USB::FillForm(detector->Properties->Properties);
    form.SerialNumber = "BR&1";
    form.Name = "Line <2>";
    std::vector<std::string> warned;
    Probix::ConfigurationPrompts prompts;
    prompts.Confirm = [](const std::wstring&, const std::wstring&, bool) { return true; };
    prompts.Warn = [&](const std::wstring& text, const std::wstring&, int) { warned.emplace_back(text.begin(), text.end()); };
    EXPECT_TRUE(Probix::ApplyNetworkConfiguration(detector, form, Loopback(true), prompts, ViewModel::HttpStatusIs200));
    EXPECT_TRUE(warned.empty()) << warned.front();
    EXPECT_EQ(XmlValue(file, "SerialNumber"), "BR&1") << ReadFile(file);
    EXPECT_EQ(XmlValue(file, "friendlyName"), "Line <2>");
    EXPECT_EQ(XmlValue(file, "PortCommands"), std::to_string(firmware.commandPort));
}
#endif

// The update's bench: the tool's firmware folder, the detector's program folder, a detector
// on the recording interface with a Kontron module.
struct UpdateBench {
    testsupport::ScratchFolder scratch{"firmware-update"};
    probixtest::RecordingSink sink;
    NetInterface io{&sink};
    CVNQ::Detector* detector = io.Add();
    Probix::FirmwareUpdate update;
    std::vector<std::string> messages, questions, chosen, opened;
    std::string choice;
    bool ctrl = false;
    int resent = 0;
    fs::path firmware, program;

    UpdateBench() {
        // Blanks, quotes and a wildcard in the tool's folder stay one name in the batch script.
        const fs::path folder = scratch.Path() / "Probix \"test\" [*]" / "Firmware";
        fs::create_directories(folder);
        fs::create_directories(scratch.Path() / "root");
        firmware = folder / "KontronSMARC.bin";
        program = scratch.Path() / "root" / "Brisal";
        WriteFile(program, "OLD PROGRAM");
        detector->Properties->Properties["ModuleVersion"] = "Kontron SMARC v1.0";
        detector->Info.Version = "v.1.0.0";
        update.FirmwareFolder = folder.string();
        update.LogPath = (scratch.Path() / "WinSCPLog.txt").string();
        update.Sftp.DirectServer = "/usr/lib/openssh/sftp-server";
        update.Sftp.TargetFolder = (scratch.Path() / "root").string();
        update.ResendDescription = [this](CVNQ::Detector*) { return ++resent > 0; };
        update.Prompts.Message = [this](const std::wstring& t, bool) { messages.emplace_back(t.begin(), t.end()); };
        update.Prompts.AskYesNo = [this](const std::wstring& t) {
            questions.emplace_back(t.begin(), t.end());
            return true;
        };
        update.Prompts.ChooseFile = [this](const std::string& initial) {
            chosen.push_back(initial);
            return choice;
        };
        update.Prompts.CtrlHeld = [this] { return ctrl; };
        update.Prompts.OpenLog = [this](const std::string& path) { opened.push_back(path); };
    }
    void Reset() { messages.clear(), questions.clear(), chosen.clear(), opened.clear(), io.commands.clear(); }
};

// 100 KB of program with its marker, the version text before it.
std::string Program(char fill) { return "v.2.3.4-rc1 build" + std::string(50000, fill) + "[Brisal:" + std::string(50000, fill); }

TEST(FirmwareUpdateTest, RefusedModulesAndFilesSendNothing) {
    UpdateBench b;
    WriteFile(b.firmware, Program('a'));
    const fs::path other = b.scratch.Path() / "kontronsmarc.bin";
    WriteFile(other, Program('b'));
    struct Case {
        const char* module;
        const char* content;  // of the default file; null: no default file
        bool ctrl;
        std::string choice;
        const char* message;  // "" none
        bool dialog;          // the file dialog shown
    };
    const Case cases[] = {
        {"Kontron SMARC v2.0", nullptr, false, "", "Unknown module!", false},
        {"Kontron SMARC v1.0", nullptr, false, other.string(), "That's not a valid firmware file for the current detector!",
         true},
        {"Kontron SMARC v1.0", "[Brisal: no version here", false, "", "That's not a valid firmware file!", false},
        {"Kontron SMARC v1.0", "v.1.2.3 but no marker", false, "", "That's not a valid firmware file!", false},
        {"Kontron SMARC v1.0", "[Brisal: v.1", true, "", "", true},  // Ctrl held, the file dialog cancelled
    };
    for (const Case& k : cases) {
        b.Reset();
        b.detector->Properties->Properties["ModuleVersion"] = k.module;
        fs::remove(b.firmware);
        if (k.content) WriteFile(b.firmware, k.content);
        b.ctrl = k.ctrl, b.choice = k.choice;
        EXPECT_FALSE(b.update.Run(b.detector)) << k.message;
        EXPECT_EQ(b.chosen, k.dialog ? std::vector<std::string>{"KontronSMARC.bin"} : std::vector<std::string>{})
                << k.message;
        EXPECT_EQ(b.messages, *k.message ? std::vector<std::string>{k.message} : std::vector<std::string>{});
        EXPECT_TRUE(b.questions.empty());
        EXPECT_TRUE(b.io.commands.empty());
        EXPECT_FALSE(fs::exists(b.update.LogPath)) << "the sftp program never ran";
        EXPECT_EQ(ReadFile(b.program), "OLD PROGRAM");
    }
}

// A firmware file was read whole however large (a device never ended); now nothing past the
// largest image is read or offered.
TEST(FirmwareUpdateTest, FilesPastTheLargestImageAreRefusedUnread) {
    UpdateBench b;
    b.update.Prompts.AskYesNo = [&](const std::wstring& t) {
        b.questions.emplace_back(t.begin(), t.end());
        return false;
    };
    const std::string head = "v.9.9 [Brisal:";
    struct Case {
        const char* name;
        uint64_t size;     // the file, the head first and then zero bytes; 0 with a device
        const char* device;
        bool asked;
    } cases[] = {
            {"empty", 0, nullptr, false},
            {"the largest image", Probix::MaxFirmwareBytes, nullptr, true},
            {"one byte more", Probix::MaxFirmwareBytes + 1, nullptr, false},
            {"a device without end", 0, "/dev/zero", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b.Reset();
        fs::remove(b.firmware);
        if (c.device) {
            fs::create_symlink(c.device, b.firmware);
        } else {
            WriteFile(b.firmware, c.size ? head : "");
            if (c.size) fs::resize_file(b.firmware, c.size);
        }
        EXPECT_FALSE(b.update.Run(b.detector));
        EXPECT_EQ(b.questions.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(b.messages, c.asked ? std::vector<std::string>{}
                                      : std::vector<std::string>{"That's not a valid firmware file!"});
        EXPECT_TRUE(b.io.commands.empty());
        EXPECT_EQ(ReadFile(b.program), "OLD PROGRAM");
    }
    fs::remove(b.firmware);
}

// A version byte above 0x7F became a negative character, no code point at all.
TEST(FirmwareUpdateTest, VersionBytesAboveAsciiAskAsTheirLatin1Characters) {
    UpdateBench b;
    WriteFile(b.firmware, "v.2.3\xe9\xff-x build [Brisal:");
    std::wstring asked;
    b.update.Prompts.AskYesNo = [&](const std::wstring& t) {
        asked = t;
        return false;
    };
    EXPECT_FALSE(b.update.Run(b.detector));
    EXPECT_EQ(asked, L"Update firmware from v.1.0.0 to v.2.3\u00e9\u00ff-x ?");
    EXPECT_TRUE(b.io.commands.empty());
}

TEST(FirmwareUpdateTest, UploadedWholeThenRestartedOrCutAndTheOldProgramKept) {
    UpdateBench b;
    WriteFile(b.firmware, Program('a'));
    EXPECT_TRUE(b.update.Run(b.detector));
    EXPECT_TRUE(b.chosen.empty()) << "the module's file next to the tool is used without a dialog";
    EXPECT_EQ(b.questions, std::vector<std::string>{"Update firmware from v.1.0.0 to v.2.3.4-rc?"});
    EXPECT_EQ(ReadFile(b.program), Program('a'));
    struct stat st{};
    ASSERT_EQ(stat(b.program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(b.io.commands, std::vector<std::string>{"DetectorReboot=0"});
    EXPECT_EQ(b.resent, 0) << "the restart was answered";
    ASSERT_EQ(b.messages.size(), 1u);
    EXPECT_EQ(b.messages[0].rfind("Firmware uploaded.", 0), 0u);

    // Ctrl held: a chosen file named the module's file and more; the restart undeliverable.
    b.Reset();
    b.ctrl = true;
    b.choice = b.firmware.string() + ".new";
    WriteFile(b.choice, Program('n'));
    b.io.reply = "NOT CONNECTED!";
    EXPECT_TRUE(b.update.Run(b.detector));
    EXPECT_EQ(b.chosen, std::vector<std::string>{"KontronSMARC.bin"});
    EXPECT_EQ(ReadFile(b.program), Program('n'));
    EXPECT_EQ(b.resent, 1) << "the description is sent again in place of the restart";

    // The far end dies half way (its file size limit): reported, the log offered, nothing
    // restarted, and the program in place is still the whole old one.
    b.Reset();
    b.ctrl = false;
    const fs::path cut = b.scratch.Path() / "cut-server";
    WriteFile(cut, "#!/bin/sh\nulimit -f 40\nexec /usr/lib/openssh/sftp-server\n");
    fs::permissions(cut, fs::perms::owner_all);
    b.update.Sftp.DirectServer = cut.string();
    EXPECT_FALSE(b.update.Run(b.detector));
    EXPECT_EQ(b.messages, std::vector<std::string>{"Firmware upload went wrong"});
    EXPECT_EQ(b.opened, std::vector<std::string>{b.update.LogPath});
    EXPECT_TRUE(b.io.commands.empty());
    EXPECT_EQ(ReadFile(b.program), Program('n'));
}

TEST(FirmwareUpdateTest, TheHostKeyIsTheOnlyKeyAcceptedAndNeverOnTheCommandLine) {
    Probix::SftpSettings s;
    const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOkXyzAbC0123456789+/abcdefghijklmnopqrstuvw";
    s.HostKey = key;
    Probix::SftpJob job;
    ASSERT_TRUE(Probix::MakeSftpJob(s, "10.0.0.12", "/fw/KontronSMARC.bin", "Brisal", "/tmp/x", job));
    EXPECT_EQ(job.KnownHosts, "10.0.0.12 " + key + "\n");
    const std::vector<std::string> expected = {
        "sftp", "-b", "/tmp/x/script", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes",
        "-o", "UserKnownHostsFile=\"/tmp/x/known_hosts\"", "-o", "GlobalKnownHostsFile=/dev/null",
        "-o", "UpdateHostKeys=no", "root@10.0.0.12"};
    EXPECT_EQ(job.Arguments, expected);
    EXPECT_EQ(job.Script,
              "put /fw/KontronSMARC.bin /home/root/Brisal.part\nchmod 755 /home/root/Brisal.part\n"
              "rename /home/root/Brisal.part /home/root/Brisal\n");
    // Without a key the user's known hosts decide, and batch mode refuses a key never seen.
    s.HostKey.clear();
    ASSERT_TRUE(Probix::MakeSftpJob(s, "10.0.0.12", "/fw/KontronSMARC.bin", "Brisal", "/tmp/x", job));
    EXPECT_EQ(job.Arguments, (std::vector<std::string>{"sftp", "-b", "/tmp/x/script", "-o", "BatchMode=yes", "-o",
                                                       "StrictHostKeyChecking=yes", "root@10.0.0.12"}));
    EXPECT_TRUE(job.KnownHosts.empty());
    // Texts that would change what the command line, the script or the known hosts say.
    struct Bad {
        const char *address, *file, *key, *folder;
    };
    for (const Bad k : {Bad{"-oProxyCommand=touch", "/fw/a.bin", "", "/home/root/"},
                        Bad{"10.0.0.12\n* ssh-rsa AAAA", "/fw/a.bin", "", "/home/root/"},
                        Bad{"10.0.0.12", "/fw/a.bin\nrm /home/root/x", "", "/home/root/"},
                        Bad{"10.0.0.12", "/fw/a.bin", "ssh-ed25519 AAAA\n* ssh-rsa BBBB", "/home/root/"},
                        Bad{"10.0.0.12", "/fw/a.bin", "ssh-ed25519", "/home/root/"},
                        Bad{"10.0.0.12", "/fw/a.bin", "", "/home/root dir/"}}) {
        s.HostKey = k.key, s.TargetFolder = k.folder;
        EXPECT_FALSE(Probix::MakeSftpJob(s, k.address, k.file, "Brisal", "/tmp/x", job)) << k.address << k.file << k.key;
    }
}

}  // namespace
