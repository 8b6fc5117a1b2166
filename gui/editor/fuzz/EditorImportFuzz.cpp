// Feeds arbitrary bytes to the editor's readers of outside input. Byte 0 even: a module
// clipboard record (any program may have put one there), decoded, encoded again and decoded
// the same, and pasted into a lane as the tree pastes it. Byte 0 odd: a setup repository
// (.kzr): the repository file and the setup file its folder holds, each behind a big-endian
// 16-bit length, the rest the setup's product file; every entry is read and imported into the
// lane as the import dialog imports it. Whatever the input, nothing is written outside the lane's
// folder (every other file of the scratch tree is compared before and after), and nothing from
// outside the folder a copy may read reaches the lane: files beside them carry a mark that no
// copy may hold, judged only for inputs that do not carry the mark themselves.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/FuzzFolder.h"
#include "IniManager/IniManager.h"
#include "MetaData/Module.h"
#include "MetaData/ModuleCopy.h"
#include "gui/editor/ModuleTree.h"
#include "gui/editor/SetupRepository.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"

namespace {

namespace fs = std::filesystem;

const char* const kMark = "OUTSIDE-MARK";

std::string Utf16(const std::string& text) {
    std::string out("\xFF\xFE", 2);
    for (char c : text) {
        out += c == '\n' ? '\r' : c;
        out += '\0';
        if (c == '\n') out += std::string("\n\0", 2);
    }
    return out;
}

// A path in the system's form: backslashes, a leading one for the root.
std::wstring Sys(const fs::path& p) {
    std::wstring s = plat::Utf8ToWide(p.string());
    for (wchar_t& c : s)
        if (c == L'/') c = L'\\';
    return s;
}

void Put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Tree {
    Tree() {
        // A folder of the same name in every run (scripts/fuzz names it), so that records of
        // the corpus that name its files stay good; else one of this process.
        const char* work = std::getenv("TESSARO_FUZZ_WORK");
        root = work && *work ? fs::path(work) : fs::path(fuzzsupport::Folder("editor"));
        fs::remove_all(root);
        config = root / "config";
        repository = root / "repo";
        GetIniManager(Sys(config));
        // What no copy may take: a setup and a product beside the folders, with the mark.
        Put(root / "outside.ini", Utf16(std::string("[Product]\nName=") + kMark + "\n"));
        Put(root / "Outside/Setup9.ini",
            Utf16(std::string("[Setup]\nName=") + kMark + "\n[Product]\nProduct0=..\\outside.ini\n"));
    }
    // The lane as it was: one setup with one product, nothing imported.
    void Reset() {
        fs::remove_all(config);
        fs::remove_all(repository);
        Put(config / "Lane0/Setup0/Product0.ini", Utf16("[Product]\nName=Apple\n"));
        Put(config / "Lane0/Lane0.ini", Utf16("[Lane]\nName=Lane 1\nCurrentSetup=0\n[Setup]\n"
                                              "Setup0=Setup0\\Setup0.ini\n[SubModuleIDs]\nNextSetupID=1\n"));
        Put(config / "Lane0/Setup0/Setup0.ini",
            Utf16("[Setup]\nName=X\n[Product]\nProduct0=Product0.ini\n"));
    }
    std::wstring Lane() const { return Sys(config / "Lane0/Lane0.ini"); }
    fs::path root, config, repository;
    // The files outside the lane's folder just before the import.
    std::map<fs::path, std::string> before;
};

std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file of the tree but those of the lane's folder, with its bytes.
std::map<fs::path, std::string> Outside(const Tree& tree) {
    std::map<fs::path, std::string> files;
    const fs::path lane = tree.config / "Lane0";
    for (auto it = fs::recursive_directory_iterator(tree.root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == lane) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() || it->is_symlink()) files[it->path()] = Bytes(it->path());
    }
    return files;
}

