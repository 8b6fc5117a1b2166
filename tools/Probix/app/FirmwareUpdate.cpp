/*
 * Brings a new firmware image onto a detector: Run chooses the image by the detector's module
 * version, checks it, asks the user, uploads it with the sftp program and then sends the reboot
 * command. Upload writes the files for that program into a private scratch folder and waits for
 * its exit code. MakeSftpJob does no input or output; it turns settings, address and paths into a
 * batch script and an argument list, and refuses values with characters it does not expect. A
 * failure before the reboot command ends the run with false.
 */
#include "tools/Probix/app/FirmwareUpdate.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/file/File.h"
#include "platform/file/LogFile.h"
#include "platform/process/Spawn.h"
#include "platform/text/Text.h"
#include "tools/Probix/access/Detector.h"
#include "tools/Probix/net/Description.h"
#include "tools/Probix/utils/WriteLog.h"

namespace Probix {

namespace {

// The two images share the marker and the program name on the detector, so the file name is what
// tells them apart.
const FirmwareModule Modules[] = {
        {"Variscite VAR-SOM v1.0", "VarisciteSOM.bin", "[Brisal:", "Brisal"},
        {"Kontron SMARC v1.0", "KontronSMARC.bin", "[Brisal:", "Brisal"},
};

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Empty text fails as well, which lets MakeSftpJob look at address[0] straight after this test.
bool AllOf(const std::string& text, const char* extra) {
    for (char c : text)
        if (!IsAlnum(c) && !std::strchr(extra, c)) return false;
    return !text.empty();
}

// A word of the batch script: every character but the plain ones escaped, so that blanks,
// quotes and wildcards in a chosen file's path stay part of the one name.
bool ScriptWord(const std::string& text, std::string& word) {
    word.clear();
    for (char c : text) {
        // No escape can carry a line break through, since the script is read line by line.
        if (c == '\r' || c == '\n' || c == '\0') return false;
        if (!IsAlnum(c) && !std::strchr("/._-", c)) word += '\\';
        word += c;
    }
    return !word.empty();
}

// "type base64 [comment]" on one line.
bool IsHostKey(const std::string& key) {
    const size_t blank = key.find(' ');
    if (blank == std::string::npos) return false;
    const size_t end = key.find(' ', blank + 1);
    const std::string type = key.substr(0, blank);
    // Without a comment the blob runs to the end of the key. Two blanks in a row give an empty
    // blob, which AllOf refuses.
    const std::string blob = key.substr(blank + 1, end == std::string::npos ? std::string::npos : end - blank - 1);
    return AllOf(type, "@._-") && AllOf(blob, "+/=") && key.find_first_of("\r\n") == std::string::npos;
}

bool WriteFile(const std::string& path, const std::string& text) {
    const int fd = plat::OpenLogFile(path, plat::kLogFileTruncate | plat::kLogFilePrivate);
    if (fd < 0) return false;
    const bool ok = plat::WriteLogFile(fd, text.data(), text.size()) == ssize_t(text.size());
    // The close stands first in the condition, so the file is closed after a failed write too, and
    // an error that shows only on closing counts.
    return plat::CloseLogFile(fd) && ok;
}

// The file, read whole when it holds at most `limit` bytes; `size` is what it held (limit + 1
// when it goes on past the limit, so that a device or a growing file never fills memory).
bool ReadAtMost(const std::string& path, uint64_t limit, std::string& content, uint64_t& size) {
    content.clear();
    size = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char chunk[65536];
    while (size <= limit) {
        // Asks for up to one byte beyond the limit: with a limit of 10, a file of 10 bytes gives
        // size 10 and one of 20 gives 11, which the caller can tell apart.
        const uint64_t want = std::min<uint64_t>(sizeof chunk, limit + 1 - size);
        in.read(chunk, static_cast<std::streamsize>(want));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        content.append(chunk, static_cast<size_t>(got));
        size += static_cast<uint64_t>(got);
    }
    // Reaching the end sets the fail bit too, so only the bad bit means a real read error.
    return !in.bad();
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Runs the argument vector with its output into the log; the exit code, -1 when it could not
// run or was killed.
int RunLogged(const std::vector<std::string>& arguments, const std::string& logPath) {
    const int log = plat::OpenLogFile(logPath, plat::kLogFileTruncate | plat::kLogFilePrivate);
    FILE* none = plat::OpenFile(L"/dev/null", "rb");
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = 0;
    {
        plat::ChildSetup setup;
        // An empty standard input keeps the program from waiting for someone to type.
        if (none) setup.Redirect(fileno(none), 0);
        if (log >= 0) {
            setup.Redirect(log, 1);
            setup.Redirect(log, 2);
        }
        spawned = plat::SpawnProgram(pid, argv[0], setup, argv.data(), 0, true);
    }
    if (none) std::fclose(none);
    plat::CloseLogFile(log);
    if (spawned != 0) {
        WriteLog(2, "FIRMWARE", "%s could not be started: %s", arguments[0].c_str(), std::strerror(spawned));
        return -1;
    }
    return plat::WaitProgram(pid);
}

// A private folder for the script and the known hosts, removed with its files.
class ScratchDir {
public:
    ScratchDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/probix-sftp-XXXXXX";
        // The X's are replaced inside the string itself, and the new folder is open to its owner
        // alone. On failure the path stays empty, which Upload tests.
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~ScratchDir() {
        if (path.empty()) return;
        // A folder can be removed only when empty, so every file that Upload writes here must be
        // on this list.
        for (const char* name : {"/script", "/known_hosts"}) std::remove((path + name).c_str());
        std::remove(path.c_str());
    }
    std::string path;
};

}  // namespace

const FirmwareModule* FindFirmwareModule(const std::string& moduleVersion) {
    for (const FirmwareModule& m : Modules)
        if (moduleVersion == m.ModuleVersion) return &m;
    return nullptr;
}

bool FirmwareVersionText(const std::string& content, std::string& version) {
    const size_t at = content.find("v.");
    if (at == std::string::npos) return false;
    // The first "v." anywhere in the image counts, with ten characters from there, or fewer at its
    // end: "v.1.20 beta" gives "v.1.20 bet".
    version = content.substr(at, 10);
    return true;
}

bool MakeSftpJob(const SftpSettings& settings, const std::string& address, const std::string& localFile,
                 const std::string& program, const std::string& scratch, SftpJob& job) {
    // The address lands on the command line and in the known hosts: a host name or address only.
    if (!AllOf(address, ".:-") || address[0] == '-') return false;
    std::string folder = settings.TargetFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const std::string target = folder + program;
    std::string local;
    if (!AllOf(target, "/._-") || !ScriptWord(localFile, local)) return false;
    // The folder stands inside quotes in an option below, where a quote or a line break would end
    // the value early.
    if (scratch.find_first_of("\"\r\n") != std::string::npos) return false;
    job = {};
    // The image goes up under a .part name and takes the final name last, so a broken transfer
    // leaves the installed program alone. In an sftp batch a failed put or chmod stops the script
    // before the rename.
    job.Script = "put " + local + " " + target + ".part\n" + "chmod 755 " + target + ".part\n" + "rename " +
                 target + ".part " + target + "\n";
    // With no one there to answer, a password question must fail at once instead of hanging, and a
    // host whose key is not known is refused.
    job.Arguments = {settings.Program, "-b", scratch + "/script", "-o", "BatchMode=yes", "-o",
                     "StrictHostKeyChecking=yes"};
    if (!settings.HostKey.empty()) {
        if (!IsHostKey(settings.HostKey)) return false;
        job.KnownHosts = address + " " + settings.HostKey + "\n";
        // Only the given key counts: the user's and the system's lists are left out, and ssh adds
        // no further keys to the file.
        for (std::string option : {"UserKnownHostsFile=\"" + scratch + "/known_hosts\"",
                                   std::string("GlobalKnownHostsFile=/dev/null"), std::string("UpdateHostKeys=no")}) {
            job.Arguments.push_back("-o");
            job.Arguments.push_back(option);
        }
    }
    if (!settings.DirectServer.empty()) {
        // With -D sftp talks directly to a server program on this machine, not over ssh.
        job.Arguments.push_back("-D");
        job.Arguments.push_back(settings.DirectServer);
    }
    job.Arguments.push_back("root@" + address);
    return true;
}

bool FirmwareUpdate::Upload(const std::string& address, const std::string& file, const FirmwareModule& module) {
    ScratchDir scratch;
    SftpJob job;
    if (scratch.path.empty() || !MakeSftpJob(Sftp, address, file, module.Program, scratch.path, job)) {
        // Neither the key nor the address goes into the log: only that they were refused.
        WriteLog(2, "FIRMWARE", "the upload to the detector could not be set up (address, file or host key)");
        return false;
    }
    if (!WriteFile(scratch.path + "/script", job.Script) ||
        (!job.KnownHosts.empty() && !WriteFile(scratch.path + "/known_hosts", job.KnownHosts)))
        return false;
    const int code = RunLogged(job.Arguments, LogPath);
    if (code != 0) WriteLog(2, "FIRMWARE", "the sftp program ended with %d", code);
    return code == 0;
}

bool FirmwareUpdate::Run(CVNQ::Detector* detector) {
    if (!detector || !detector->Properties || !detector->Interface) return false;
    const PropertyMap& properties = detector->Properties->Properties;
    const auto version = properties.find("ModuleVersion");
    const FirmwareModule* module = version == properties.end() ? nullptr : FindFirmwareModule(version->second);
    if (!module) {
        Prompts.Message(L"Unknown module!", true);
        return false;
    }
    std::string file = FirmwareFolder + "/" + module->FileName;
    std::error_code statError;
    const std::filesystem::file_status st = std::filesystem::status(file, statError);
    // The user picks a file when the usual one is missing, cannot be examined or is a directory,
    // or when Ctrl is held to choose another.
    if (statError || !std::filesystem::exists(st) || std::filesystem::is_directory(st) ||
        Prompts.CtrlHeld()) {
        file = Prompts.ChooseFile(module->FileName);
        if (file.empty()) return false;
        // Compares the beginning of the name only: "VarisciteSOM.bin.2" passes for that module,
        // "KontronSMARC.bin" does not.
        if (BaseName(file).rfind(module->FileName, 0) != 0) {
            Prompts.Message(L"That's not a valid firmware file for the current detector!", true);
            return false;
        }
    }
    std::string content, versionText;
    uint64_t size = 0;
    if (!ReadAtMost(file, MaxFirmwareBytes, content, size)) {
        WriteLog(2, "FIRMWARE", "%s cannot be read", file.c_str());
        return false;
    }
    if (size > MaxFirmwareBytes) {
        WriteLog(2, "FIRMWARE", "%s: more than %llu bytes, larger than any firmware image the module takes",
                 file.c_str(), static_cast<unsigned long long>(MaxFirmwareBytes));
        Prompts.Message(L"That's not a valid firmware file!", true);
        return false;
    }
    if (content.find(module->Marker) == std::string::npos || !FirmwareVersionText(content, versionText)) {
        Prompts.Message(L"That's not a valid firmware file!", true);
        return false;
    }
    // The version bytes as they stand, one character each (Latin-1: a byte above 0x7F is no
    // negative character).
    std::wstring newVersion;
    for (unsigned char c : versionText) newVersion += wchar_t(c);
    if (!Prompts.AskYesNo(L"Update firmware from " + plat::Utf8ToWide(detector->Info.Version) + L" to " +
                          newVersion + L"?"))
        return false;
    // Removed first, so that after a failure before the program even starts OpenLog does not show
    // the log of an earlier upload.
    std::remove(LogPath.c_str());
    if (!Upload(detector->Interface->GetAddress(detector), file, *module)) {
        Prompts.Message(L"Firmware upload went wrong", true);
        Prompts.OpenLog(LogPath);
        return false;
    }
    // The reply does not change the outcome, because the image is already in place; a reply
    // starting with NO only has the description sent again, when a callback is set.
    const std::string reply = detector->Interface->SendCommand(detector, "DetectorReboot=0");
    if (reply.rfind("NO", 0) == 0 && ResendDescription) ResendDescription(detector);
    WriteLog(0, "FIRMWARE", "%s: firmware %s uploaded", detector->Info.Name.c_str(), module->FileName);
    Prompts.Message(L"Firmware uploaded.\n\nPlease power cycle the detector to complete the update process.", false);
    return true;
}

}  // namespace Probix
