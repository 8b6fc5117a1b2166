// The program's texts as it reads them from its compiled resources.
#include "gui/resources/StringTable.h"

#include <cwchar>
#include <memory>
#include <string>

#include "gui/resources/ProgramResources.h"

void strings::AddStringTable(ui::ResourceModule& module) {
    resources::AddProgramResources(module, ui::kResourceStrings);
}

std::string strings::FormatConversions(const std::wstring& format) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != L'%') continue;
        if (i + 1 < format.size() && format[i + 1] == L'%') {
            ++i;
            continue;
        }
        // Flags, width and precision do not change what an argument must be.
        size_t j = i + 1;
        while (j < format.size() && std::wcschr(L"-+ #0123456789.*", format[j])) ++j;
        std::string spec;
        while (j < format.size() && std::wcschr(L"hlLqjztI6432", format[j]))
            spec += char(format[j++]);
        if (j < format.size()) spec += char(format[j]);
        if (!out.empty()) out += ' ';
        out += spec;
        i = j;
    }
    return out;
}

std::wstring strings::LoadFormatText(UINT id, bool* refused) {
    if (refused) *refused = false;
    const std::wstring* own = ui::AppModule().FindString(id);
    const std::shared_ptr<ui::ResourceModule> pack = ui::GetLanguageModule();
    const std::wstring* translated = pack ? pack->FindString(id) : nullptr;
    if (translated) {
        if (own && FormatConversions(*translated) == FormatConversions(*own)) return *translated;
        if (!own && FormatConversions(*translated).empty()) return *translated;
        // Its arguments would be read as other types than the reporter passes.
        if (refused) *refused = true;
    }
    return own ? *own : std::wstring();
}
