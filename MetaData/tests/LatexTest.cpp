// The TeX documentation: escaping, and a lexical check that every file it writes keeps
// TeX's special characters in escaped form, whatever the names and texts hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

#include "Base/testsupport/ScratchFolder.h"
#include "MetaData/MetaData.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"

namespace fs = std::filesystem;

namespace {

struct EscapeCase {
    const wchar_t* in;
    const wchar_t* out;
};

// Lexical check of one TeX line: no unescaped # % ^ ~ _, balanced unescaped braces, an
// even number of unescaped $ (math toggles), at most `maxAmps` unescaped & per line.
void CheckTexLine(const std::string& line, int maxAmps, const std::string& where) {
    int depth = 0, dollars = 0, amps = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\') {
            ++i;  // the escaped character or the first letter of a command
            continue;
        }
        if (c == '#' || c == '%' || c == '^' || c == '~' || c == '_')
            ADD_FAILURE() << "unescaped '" << c << "' in " << where << ": " << line;
        if (c == '{') ++depth;
        if (c == '}' && --depth < 0) ADD_FAILURE() << "unbalanced } in " << where << ": " << line;
        if (c == '$') ++dollars;
        if (c == '&') ++amps;
    }
    EXPECT_EQ(depth, 0) << where << ": " << line;
    EXPECT_EQ(dollars % 2, 0) << where << ": " << line;
    EXPECT_LE(amps, maxAmps) << where << ": " << line;
    // \label and \ref keys hold only characters that need no escaping.
    static const std::regex key(R"(\\(label|ref)\{([^}]*)\})");
    for (std::sregex_iterator it(line.begin(), line.end(), key), end; it != end; ++it)
        EXPECT_TRUE(std::regex_match((*it)[2].str(), std::regex("[A-Za-z0-9.:-]+"))) << line;
}

std::vector<std::string> FileLines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class LatexDump : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }

    // Writes the dump and checks every file; returns the main file's text.
    std::string WriteAndCheck(const MetaDataRepository& r) {
        const std::wstring folder = plat::Utf8ToWide(dir_.string());
        EXPECT_TRUE(r.WriteLatex(plat::JoinPath(folder, L"MetaInfo.tex"), folder));
        std::string main;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const bool table = entry.path().filename().string().rfind("tab", 0) == 0;
            for (const std::string& line : FileLines(entry.path())) {
                CheckTexLine(line, table ? 1 : 2, entry.path().filename().string());
                if (!table) main += line + "\n";
            }
        }
        return main;
    }

    testsupport::ScratchFolder scratch_{"metatex"};
    const fs::path& dir_ = scratch_.Path();
};

const wchar_t kEvil[] = L"A#B$C%D&E_F{G}H~I^J\\K\nL";
const EnumValueMetaData kEvilChoices[] = {{kEvil, 0}, {L"plain", 1}};
const ParameterMetaData kEvilParams[] = {
        {kEvil, PT_Int, 0, -1, -1, nullptr, kEvilChoices, 2, kEvil},
        {L"S_1", PT_String, 0, 0, 0, kEvil, nullptr, 0, kEvil},
        {L"B", PT_Bool, 1, -1, -1, nullptr, nullptr, 0, nullptr},
};
const SectionMetaData kEvilSections[] = {{kEvil, kEvilParams, 3, kEvil}};
const wchar_t* const kEvilTypes[] = {kEvil, L"Other_Class"};
const SubModuleMetaData kEvilLists[] = {{kEvil, 0, 3, nullptr, 2, kEvilTypes}};

}  // namespace

TEST(EscapeLatex, EscapesEverySpecialCharacter) {
    const EscapeCase cases[] = {
            {L"C:\\data\\x_1 50%", L"C:$\\backslash$data$\\backslash$x\\_1 50\\%"},
            {L"a & b", L"a \\& b"},
            {L"line\nfeed\ttab", L"line feed tab"},
            {L"#$", L"\\#\\$"},
            {L"{x}", L"\\{x\\}"},
            {L"~^", L"\\textasciitilde{}\\textasciicircum{}"},
            {L"", L""},
    };
    for (const EscapeCase& c : cases) EXPECT_EQ(EscapeLatex(c.in), c.out) << plat::WideToUtf8(c.in);
    EXPECT_EQ(EscapeLatex(nullptr), L"");
}

TEST(EscapeLatex, CutsBeforeTheFirstReplacementThatDoesNotFit) {
    std::wstring text(4094, L'a');
    EXPECT_EQ(EscapeLatex((text + L"_").c_str()).size(), 4094u);  // "\_" would need 4096
    EXPECT_EQ(EscapeLatex((text + L"bc").c_str()).size(), 4095u);
    EXPECT_EQ(EscapeLatex(std::wstring(5000, L'%').c_str()).size(), 4094u);
}

TEST_F(LatexDump, HostileNamesStayEscaped) {
    MetaDataRepository r;
    ASSERT_TRUE(r.AddMetaData(kEvil, kEvilSections, 1, kEvilLists, 1, nullptr, 0, L""));
    ASSERT_TRUE(r.AddMetaData(L"Other_Class", nullptr, 0, nullptr, 0, nullptr, 0, L""));
    const std::string main = WriteAndCheck(r);
    EXPECT_NE(main.find("\\section{A\\#B\\$C\\%D\\&E\\_F\\{G\\}H\\textasciitilde{}"
                        "I\\textasciicircum{}J$\\backslash$K L}"),
              std::string::npos)
            << main;
    EXPECT_NE(main.find("\\LTXtable{\\textwidth}{ModuleParameter/tab1.tex}"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "tab1.tex"));
}

TEST_F(LatexDump, WholeRepositoryIsLexicallySound) {
    const std::string main = WriteAndCheck(*GetMetaDataRepository());
    EXPECT_EQ(main.rfind("\\chapter{Module Parameter}", 0), 0u);
    EXPECT_NE(main.find("\\section{Inkjet\\_Printer}\\label{Inkjet-5F-Printer}"),
              std::string::npos);
    int tables = 0;
    for (const auto& entry : fs::directory_iterator(dir_))
        tables += entry.path().filename().string().rfind("tab", 0) == 0;
    EXPECT_EQ(
            tables, 0 + [] {
                int n = 0;
                for (const auto& [name, meta] : GetMetaDataRepository()->Classes())
                    n += meta->GetSectionCount();
                return n;
            }());
}
