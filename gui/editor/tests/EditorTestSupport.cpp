/*
 * Gives a test process one root folder, ties the ini manager to it and builds folders and ini
 * files below it. The root is chosen on the first call and then stays fixed, and Folder goes
 * through Root, so using either also sets up the ini manager. Boxes works through the process-wide
 * modal handler for as long as the object lives.
 */
#include "gui/editor/tests/EditorTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Base/testsupport/ScratchFolder.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "MetaData/MetaData.h"
#include "MetaData/registrations/RegistrationHelpers.h"
#include "platform/text/Text.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/UiTest.h"

namespace edtest {

const fs::path& Root() {
    // A child process of a test works in its parent's root.
    static const fs::path root = [] {
        if (const char* given = std::getenv("TESSARO_EDITOR_ROOT")) return fs::path(given);
        // Never deleted here, so the object stays valid for statics that are destroyed at exit.
        static testsupport::ScratchFolder* folder = new testsupport::ScratchFolder("editor");
        return folder->Path();
    }();
    // Runs once, after the root is known; the comma expression only turns the call into an
    // initialiser.
    static const bool made = (GetIniManager(Sys(root)), true);
    (void)made;
    return root;
}

std::wstring Sys(const fs::path& p) {
    std::wstring s = plat::Utf8ToWide(p.string());
    for (wchar_t& c : s)
        if (c == L'/') c = L'\\';
    return s;
}

fs::path Folder(const std::string& name, const std::string& sample) {
    const fs::path dir = Root() / name;
    // Whatever an earlier call left under the same name is lost, so two folders in use at once
    // need different names.
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (!sample.empty()) {
        const char* source = std::getenv("TESSARO_SOURCE_DIR");
        const fs::path from = fs::path(source ? source : TESSARO_SOURCE_DIR_DEFAULT) / "samples" / sample;
        fs::copy(from, dir, fs::copy_options::recursive);
    }
    return dir;
}

void WriteIni(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    IniFile f(Sys(path));
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line.front() == '[') {
            section = line.substr(1, line.find(']') - 1);
            f.AddSection(plat::Utf8ToWide(section));
            continue;
        }
        // Splits at the first equals sign, so "k=a=b" gives the value "a=b".
        const size_t eq = line.find('=');
        f.WriteString(plat::Utf8ToWide(section), plat::Utf8ToWide(line.substr(0, eq)),
                      plat::Utf8ToWide(line.substr(eq + 1)), true);
    }
    f.WriteFile();
}

std::wstring ReadKey(const fs::path& path, const std::wstring& section, const std::wstring& key) {
    IniFile f(Sys(path));
    f.ReadFile();
    // A missing key and an empty value both read as empty text.
    const wchar_t* v = f.ReadString(section, key, L"");
    return v ? v : L"";
}

std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) {
            // Folders get a trailing slash and no content, so an empty folder shows up and differs
            // from an empty file.
            out[fs::relative(e.path(), folder).string() + "/"] = "";
            continue;
        }
        // Binary mode keeps line endings as they are, so the comparison is byte for byte.
        std::ifstream in(e.path(), std::ios::binary);
        out[fs::relative(e.path(), folder).string()] =
                std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

Boxes::Boxes(int a) : answer(a) {
    // The handler holds this object's address, so the object must not be copied or moved while in
    // use.
    ui::test::SetModalHandler([this](CWnd* w) {
        auto* dlg = dynamic_cast<CDialog*>(w);
        CWnd* text = w->GetDlgItem(0xFFFF);
        if (dlg && dlg->m_nIDHelp >= 0xF000 && text) {
            texts.push_back(text->GetWindowText());
            dlg->EndDialog(answer);
            return;
        }
        // Without other, nothing here ends the dialog.
        if (other) other(w);
    });
}

// Clears the handler and does not restore an earlier one, so the lifetimes of two such objects
// should not overlap.
Boxes::~Boxes() { ui::test::SetModalHandler(nullptr); }

namespace {
const ParameterMetaData kTestParameters[] = {
        reg::Int(L"Level", 50, 0, 100, L"A level"),
        reg::UInt(L"Count", 5, 1, 1000),
        reg::Double(L"Gain", 1, 0.5, 2.5),
        reg::String(L"Label", L"none"),
        reg::Choice(L"Enabled", PT_Bool, 1, reg::kYesNo),
};
const SectionMetaData kTestSections[] = {reg::Section(L"EditorTest", kTestParameters, L"Test")};
const ParameterMetaData kZoneParameters[] = {reg::Int(L"Width", 10, 1, 20)};
const SectionMetaData kZoneSections[] = {reg::Section(L"EditorZone", kZoneParameters, L"A zone")};
const wchar_t* const kZoneTypes[] = {L"EditorZone"};
RepeatableSectionMetaData kTestRepeatables[] = {
        reg::Repeatable(L"Zone", kZoneTypes, 1, 3, 0, L"Zones")};
}  // namespace

void RegisterTestClass() {
    // The static's initialiser runs once per process, so repeated calls register nothing twice.
    static const bool done = [] {
        MetaDataRepository* r = GetMetaDataRepository();
        r->AddMetaData(L"EditorZone", kZoneSections, 1, nullptr, 0, nullptr, 0, L"");
        r->AddMetaData(L"EditorTest", kTestSections, 1, nullptr, 0, kTestRepeatables, 1, L"");
        return true;
    }();
    (void)done;
}

}  // namespace edtest
