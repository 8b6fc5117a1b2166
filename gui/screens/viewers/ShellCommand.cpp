#include "gui/screens/viewers/ShellCommand.h"

#include <cerrno>

#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "gui/services/GuiConfig.h"
#include "platform/process/Spawn.h"
#include "platform/text/Text.h"

std::wstring TessaroSetting(const wchar_t* section, const wchar_t* key, const wchar_t* fallback) {
    const std::wstring path = GetGuiConfig().GetConfigFolder() + L"tessaro.ini";
    IniManager* manager = GetIniManager();
    const IniFile* ini = manager ? manager->OpenFile(path) : nullptr;
    if (!ini) return fallback;
    std::wstring value = ini->ReadString(section, key, L"");
    manager->ReleaseFile(path);
    return value.empty() ? fallback : value;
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

int StartCommand(std::vector<std::string> words) {
    if (words.empty()) return ENOENT;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return plat::StartDetached(argv.data(), plat::kNewSession, true);
}
