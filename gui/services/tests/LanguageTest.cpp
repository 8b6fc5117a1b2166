// Language packs: compiled resource files made by the resource compiler (windres) beside the
// program, read as the language module when their version equals the program's.
#include "gui/resources/StringTable.h"
#include "gui/services/testsupport/ConfigFixture.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ResourceFile.h"
#include "platform/ui/UiTest.h"

namespace guitest {
namespace {

class LanguageTest : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        ui::test::Start();
    }
    void TearDown() override {
        // The language module and the modal handler are global to the process. A handler may hold
        // references to a test's local variables, which are gone by now, so it must not stay
        // installed.
        ui::SetLanguageModule(nullptr);
        ui::test::SetModalHandler(nullptr);
        ConfigTest::TearDown();
    }
    // A pack of the language with the file version ("4,0,0,1") and one text.
    void MakePack(const std::string& file, int language, const std::string& version,
                  const std::string& text, const std::string& more = "") {
        // LANGUAGE wants the two halves of a language id: 1031 is 0x407, so primary language 7 and
        // sublanguage 1. The extra text goes in just before the string table's END. It can add
        // strings, or close the table, define other resources and open a new table for that END to
        // close.
        const std::string rc = (dir_ / "pack.rc").string();
        testsupport::WriteBytes(
                rc,
                "LANGUAGE " + std::to_string(language & 0x3FF) + ", " +
                        std::to_string(language >> 10) + "\nSTRINGTABLE\nBEGIN\n  3235 \"" + text +
                        "\"\n" + more + "END\n1 VERSIONINFO\nFILEVERSION " + version +
                        "\nBEGIN\n  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", " +
                        std::to_string(language) + ", 1200\n  END\nEND\n");
        // Code page 65001 makes windres read the script as UTF-8. The output is a plain compiled
        // resource file, whatever the extension in its name says.
        const std::string command =
                "x86_64-w64-mingw32-windres --preprocessor=cpp --preprocessor-arg=-P "
                "-c 65001 -O res -i '" +
                rc + "' -o '" + (dir_ / file).string() + "' 2>&1";
        ASSERT_EQ(system(command.c_str()), 0) << command;
    }
};

TEST_F(LanguageTest, PackOfTheProgramsVersionIsTheLanguageModule) {
    // The escapes are the UTF-8 bytes of the umlaut, which must come back below as the single
    // character 00e4.
    MakePack("TessaroDEU.dll", 1031, "4,0,0,1", "Sprache \xc3\xa4ndern");
    WriteIni("gui.ini", "[GuiSettings]\nLanguage=1031\n");
    CGuiConfig& config = Load();
    EXPECT_TRUE(config.LoadLanguage());
    // The built-in English comes first, followed by the packs found.
    EXPECT_EQ(config.GetAvailableLanguages(), (std::vector<uint16_t>{1033, 1031}));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "Valid Language-DLL found (TessaroDEU.dll, Lang-ID: 0x407, Vers.: 4.0.0.1)"));
    EXPECT_TRUE(testsupport::HasTraceContaining("Loaded Resource-DLL for language: 'Deutsch'"));
    EXPECT_EQ(ui::LoadStringRes(3235), L"Sprache \u00e4ndern");
    EXPECT_EQ(config.GetLoadedLanguage(), 1031);

    // A change to a language without a pack is told at once; it would apply at the next start.
    int boxes = 0;
    // Counts the box and closes it at once, as nobody is there to answer it in a test.
    ui::test::SetModalHandler([&](CWnd* box) {
        ++boxes;
        static_cast<CDialog*>(box)->EndDialog(IDOK);
    });
    // 1036 has no pack here, so the change notice must bring up exactly one box.
    ChangeShared("gui.ini",
                 [](IniFile& ini) { ini.WriteString(L"GuiSettings", L"Language", L"1036", true); });
    EXPECT_EQ(boxes, 1);
}

TEST_F(LanguageTest, PackPicturesAndTemplatesComeBeforeTheProgramsOwn) {
    // Just the PNG signature followed by text: the bytes are compared and never decoded as a
    // picture, so they need not form a valid one.
    const std::string pngBytes = "\x89PNG\r\n\x1a\npack picture";
    testsupport::WriteBytes(dir_ / "pack.png", pngBytes);
    // Ids no other case uses: the program's own pictures stay for the process.
    ui::AppModule().AddBytes(L"PNG", 64030, {'o', 'w', 'n'});
    // 64030 exists in the program and in the pack, 64031 in the program alone. Together they show
    // both the precedence of the pack and the fallback.
    ui::AppModule().AddBytes(L"PNG", 64031, {'o', 'w', 'n'});
    // The picture and a dialog template follow the pack's string table.
    MakePack("TessaroDEU.dll", 1031, "4,0,0,1", "Sprache",
             "END\n64030 PNG \"" + (dir_ / "pack.png").string() +
                     "\"\n64032 DIALOGEX 0, 0, 80, 40\nCAPTION \"Bild\"\nBEGIN\n  "
                     "PUSHBUTTON \"Weiter\", 1, 4, 4, 40, 14\nEND\nSTRINGTABLE\nBEGIN\n");
    WriteIni("gui.ini", "[GuiSettings]\nLanguage=1031\n");
    ASSERT_TRUE(Load().LoadLanguage());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ui::FindResourceBytes(L"PNG", 64030, bytes));
    // The pack's bytes, not the "own" registered under the same id.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), pngBytes);
    ASSERT_TRUE(ui::FindResourceBytes(L"PNG", 64031, bytes));  // not in the pack: the program's
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "own");
    // The template exists in the pack alone, so finding it shows that dialogs are looked up there
    // too.
    const ui::DialogTemplate* t = ui::FindDialogTemplate(64032);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->caption, L"Bild");
    ASSERT_EQ(t->items.size(), 1u);
    EXPECT_EQ(t->items[0].text, L"Weiter");
}

