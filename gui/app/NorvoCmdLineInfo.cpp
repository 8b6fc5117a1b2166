/*
 * Turns the program's arguments into a starting user level, flags for the caller and calls of the
 * dump actions. ParseCommandLine converts an argument from UTF-8, strips one leading slash or dash
 * and passes it to ParseParam, which tries the keywords in a fixed order and stops at the first
 * hit. The dump actions run during the parse, so arguments behind them are handled afterwards.
 */
#include "gui/app/NorvoCmdLineInfo.h"

#include "gui/services/GuiConfig.h"
#include "platform/text/Text.h"

namespace {

// An empty keyword matches nothing; otherwise a user level without a key would take every switch.
bool StartsWithNoCase(const std::wstring& text, const std::wstring& keyword) {
    return !keyword.empty() && text.size() >= keyword.size() &&
           plat::EqualsNoCase(std::wstring_view(text).substr(0, keyword.size()), keyword);
}

}  // namespace

CNorvoCmdLineInfo::CNorvoCmdLineInfo(CGuiConfig& config, CommandLineFlags& flags,
                                     CommandLineActions actions)
    : config_(config), flags_(flags), actions_(std::move(actions)) {}

void CNorvoCmdLineInfo::ParseParam(const std::wstring& parameter, bool isSwitch, bool /*isLast*/) {
    if (!isSwitch) return;
    for (int level = 0; level < 4; ++level) {
        if (StartsWithNoCase(parameter, config_.GetUserLevelKey(level))) {
            config_.SetUserLevel(level);
            return;
        }
    }
    if (StartsWithNoCase(parameter, L"DumpMetaData")) {
        if (actions_.dumpMetaData) actions_.dumpMetaData();
    } else if (StartsWithNoCase(parameter, L"MetaDataAsText")) {
        if (actions_.dumpMetaDataAsText) actions_.dumpMetaDataAsText();
    } else if (StartsWithNoCase(parameter, L"CONSOLE")) {
        flags_.console = true;
    } else if (StartsWithNoCase(parameter, L"SHIFT_TEST")) {
        flags_.shiftTest = true;
    } else if (StartsWithNoCase(parameter, L"SAFETY_VIZ_TEST")) {
        flags_.safetyVizTest = true;
    } else if (StartsWithNoCase(parameter, L"DUMP_BALLOON_LIST_TEX")) {
        // The longer keyword is tested ahead of DUMP_BALLOON_LIST, its own prefix, or the plain
        // dump would take this switch too.
        if (actions_.dumpBalloonList) actions_.dumpBalloonList(true);
    } else if (StartsWithNoCase(parameter, L"DUMP_BALLOON_LIST")) {
        if (actions_.dumpBalloonList) actions_.dumpBalloonList(false);
    }
}

void CNorvoCmdLineInfo::ParseCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::wstring parameter = plat::Utf8ToWide(argv[i] ? argv[i] : "");
        const bool isSwitch = !parameter.empty() && (parameter[0] == L'/' || parameter[0] == L'-');
        if (isSwitch) parameter.erase(0, 1);
        ParseParam(parameter, isSwitch, i + 1 == argc);
    }
}