// The import wrote, changed or removed nothing outside the lane's folder.
void ExpectNothingWrittenOutside(const Tree& tree, const std::map<fs::path, std::string>& before) {
    const std::map<fs::path, std::string> after = Outside(tree);
    if (after == before) return;
    for (const auto& [path, bytes] : after) {
        const auto it = before.find(path);
        if (it == before.end() || it->second != bytes)
            std::fprintf(stderr, "fuzz: %s was written outside the lane's folder\n", path.c_str());
    }
    for (const auto& [path, bytes] : before)
        if (!after.count(path)) std::fprintf(stderr, "fuzz: %s was removed outside the lane's folder\n", path.c_str());
    std::abort();
}

std::string WideMark() { return Utf16(kMark).substr(2); }

// The input carries the mark itself (in either width, at any byte): a copy may then hold it.
bool CarriesMark(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    return input.find(kMark) != std::string::npos || input.find(WideMark()) != std::string::npos;
}

// No file of the lane holds the mark, in either width.
void ExpectNoMark(const fs::path& folder) {
    const std::string wide = WideMark();
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = Bytes(entry.path());
        if (bytes.find(kMark) != std::string::npos || bytes.find(wide) != std::string::npos) {
            std::fprintf(stderr, "fuzz: %s holds what lies outside\n", entry.path().c_str());
            std::abort();
        }
    }
}

void Clipboard(Tree& tree, const uint8_t* data, size_t size) {
    std::vector<uint8_t> record(data, data + size);
    if (record.size() != editor::kModuleRecordSize) record.resize(editor::kModuleRecordSize);
    std::wstring path, cls, path2, cls2, path3, cls3;
    if (!editor::DecodeModuleRecord(record, path, cls)) std::abort();
    // Encoded again, a field that filled its units without a terminator loses its last unit
    // to one; from then on the record reads as it was written.
    if (!editor::DecodeModuleRecord(editor::EncodeModuleRecord(path, cls), path2, cls2) ||
        path.compare(0, path2.size(), path2) != 0 || cls.compare(0, cls2.size(), cls2) != 0 ||
        !editor::DecodeModuleRecord(editor::EncodeModuleRecord(path2, cls2), path3, cls3) ||
        path3 != path2 || cls3 != cls2)
        std::abort();
    if (path.empty() || cls.empty()) return;
    // As the tree pastes: a class the lane takes, a file inside the configuration folder.
    Module lane(L"Lane", tree.Lane().c_str(), false);
    if (!lane.CanAddSubModule(cls.c_str(), nullptr) || !plat::FileExists(path) ||
        !modules::BranchStaysInside(cls, path, Sys(tree.config),
                                    modules::SourceRule::InsideFolder, nullptr))
        return;
    tree.before = Outside(tree);
    delete modules::CopyBranchInto(lane, cls, path);
}

void Repository(Tree& tree, const uint8_t* data, size_t size) {
    // Three files, the first two behind their big-endian 16-bit lengths.
    std::string files[3];
    for (int i = 0; i < 3; ++i) {
        size_t n = size;
        if (i < 2) {
            if (size < 2) return;
            n = static_cast<size_t>(data[0]) << 8 | data[1];
            data += 2;
            size -= 2;
            if (n > size) n = size;
        }
        files[i].assign(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
    }
    Put(tree.repository / "repo.kzr", files[0]);
    Put(tree.repository / "Setup1/Setup1.ini", files[1]);
    Put(tree.repository / "Setup1/Product0.ini", files[2]);
    const std::wstring repo = Sys(tree.repository / "repo.kzr");
    tree.before = Outside(tree);
    Module lane(L"Lane", tree.Lane().c_str(), false);
    int imported = 0;
    for (const editor::RepositoryEntry& e : editor::ReadRepository(repo)) {
        if (imported++ == 4) break;
        delete editor::ImportSetup(lane, repo, e.setupValue);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Tree tree;
    if (size < 1) return 0;
    tree.Reset();
    tree.before.clear();
    if (data[0] & 1)
        Repository(tree, data + 1, size - 1);
    else
        Clipboard(tree, data + 1, size - 1);
    if (!tree.before.empty()) ExpectNothingWrittenOutside(tree, tree.before);
    if (!CarriesMark(data, size)) ExpectNoMark(tree.config);
    return 0;
}
