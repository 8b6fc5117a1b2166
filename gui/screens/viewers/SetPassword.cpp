#include "gui/screens/viewers/SetPassword.h"

#include "gui/services/GuiConfig.h"
#include "platform/file/Terminal.h"
#include "platform/text/Text.h"

namespace {

// One line without its line end; false at the end of the input with nothing read.
bool ReadLine(FILE* in, std::string& line) {
    line.clear();
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return c != EOF || !line.empty();
}

// A typed password is never echoed on the terminal.
bool AskUnechoed(FILE* in, FILE* out, const char* prompt, std::string& line) {
    std::fputs(prompt, out);
    std::fflush(out);
    bool terminal = false, read = false;
    {
        const plat::EchoOff quiet(in);
        terminal = quiet.OnTerminal();
        read = ReadLine(in, line);
    }
    if (terminal) std::fputc('\n', out);
    return read;
}

}  // namespace

int ParseUserLevel(const CGuiConfig& config, const std::string& text) {
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '3') return text[0] - '0';
    const std::wstring wide = plat::Utf8ToWide(text);
    for (int level = 0; level < 4; ++level)
        if (plat::EqualsNoCase(wide, config.GetUserLevelKey(level))) return level;
    return -1;
}

int SetPasswordCommand(CGuiConfig& config, const std::string& levelText, FILE* in, FILE* out) {
    const int level = ParseUserLevel(config, levelText);
    if (level < 0) {
        std::fprintf(out, "ERROR: --set-password: unknown user level '%s' (0 to 3 or UL_PM, UL_PT, "
                          "UL_QS, UL_SERVICE)\n",
                     levelText.c_str());
        return 2;
    }
    if (config.IsGuiIniDamaged()) {
        std::fprintf(out, "ERROR: --set-password: '%s' could not be read whole; mend it first, it "
                          "is not written over\n",
                     plat::WideToUtf8(config.GetGuiIniPath()).c_str());
        return 1;
    }
    const std::string name = plat::WideToUtf8(config.GetUserLevelName(level));
    std::string password, again;
    const bool terminal = plat::IsTerminal(in);
    if (!AskUnechoed(in, out, terminal ? "New password: " : "", password) ||
        (terminal && !AskUnechoed(in, out, "Repeat it: ", again))) {
        std::fprintf(out, "ERROR: --set-password: no password given\n");
        return 1;
    }
    if (terminal && again != password) {
        std::fprintf(out, "ERROR: --set-password: the two passwords differ, nothing changed\n");
        return 1;
    }
    if (password.empty()) {
        std::fprintf(out, "ERROR: --set-password: an empty password leaves '%s' closed, nothing "
                          "changed\n",
                     name.c_str());
        return 1;
    }
    if (!config.StoreUserLevelPassword(level, plat::Utf8ToWide(password))) {
        std::fprintf(out, "ERROR: --set-password: '%s' could not be saved\n",
                     plat::WideToUtf8(config.GetGuiIniPath()).c_str());
        return 1;
    }
    std::fprintf(out, "Password of user level %d '%s' set in '%s'\n", level, name.c_str(),
                 plat::WideToUtf8(config.GetGuiIniPath()).c_str());
    return 0;
}
