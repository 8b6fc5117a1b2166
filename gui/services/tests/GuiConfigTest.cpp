// The GUI configuration's files: first start, reading rules, notified re-reads, shut-down.
#include <algorithm>

#include "gui/services/testsupport/ConfigFixture.h"

namespace guitest {
namespace {

using testsupport::W;

TEST_F(ConfigTest, FirstStartWritesUtf16GuiIniWithTheUuidFirst) {
    CGuiConfig& config = Load();
    const std::string bytes = testsupport::ReadBytes(dir_ / "gui.ini");
    ASSERT_GE(bytes.size(), 2u);
    // FF FE is the byte order mark of little-endian UTF-16.
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
    // Python reads the file back, so the check does not rest on the program's own ini code. The
    // script prints the first section, its keys in file order, and then single values.
    const std::string keys = Python(std::string(kReadIni) + R"(
print(ini.sections()[0], ','.join(ini['GuiSettings'].keys()))
print(ini['GuiSettings']['UUID'])
print(ini['ValidationReminder']['Timeout'], ini['CustomOutput']['Duration'])
print('AutoLogoffTimeout' in ini['GuiSettings'], ini['Users']['UL_PM_NM'])
)");
    // The key order is part of the expectation, with UUID first. The False in the last line says
    // that AutoLogoffTimeout is not written at first start.
    EXPECT_EQ(keys,
              "GuiSettings UUID,Language,ShowJustRejectImages,SaveRejectImages,ShowProductPhoto,"
              "ShowImageType,ShowTitleType,FlipFrames,RepositoryKeepingTime,AutoPrintReport,"
              "NormalizeAfterProductChange,NormalizeAfterShiftEnd,ImgFormat,ShowDisplayInfos\n" +
                      testsupport::U8(config.GetSettings().uuid) +
                      "\n90 5\nFalse Member of Production\n");
    // The textual form of a UUID: 32 hex digits and 4 hyphens.
    EXPECT_EQ(config.GetSettings().uuid.size(), 36u);
    EXPECT_EQ(config.GetSettings().repositoryKeepingTime, 7);
    EXPECT_TRUE(config.GetSettings().flipFrames);
    // A second start keeps the UUID.
    const std::wstring uuid = config.GetSettings().uuid;
    EXPECT_EQ(Load().GetSettings().uuid, uuid);
}

TEST_F(ConfigTest, ImageFormatIsNormalised) {
    // The stored text is compared with regard to case: "jpg" becomes "jpeg", but "JPG" is not
    // recognised and falls back to "png", as the unknown "webp" does.
    const struct {
        const char* stored;
        const wchar_t* read;
    } cases[] = {{"JPG", L"png"}, {"jpg", L"jpeg"}, {"tif", L"tiff"},
                 {"bmp", L"bmp"}, {"gif", L"gif"},  {"webp", L"png"}};
    for (const auto& c : cases) {
        // Each case overwrites gui.ini and loads anew, so no format carries over from the case
        // before.
        WriteIni("gui.ini", std::string("[GuiSettings]\nUUID=x\nImgFormat=") + c.stored + "\n");
        EXPECT_EQ(Load().GetImageFormat(), c.read) << c.stored;
    }
}

TEST_F(ConfigTest, NotifiedChangesAreReadWithTheValueInEffectAsDefault) {
    WriteIni("gui.ini", "[GuiSettings]\nShowImageType=2\n[ValidationReminder]\nTimeout=30\n");
    WriteIni("machine.ini", "[Acquisition]\nConveyorLeftToRight=1\n");
    CGuiConfig& config = Load();
    ASSERT_EQ(config.GetSettings().showImageType, 2);
    ASSERT_EQ(config.GetSettings().validationReminder.timeout, 30);
    // Removing the keys shows which default a re-read uses. ShowImageType keeps the 2 in effect,
    // whereas the reminder's timeout goes from 30 to its fixed default of 90, the value a first
    // start writes.
    ChangeShared("gui.ini", [](IniFile& ini) {
        ini.DeleteKey(L"GuiSettings", L"ShowImageType");
        ini.DeleteKey(L"ValidationReminder", L"Timeout");
    });
    EXPECT_EQ(config.GetSettings().showImageType, 2);
    EXPECT_EQ(config.GetSettings().validationReminder.timeout, 90);

    // A change to machine.ini reaches the same settings object without another Load.
    ChangeShared("machine.ini", [](IniFile& ini) {
        ini.WriteString(L"Acquisition", L"ConveyorLeftToRight", L"0", true);
    });
    EXPECT_FALSE(config.GetSettings().conveyorLeftToRight);
}

TEST_F(ConfigTest, ChangedSwapValidationButtonAsksForARestart) {
    WriteIni("gui.ini", "[GuiSettings]\nSwapValidationButton=0\n");
    CGuiConfig& config = Load();
    // Returns the flags of the latest restart event, or 0 if none was sent. Later events overwrite
    // earlier ones, so the raise from the first change cannot hide the clear expected after the
    // second.
    auto last315 = [] {
        int flags = 0;
        for (const auto& e : testsupport::Events())
            if (e.code == EVENT_RESTART_REQUIRED) flags = e.flags;
        return flags;
    };
    ChangeShared("gui.ini", [](IniFile& ini) {
        ini.WriteString(L"GuiSettings", L"SwapValidationButton", L"1", true);
    });
    EXPECT_TRUE(config.GetSettings().swapValidationButton);
    // Raise and clear are bits within the flags and are tested with a mask, so other bits may be
    // set too.
    EXPECT_TRUE(last315() & EVENT_RAISE);
    // This change leaves SwapValidationButton at the 1 already in effect, so the re-read finds no
    // difference in it and the event is cleared.
    ChangeShared("gui.ini",
                 [](IniFile& ini) { ini.WriteString(L"GuiSettings", L"Language", L"1033", true); });
    EXPECT_TRUE(last315() & EVENT_CLEAR);
}

TEST_F(ConfigTest, SaveImageEntriesAreReadInKeyOrderAndAgainOnAChange) {
    // The keys of SaveImage name the sections to read, and their order gives the order of the
    // entries; the keys' own values are empty. Passes leaves out Enabled, and Bank2 leaves out the
    // image and folder names, so that the defaults show.
    WriteIni("tessaro.ini", "[SaveImage]\nPasses=\nBank2=\n"
                            "[Passes]\nRejectBank=-1\nImageName=1\nImageDirectoryName=Good\n"
                            "Path=/data/images\nBarcodeNoReadString=???\n"
                            "[Bank2]\nEnabled=0\nRejectBank=2\nPath=/data/\n");
    CGuiConfig& config = Load();
    std::vector<SaveImageEntry> entries = config.GetSaveImageEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].enabled, 1);
    EXPECT_EQ(entries[0].rejectBank, -1);
    EXPECT_EQ(entries[0].imageName, 1);
    // A folder gets a closing backslash when it has no separator at its end. "/data/images" gains
    // one even though it uses slashes, while "/data/" further down already ends in a separator and
    // stays as it is.
    EXPECT_EQ(entries[0].directory, L"Good\\");
    EXPECT_EQ(entries[0].path, L"/data/images\\");
    EXPECT_EQ(entries[0].noRead, L"???");
    // Defaults; an empty folder name stays empty (the entry is refused when used).
    EXPECT_EQ(entries[1].enabled, 0);
    EXPECT_EQ(entries[1].rejectBank, 2);
    EXPECT_EQ(entries[1].imageName, 0);
    EXPECT_EQ(entries[1].directory, L"");
    EXPECT_EQ(entries[1].path, L"/data/");
    // Removing the key is enough to drop the entry, although its section Passes is still in the
    // file.
    ChangeShared("tessaro.ini", [](IniFile& ini) { ini.DeleteKey(L"SaveImage", L"Passes"); });
    entries = config.GetSaveImageEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].rejectBank, 2);
}

