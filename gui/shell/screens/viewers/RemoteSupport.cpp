#include "gui/shell/screens/viewers/RemoteSupport.h"

#include <spawn.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "gui/services/GuiConfig.h"
#include "platform/process/Spawn.h"
#include "platform/text/Text.h"
#include "platform/ui/DesktopWindows.h"

std::wstring RemoteSupportCommand() {
    const std::wstring path = GetGuiConfig().GetConfigFolder() + L"tessaro.ini";
    IniManager* manager = GetIniManager();
    const IniFile* ini = manager ? manager->OpenFile(path) : nullptr;
    if (!ini) return L"";
    const std::wstring command = ini->ReadString(L"RemoteSupport", L"Command", L"");
    manager->ReleaseFile(path);
    return command;
}

std::vector<std::string> CommandWords(const std::wstring& command) {
    const std::string text = plat::WideToUtf8(command);
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

bool StartRemoteSupport(const std::wstring& command) {
    std::vector<std::string> words = CommandWords(command);
    int error = ENOENT;
    if (!words.empty()) {
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        // Not waited for; its end is only collected, so that it leaves no zombie.
        error = plat::StartDetached(argv.data(), POSIX_SPAWN_SETSID, true);
    }
    if (error != 0) {
        TraceFormatW(L"ERROR opening %s (Error %u, hInst: %u)", command.c_str(),
                     static_cast<unsigned>(error), 0u);
        // A remote-support program already running still comes to the front.
        RaiseRemoteSupportWindow(0);
        return false;
    }
    TraceFormatW(L"Opened %s", command.c_str());
    // The program is ready for input once its window is up: a started one is given a while.
    std::thread([] { RaiseRemoteSupportWindow(kRemoteSupportReadyMs); }).detach();
    return true;
}

bool RaiseRemoteSupportWindow(int waitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (const uint32_t w = ui::FindDesktopWindow(kRemoteSupportTitle))
            return ui::ActivateDesktopWindow(w);
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
