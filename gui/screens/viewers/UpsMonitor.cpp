#include "gui/screens/viewers/UpsMonitor.h"

#include <cstring>
#include <vector>

#include "Base/Trace.h"
#include "gui/screens/viewers/ShellCommand.h"
#include "platform/text/Text.h"

std::wstring UpsMonitorAddress() {
    return TessaroSetting(L"UPSMonitor", L"Address", kUpsMonitorAddress);
}

std::wstring UpsMonitorOpener() {
    return TessaroSetting(L"UPSMonitor", L"Command", kUpsMonitorOpener);
}

bool OpenUpsMonitor() {
    const std::wstring opener = UpsMonitorOpener(), address = UpsMonitorAddress();
    std::vector<std::string> words = CommandWords(opener);
    words.push_back(plat::WideToUtf8(address));
    if (const int error = StartCommand(std::move(words))) {
        TraceFormatW(L"ERROR: UPS monitor: cannot start \"%s\" for %s: %S", opener.c_str(),
                     address.c_str(), std::strerror(error));
        return false;
    }
    return true;
}