TEST_F(LanguageTest, PackOfAnotherVersionIsRefusedAndEnglishStored) {
    MakePack("TessaroDEU.dll", 1031, "4,0,0,2", "Sprache");
    WriteIni("gui.ini", "[GuiSettings]\nLanguage=1031\n");
    CGuiConfig& config = Load();
    // A refused pack is no failure: loading still succeeds and English is used.
    EXPECT_TRUE(config.LoadLanguage());
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "WARNING: Tessaro (Vers.: 4.0.0.1) and Language-DLL (TessaroDEU.dll, Lang-ID: 0x407, "
            "Vers.: 4.0.0.2) do not match, language disabled!"));
    EXPECT_EQ(config.GetAvailableLanguages(), (std::vector<uint16_t>{1033}));
    EXPECT_EQ(config.GetLanguage(), 1033);
    EXPECT_NE(ui::LoadStringRes(3235), L"Sprache");
    // The fallback is written back over the 1031 in the file, so the refused language is no longer
    // the stored one.
    config.WriteSettings();
    EXPECT_EQ(Python(std::string(kReadIni) + "print(ini['GuiSettings']['Language'])\n"), "1033\n");
}

TEST_F(LanguageTest, EnglishLoadsNoPackAndDamagedPacksAreNoLanguage) {
    MakePack("TessaroENU.dll", 1033, "4,0,0,1", "from the pack");
    // The length is given because the text contains a zero byte, at which a plain literal would
    // end after three characters.
    testsupport::WriteBytes(dir_ / "TessaroFRA.dll", std::string("MZ\x90\0\x03", 5));
    CGuiConfig& config = Load();
    EXPECT_TRUE(config.LoadLanguage());
    // 1033 appears twice, once for the built-in texts and once for the English pack. The damaged
    // file is not listed.
    EXPECT_EQ(config.GetAvailableLanguages(), (std::vector<uint16_t>{1033, 1033}));
    // With English selected the program's own text is used, even though a matching English pack
    // was found.
    EXPECT_NE(ui::LoadStringRes(3235), L"from the pack");
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "Language-DLL (TessaroFRA.dll, Lang-ID: 0x0, Vers.: )"));
    // The name comes from the id and needs no pack; an id without a known name shows its number
    // and question marks.
    EXPECT_EQ(config.GetLanguageName(1031), L"Deutsch");
    EXPECT_EQ(config.GetLanguageName(9999), L"9999 - ???");
}

// Built-in texts; a pack's event text is used only when it takes the same arguments.
TEST_F(LanguageTest, EventTextsComeFromThePackOnlyWithTheSameConversions) {
    // A module of its own, so the lookups see the built-in table without any pack or the program's
    // other resources.
    ui::ResourceModule own("own");
    strings::AddStringTable(own);
    EXPECT_EQ(*own.FindString(61026), L"No machine hardware detected!\nProceeding in Demo Mode.");
    EXPECT_EQ(*own.FindString(61315), L"Configuration change requires Tessaro\u2122 restart!");
    EXPECT_EQ(*own.FindString(60999), L"Retry");
    // These event codes have no text in the table; the lookup must return null for them, not an
    // empty string.
    for (UINT code : {80u, 83u, 97u, 116u})
        EXPECT_EQ(own.FindString(61000 + code), nullptr) << code;
    for (UINT id : {3220u, 3700u, 3701u, 3702u, 3703u, 3704u, 3705u, 3235u})
        EXPECT_TRUE(own.FindString(id) || id == 3220) << id;

    // Of each conversion the size prefix and the letter remain, while flags, width and precision
    // are dropped: "%-8.3lf" gives "lf" and "%02d" gives "d". "%%" takes no argument and gives
    // nothing.
    const struct {
        const wchar_t* format;
        const char* conversions;
    } cases[] = {{L"no arguments, 100%%", ""},
                 {L"%d time(s), %s at %.1f%% and %02d:%S", "d s f d S"},
                 {L"%I64d of %-8.3lf", "I64d lf"}};
    for (const auto& c : cases) EXPECT_EQ(strings::FormatConversions(c.format), c.conversions);

    // The program's module needs the built-in texts here, because they are what a pack's text is
    // compared with and replaced by.
    strings::AddStringTable(ui::AppModule());
    MakePack("TessaroDEU.dll", 1031, "4,0,0,1", "Produkt",
             "  61011 \"Ausschussgrenze %s mal erreicht!\"\n"
             "  61032 \"Sensordaten meldeten Fehler %d!\"\n");
    WriteIni("gui.ini", "[GuiSettings]\nLanguage=1031\n");
    ASSERT_TRUE(Load().LoadLanguage());
    bool refused = false;
    // Both texts take one %d, so the pack's is used and the flag stays false.
    EXPECT_EQ(strings::LoadFormatText(61032, &refused), L"Sensordaten meldeten Fehler %d!");
    EXPECT_FALSE(refused);
    // The pack has %s where the built-in text has %d. Formatting a number with it would treat the
    // number as a pointer, so the built-in text is returned and the flag set.
    EXPECT_EQ(strings::LoadFormatText(61011, &refused),
              L"Consecutive reject limit reached %d time(s)!");
    EXPECT_TRUE(refused);
    // A code without any text gives an empty string, and must not leave a trace about a missing
    // resource.
    EXPECT_EQ(strings::LoadFormatText(61080, &refused), L"");
    EXPECT_FALSE(testsupport::HasTraceContaining("Resource not found"));
}

}  // namespace
}  // namespace guitest
