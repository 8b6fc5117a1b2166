#pragma once
// The firmware program of a network detector replaced over sftp: the file that belongs to its
// processor module, checked and confirmed, put beside the old program under a temporary name and
// renamed over it only once it is complete, then the detector told to restart its program.
// The sftp program runs in batch mode from an argument vector; the detector's host key, where
// one is set, is the only key it accepts.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace CVNQ {
class Detector;
}

namespace Probix {

struct FirmwareModule {
    const char* ModuleVersion;
    const char* FileName;
    const char* Marker;
    const char* Program;
};

// The module whose "ModuleVersion" is exactly this text, or null.
const FirmwareModule* FindFirmwareModule(const std::string& moduleVersion);
// Up to 10 bytes from the first "v."; false when the content has none.
bool FirmwareVersionText(const std::string& content, std::string& version);

// What the update asks of its user; the dialog hands in its boxes (titled "Firmware Update").
struct FirmwarePrompts {
    std::function<void(const std::wstring& text, bool error)> Message;
    std::function<bool(const std::wstring& text)> AskYesNo;
    // The file-open dialog with the module's file name to start with; "" on Cancel.
    std::function<std::string(const std::string& initialName)> ChooseFile;
    std::function<bool()> CtrlHeld;
    std::function<void(const std::string& path)> OpenLog;
};

struct SftpSettings {
    std::string Program = "sftp";
    // A local sftp server program to talk to in place of ssh to the detector (a bench or test).
    std::string DirectServer;
    std::string TargetFolder = "/home/root/";
    // The detector's SSH host key as a known-hosts entry has it ("ssh-ed25519 AAAA..."); when
    // empty the user's own known hosts decide.
    std::string HostKey;
};

// One upload: the argument vector, the batch script and the private known-hosts file's text.
struct SftpJob {
    std::vector<std::string> Arguments;
    std::string Script;
    std::string KnownHosts;
};

// `scratch` is the private folder the script and the known-hosts file are written to. False
// when the address, a path or the key cannot be put into them as they are.
bool MakeSftpJob(const SftpSettings& settings, const std::string& address, const std::string& localFile,
                 const std::string& program, const std::string& scratch, SftpJob& job);

// The largest firmware image taken: the module's program is a few MiB, and a file of more
// than 64 MiB is no program of it (nor read into memory).
inline constexpr uint64_t MaxFirmwareBytes = uint64_t(64) << 20;

class FirmwareUpdate {
public:
    FirmwarePrompts Prompts;
    SftpSettings Sftp;
    std::string FirmwareFolder;  // where the module's file is taken from without asking
    std::string LogPath;         // the sftp program's output
    // Sends the description again when the restart command cannot be delivered.
    std::function<bool(CVNQ::Detector*)> ResendDescription;

    // True once the program was uploaded; false when refused, cancelled or failed.
    bool Run(CVNQ::Detector* detector);

private:
    bool Upload(const std::string& address, const std::string& file, const FirmwareModule& module);
};

}  // namespace Probix
