// Feeds arbitrary bytes to the firmware update's checks: up to three NUL-ended fields first
// (the detector's address, a chosen local file, the host key of the settings) for the sftp
// job, the rest the module's firmware file. A job made must be the three script lines with
// the file as one word that sftp reads back as the file's name, and one known-hosts line; the
// update asks to go on exactly for a file with the module's marker and a version, showing at
// most 10 bytes of it, and sends nothing before that answer (declined here).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Base/testsupport/FuzzFolder.h"
#include "tools/Probix/app/FirmwareUpdate.h"
#include "tools/Probix/testsupport/FakeInterface.h"

namespace {

class Io : public probixtest::FakeInterface {
public:
    using FakeInterface::FakeInterface;
    std::string SendCommand(CVNQ::Detector*, const std::string&) override {
        std::abort();  // the update was declined
    }
};

// A word of the batch script as sftp takes it apart: a backslash keeps the next character.
std::string Unescaped(const std::string& word) {
    std::string name;
    for (size_t i = 0; i < word.size(); ++i) name += word[i] == '\\' && i + 1 < word.size() ? word[++i] : word[i];
    return name;
}

void CheckJob(const std::string& address, const std::string& file, const std::string& key) {
    Probix::SftpSettings settings;
    settings.HostKey = key;
    Probix::SftpJob job;
    if (!Probix::MakeSftpJob(settings, address, file, "Brisal", "/tmp/probix-sftp-x", job)) return;
    const std::string put = job.Script.substr(0, job.Script.find('\n'));
    const std::string word = put.substr(4, put.rfind(' ') - 4);
    size_t lines = 0;
    for (char c : job.Script) lines += c == '\n';
    if (lines != 3 || put.compare(0, 4, "put ") != 0 || Unescaped(word) != file) std::abort();
    if (!job.KnownHosts.empty() && job.KnownHosts.find('\n') != job.KnownHosts.size() - 1) std::abort();
    for (const std::string& a : job.Arguments)
        if (a.find_first_of("\r\n") != std::string::npos) std::abort();
    if (job.Arguments.back() != "root@" + address) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = fuzzsupport::Folder("firmware");
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> fields;
    size_t at = 0;
    while (fields.size() < 3) {
        const size_t end = input.find('\0', at);
        if (end == std::string::npos) break;
        fields.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    const std::string content = input.substr(at);
    if (fields.size() == 3) CheckJob(fields[0], fields[1], fields[2]);

    probixtest::RecordingSink sink;
    Io io(&sink);
    CVNQ::Detector* detector = io.Add();
    const bool kontron = !fields.empty() && !fields[0].empty() && (fields[0][0] & 1);
    detector->Properties->Properties["ModuleVersion"] = kontron ? "Kontron SMARC v1.0" : "Variscite VAR-SOM v1.0";
    detector->Info.Version = "v.1.0.0";
    const std::string file = folder + (kontron ? "/KontronSMARC.bin" : "/VarisciteSOM.bin");
    fuzzsupport::PutFile(file, reinterpret_cast<const uint8_t*>(content.data()), content.size());

    Probix::FirmwareUpdate update;
    update.FirmwareFolder = folder;
    update.LogPath = folder + "/log.txt";
    std::vector<std::wstring> messages, questions;
    update.Prompts.Message = [&](const std::wstring& t, bool) { messages.push_back(t); };
    update.Prompts.AskYesNo = [&](const std::wstring& t) {
        questions.push_back(t);
        return false;
    };
    update.Prompts.ChooseFile = [](const std::string&) { return std::string(); };
    update.Prompts.CtrlHeld = [] { return false; };
    update.Prompts.OpenLog = [](const std::string&) {};
    if (update.Run(detector)) std::abort();

    const size_t version = content.find("v.");
    const bool valid = content.find("[Brisal:") != std::string::npos && version != std::string::npos;
    if (questions.size() != (valid ? 1u : 0u) || messages.size() != (valid ? 0u : 1u)) std::abort();
    if (valid) {
        const std::wstring prefix = L"Update firmware from v.1.0.0 to ";
        // The version's bytes one character each, as Latin-1 reads them.
        std::wstring shown;
        for (unsigned char c : content.substr(version, 10)) shown += wchar_t(c);
        if (questions[0] != prefix + shown + L"?") std::abort();
    }
    return 0;
}
