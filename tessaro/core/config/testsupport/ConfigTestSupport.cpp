/*
 * Gives each configuration test its own folder under one process-wide root, and turns files and
 * records into text and bytes that tests can compare. RootFolder creates the scratch root and the
 * ini manager on it once; ConfigFolderTest::SetUp makes a numbered folder below it. WriteIni and
 * ReadIniText convert UTF-16LE by hand, DumpTree walks lanes, setups and products, and SharedIni
 * borrows a file from the manager. The manager must exist before SharedIni is used, which the
 * global environment sees to.
 */
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Base/testsupport/ScratchFolder.h"
#include "IniManager/IniManager.h"
#include "platform/text/Text.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/ProductInfo.h"
#include "tessaro/core/config/SetupInfo.h"
#include "tessaro/core/config/TessaroInfo.h"

namespace cfgtest {

namespace {

// Creates the root folder and the process-wide ini manager on it before any test runs.
class RootEnvironment : public ::testing::Environment {
public:
    void SetUp() override { RootFolder(); }
    void TearDown() override {
        std::error_code ec;
        // The error_code form doesn't throw, so a file that can't be removed doesn't turn the
        // clean-up into a failure.
        std::filesystem::remove_all(RootFolder(), ec);
    }
};

// Runs at static initialisation, before main starts the tests. gtest takes ownership of the
// environment and deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
        ::testing::AddGlobalTestEnvironment(new RootEnvironment);

std::string Join(const std::vector<std::wstring>& items) {
    std::string out;
    for (const std::wstring& item : items) {
        if (!out.empty()) out += ',';
        out += U8(item);
    }
    return out;
}

}  // namespace

std::wstring W(const std::string& utf8) { return plat::Utf8ToWide(utf8); }
std::string U8(const std::wstring& wide) { return plat::WideToUtf8(wide); }

const std::filesystem::path& RootFolder() {
    static const testsupport::ScratchFolder root("tessaro_config");
    // The root is built first because the manager is created on its path. The comma expression
    // turns the call into a bool, so that a static can run it exactly once.
    [[maybe_unused]] static const bool managed = (GetIniManager(SystemForm(root.Path())), true);
    return root.Path();
}

std::wstring SystemForm(const std::filesystem::path& path) {
    std::wstring s = W(path.string());
    for (wchar_t& c : s)
        if (c == L'/') c = L'\\';
    return s;
}

void WriteIni(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::u16string units = plat::WideToUtf16(W(text));
    // 'A' and a line feed become FF FE 41 00 0D 00 0A 00, low byte first.
    std::string bytes("\xFF\xFE", 2);
    for (char16_t u : units) {
        if (u == u'\n') { bytes.append("\r\0", 2); }
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadIniText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string units;
    // Index 2 skips the byte order mark; a single byte left over at the end is ignored.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        // Where char is signed, a byte such as E9 would be sign-extended without the casts and
        // spoil the other half.
        const char16_t u = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (u != u'\r') units.push_back(u);
    }
    return plat::Utf16ToUtf8(units);
}

std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[std::filesystem::relative(entry.path(), folder).string()] =
                std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return files;
}

size_t CountLinesStartingWith(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& line : testsupport::TraceLines())
        if (line.rfind(prefix, 0) == 0) ++n;
    return n;
}

// The tests hold the expected text literally, so a change of wording, order or spacing here breaks
// them.
std::string DumpTree(const TessaroInfo& system) {
    std::ostringstream out;
    out << "Customer '" << U8(system.GetName()) << "'\n";
    for (const LaneInfo* lane : system.GetLanes()) {
        out << "  Lane '" << U8(lane->GetName()) << "' id " << lane->GetUniqueID() << " current "
            << lane->GetCurrentSetup() << "\n";
        for (const SetupInfo* setup : lane->GetSetups()) {
            out << "    Setup '" << U8(setup->GetName()) << "' id " << setup->GetUniqueID()
                << " barcode '" << U8(setup->GetBarcode()) << "' scada "
                << setup->GetModbusSetupCode() << " '" << U8(setup->GetModbusSetupString())
                << "' belt " << setup->GetLineTime() << "/" << setup->GetGain() << "/"
                << setup->GetNominalFrequency() << " aliases [" << Join(setup->GetProductAliases())
                << "]";
            if (!setup->GetSwitchPath().empty()) {
                // Only the part after the last backslash is printed: 'Setup0\BarcodeSwitch.ini'
                // gives 'BarcodeSwitch.ini'. Without a backslash rfind returns npos, npos + 1 is
                // 0, and the whole text stays.
                const std::wstring& path = setup->GetSwitchPath();
                out << " switch " << U8(path.substr(path.rfind(L'\\') + 1));
            }
            out << "\n";
            for (const ProductInfo* product : setup->GetProducts()) {
                std::vector<std::wstring> operators, reasons;
                for (int32_t i = 0; i < product->GetOperatorCount(); ++i)
                    operators.emplace_back(product->GetOperatorName(static_cast<uint32_t>(i)));
                product->GetObjectReasons(reasons);
                out << "      Product '" << U8(product->GetName()) << "' id "
                    << product->GetUniqueID() << " file " << U8(product->GetFileName()) << " batch "
                    << product->GetBatchMode() << " operators [" << Join(operators) << "] reasons ["
                    << Join(reasons) << "]" << (product->HasAdvancedMaterialFilter() ? " amf" : "")
                    << "\n";
            }
        }
    }
    return out.str();
}

// path_ is declared before file_ and so is ready when OpenFile uses it. The destructor releases
// with the same path and the same null observer.
SharedIni::SharedIni(const std::filesystem::path& path)
    : path_(SystemForm(path)), file_(GetIniManager()->OpenFile(path_, nullptr)) {}

SharedIni::~SharedIni() { GetIniManager()->ReleaseFile(path_, nullptr); }

void ConfigFolderTest::SetUp() {
    // Numbers the folders case1, case2 and so on, so no two tests of the process share a path.
    static int counter = 0;
    dir_ = RootFolder() / ("case" + std::to_string(++counter));
    std::filesystem::create_directories(dir_);
    testsupport::ClearAll();
}

// Puts the content of the setup folder straight into dir_, without Lane0 above it. The returned
// folder is the sample's in the source tree, not the copy.
std::filesystem::path ConfigFolderTest::CopySampleSetup(const std::string& sample,
                                                        const std::string& setup) {
    const char* source = std::getenv("TESSARO_SOURCE_DIR");
    if (!source) {
        // A function that returns a value can't use ASSERT, hence ADD_FAILURE and an explicit
        // return.
        ADD_FAILURE() << "TESSARO_SOURCE_DIR is not set";
        return {};
    }
    const std::filesystem::path folder = std::filesystem::path(source) / "samples" / sample;
    std::filesystem::copy(folder / "Lane0" / setup, dir_, std::filesystem::copy_options::recursive);
    return folder;
}

void ConfigFolderTest::TearDown() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace cfgtest