TEST_F(ConfigTest, ShutdownWritesTheProductSwitchModeAndReleasesTheFiles) {
    WriteIni("localui.ini", "[GuiSettings]\nProductSwitchMode=1\n");
    CGuiConfig& config = Load();
    EXPECT_EQ(config.GetSettings().productSwitchMode, 1);
    // Both setters change values that SaveAndRelease has to bring to disk. The scripts read the
    // files after the release, so a value held in memory alone would not pass.
    config.SetProductSwitchMode(0);
    config.SetShowTitleType(3);
    config.SaveAndRelease();
    EXPECT_FALSE(config.IsLoaded());
    EXPECT_EQ(Python(std::string(kReadIni) + "print(ini['GuiSettings']['ProductSwitchMode'])\n",
                     "localui.ini"),
              "0\n");
    EXPECT_EQ(Python(std::string(kReadIni) + "print(ini['GuiSettings']['ShowTitleType'])\n"),
              "3\n");
}

TEST(VersionTexts, BuildStampAndSystemInformation) {
    // Takes texts in the form of the compiler's __DATE__ and __TIME__, where a one-digit day is
    // padded with a second space. The result is year, month and day in two digits each, then hour
    // and minute; the seconds are dropped.
    EXPECT_EQ(CGuiConfig::FormatBuildStamp("Mar  3 2021", "09:05:00"), L"210303-0905");
    EXPECT_EQ(CGuiConfig::FormatBuildStamp("Dec 31 1999", "23:59:59"), L"991231-2359");
    // An unknown month name counts as January: 12 of "Xyz" 2030 gives 300112.
    EXPECT_EQ(CGuiConfig::FormatBuildStamp("Xyz 12 2030", "00:00:00"), L"300112-0000");
    // Never loaded and pointed at folders that do not exist: the system text must work without any
    // ini file.
    CGuiConfig config(L"\\nowhere", L"\\nowhere");
    // The build text differs from build to build, so it is taken from the object instead of being
    // written out in the expectation.
    const std::wstring build = config.GetBuildStamp() + L" (" + config.GetBuildString() + L")";
    EXPECT_EQ(config.GetSystemInfoText(nullptr),
              L"Machine:\n     - Type: n/a\n     - Serial-Nr.: n/a\n\nSoftware Versions:\n     - "
              L"Build: " +
                      build +
                      L"\n     - KXTavoAcq.dll: 4.6.2\n\nFirmware Versions:\n     - "
                      L"IOB-Board: n/a\n     - TAVO-Board: n/a");
    // The board library beside the program carries "4, 6, 2, 0"; a library that is not there
    // reads "n/a".
    EXPECT_EQ(config.GetBoardLibraryVersion(), L"4.6.2");
    EXPECT_EQ(CGuiConfig::LibraryFileVersion(L"NoSuchBoardLibrary.dll"), L"n/a");
    // Serial number "-1" and board version 0 both stand for unknown and read "n/a". The demo flag
    // adds "(Demo)" to the type, and the TAVO text is shown as given.
    CGuiConfig::MachineFacts demo{L"Norvo Veska A", true, L"-1", 0, L"3.12"};
    const std::wstring text = config.GetSystemInfoText(&demo);
    for (const wchar_t* line : {L"- Type: Norvo Veska A (Demo)\n", L"- Serial-Nr.: n/a\n",
                                L"- IOB-Board: n/a\n", L"- TAVO-Board: 3.12"})
        EXPECT_NE(text.find(line), std::wstring::npos) << testsupport::U8(line);
    CGuiConfig::MachineFacts real{L"Norvo Drumo B", false, L"A-17", 3, L""};
    EXPECT_NE(config.GetSystemInfoText(&real).find(L"Type: Norvo Drumo B\n     - Serial-Nr.: A-17"),
              std::wstring::npos);
    // The board version is a whole number, 3, and is shown with ".0" added.
    EXPECT_NE(config.GetSystemInfoText(&real).find(L"IOB-Board: 3.0"), std::wstring::npos);
}

}  // namespace
}  // namespace guitest
