#include "gui/screens/viewers/RemoteSupport.h"

#include <chrono>
#include <thread>

#include "Base/Trace.h"
#include "platform/ui/DesktopWindows.h"

std::wstring RemoteSupportCommand() { return TessaroSetting(L"RemoteSupport", L"Command", L""); }

bool StartRemoteSupport(const std::wstring& command) {
    if (const int error = StartCommand(CommandWords(command))) {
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
