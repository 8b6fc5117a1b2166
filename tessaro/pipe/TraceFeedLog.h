#pragma once
// The trace feed's debug log: lines only while the verbosity is above 0 and a file is open,
// each after the local time in the 24-character asctime form.
#include <string>

#include "platform/text/Text.h"

namespace tracefeed {

void SetDebugLog(int verbosity, const std::wstring& path);
bool DebugOn();
void DebugLine(const std::string& text);

template <class... A>
void Debug(plat::Fmt<char, A...> format, A... args) {
    if (DebugOn()) DebugLine(plat::detail::FormatStringArgs(format.Get(), args...));
}

}  // namespace tracefeed
