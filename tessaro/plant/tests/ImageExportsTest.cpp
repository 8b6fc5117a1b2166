// The text and bitmap exports, their files read back by Python (text in Windows-1252) and
// python3-pil (bitmaps).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Base/TimeFunctions.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "platform/time/Time.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/plant/ImageExports.h"

namespace {

namespace fs = std::filesystem;

// The script goes to a numbered file and not through the shell, so it may hold quotes of both
// kinds. The argument stands between single quotes on the command line and must hold none itself.
// What comes back is the script's standard output, byte for byte.
std::string RunPython(const std::string& script, const std::string& argument) {
    // Static, so the folder and the counter outlive the call and a later script gets a new name:
    // 1.py, then 2.py.
    static testsupport::ScratchFolder folder("exportpy");
    static int n = 0;
    std::string name = std::to_string(++n);
    name += ".py";
    const std::string file = (folder / name).string();
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // Python opens the file.
    std::ofstream(file) << script;
    FILE* pipe = popen(("/usr/bin/python3 '" + file + "' '" + argument + "'").c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    // pclose waits for Python and gives its exit status. An uncaught exception in the script makes
    // it nonzero, and the script's text is then shown with the failure.
    EXPECT_EQ(pclose(pipe), 0) << script;
    return out;
}

// The system's backslash form of a path, as lane files hold them.
std::wstring Sys(const fs::path& path) {
    std::wstring p = testsupport::W(path.string());
    std::replace(p.begin(), p.end(), L'/', L'\\');
    return p;
}

// Three days ahead of the real clock.
void ClockThreeDaysOn(SYSTEMTIME& now) {
    // SYSTEMTIME has no arithmetic, so the time goes through a count of 100 ns units. Three days
    // are 2592000000000 of them, more than 32 bits hold, hence the ULL on the first factor.
    plat::GetLocalTime(now);
    UInt64ToSystemTime(SystemTimeToUInt64(now) + 3ULL * 24 * 3600 * 10000000ULL, now);
}

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        fs::create_directories(folder / "out");
    }
    // The export clock is shared by the whole process. Without this reset a test that moved it
    // would leave the next one three days ahead.
    void TearDown() override { SetExportClock(nullptr); }

    // A settings file with the section's keys; the export folder is "out".
    std::wstring Settings(const std::string& section, const std::string& keys,
                          const std::string& name = "export.ini") {
        // Closed at the end of the statement, so the file is complete before an export reads it. A
        // second call with the same name replaces the first file.
        std::ofstream(folder / name, std::ios::binary) << testsupport::IniBytes(
                "[" + section + "]\nDirectoryPath=" + (folder / "out").string() + "\n" + keys);
        return Sys(folder / name);
    }
    static std::unique_ptr<ImageInfo> Image(const std::wstring& barcode, bool rejected,
                                            uint16_t millisecond = 9) {
        auto image = std::make_unique<ImageInfo>();
        image->barcode = barcode;
        image->rejected = rejected;
        // The order is that of SYSTEMTIME: year, month, day of the week, day. The 2 is Tuesday and
        // the 5 is the day, so this is 5 March 2024, 14:07:08.
        image->processingTime = {2024, 3, 2, 5, 14, 7, 8, millisecond};
        return image;
    }
    std::string Out(const std::string& name) { return (folder / "out" / name).string(); }

    testsupport::ScratchFolder folder{"imageexports"};
};

// newline='' keeps each CR LF as it stands in the file, so the test sees the real line ends.
// Writing UTF-8 to the binary stdout makes the result comparable with the literals here, whatever
// the locale.
constexpr char kReadCp1252[] =
        "import sys\n"
        "sys.stdout.buffer.write(open(sys.argv[1], encoding='cp1252', newline='').read()"
        ".encode('utf-8'))\n";

TEST_F(ExportTest, TextLinesAreNumberedPerFileAndWrittenInWindows1252) {
    const std::wstring settings = Settings("TextFileExport", "Enabled=1\n");
    {
        // The block ends this export's life, which closes the file. The export made after the
        // block could not open it otherwise.
        std::unique_ptr<ImageExport> text(CreateTextFileExport(settings));
        text->Export(Image(L"4711", false).get());
        text->Export(Image(L"Gr\u00fc\u00df\t\u20ac\r\nx\u4e2d", true).get());
        // One image tries both reasons for skipping, one flag at a time. Neither leaves a line in
        // the file.
        auto skipped = Image(L"test", false);
        skipped->testImage = true;
        text->Export(skipped.get());
        skipped->testImage = false;
        skipped->reprocessedCopy = true;
        text->Export(skipped.get());
        // Another writer is shut out while the file is open.
        std::unique_ptr<ImageExport> other(CreateTextFileExport(settings));
        other->Export(Image(L"", false).get());
        EXPECT_TRUE(testsupport::HasTraceContaining("Norvo20240305.txt' (11)"));
        EXPECT_TRUE(testsupport::HasTraceContaining(
                "ERROR: TextFileExport: Could not open or create '"));
    }
    std::unique_ptr<ImageExport> restarted(CreateTextFileExport(settings));
    // The number starts at 1 again with a new export, although the file already holds two lines
    // and is appended to.
    restarted->Export(Image(L"", false).get());
    EXPECT_EQ(RunPython(kReadCp1252, Out("Norvo20240305.txt")),
              "1\t05/03/2024 14:07:08:009\tP\t4711\r\n"
              "2\t05/03/2024 14:07:08:009\tT\tGr\u00fc\u00df \u20ac  x?\r\n"
              "1\t05/03/2024 14:07:08:009\tP\t\r\n");
}

TEST_F(ExportTest, TextFilesOlderThanTheRetentionGoWhenTheFileSwitches) {
    const std::wstring settings = Settings("TextFileExport", "FileRetentionTime=2\n");
    // Age is taken from the file, not from the date in its name: these were written just now and
    // survive the first export despite the year 2020. The second name checks that case does not
    // matter.
    for (const char* name : {"Norvo20200101.txt", "norvo20200102.TXT", "other.txt"})
        std::ofstream(Out(name)) << "old";
    std::unique_ptr<ImageExport> text(CreateTextFileExport(settings));
    text->Export(Image(L"a", false).get());  // created now: nothing is old yet
    EXPECT_TRUE(fs::exists(Out("Norvo20200101.txt")));
    SetExportClock(&ClockThreeDaysOn);
    auto nextDay = Image(L"b", false);
    // The file name follows the image's processing time, not the clock. Day 6 therefore forces the
    // switch to Norvo20240306.txt, and the switch is what starts the deletion.
    nextDay->processingTime.wDay = 6;
    text->Export(nextDay.get());
    EXPECT_FALSE(fs::exists(Out("Norvo20200101.txt")));
    EXPECT_FALSE(fs::exists(Out("norvo20200102.TXT")));
    EXPECT_FALSE(fs::exists(Out("Norvo20240305.txt")));
    EXPECT_TRUE(fs::exists(Out("other.txt")));
    EXPECT_TRUE(fs::exists(Out("Norvo20240306.txt")));  // the open one stays
    // No directory, and a folder that does not exist: logged, nothing written.
    std::ofstream(folder / "none.ini", std::ios::binary)
            << testsupport::IniBytes("[TextFileExport]\nDirectoryPath=\n");
    std::unique_ptr<ImageExport> empty(CreateTextFileExport(Sys(folder / "none.ini")));
    empty->Export(Image(L"", false).get());
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: TextFileExport: No directory."));
}

// FileRetentionTime: 0 or less deletes none, 1 .. 14 days delete older files; a value above
// 14 (21350399 days wrapped the span to less than a day) or no number deletes none, with a line.
TEST_F(ExportTest, RetentionOutsideItsBoundDeletesNoFile) {
    // The files are three days old by the shifted clock, so 2 deletes and 14 is accepted but
    // deletes nothing. 21350399 days in 100 ns units exceed 2^64 by 662290448384, about 18 hours,
    // which would make a three-day-old file look expired.
    const struct {
        std::string text;
        bool deleted;
        bool refused;
    } cases[] = {
            {"0", false, false},          {"-1", false, false},
            {"2", true, false},           {"14", false, false},
            {"15", false, true},          {"21350399", false, true},
            {"2147483647", false, true},  {"4294967295", false, true},
            {"NaN", false, true},         {"", false, true},
            {std::string(1 << 20, '7'), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 12));
        // Cases share the trace, the clock and the folder, so all three are reset. The line count
        // below is per case, and the first export must again run on the real clock.
        testsupport::ClearAll();
        SetExportClock(nullptr);
        fs::remove_all(folder / "out");
        fs::create_directories(folder / "out");
        std::unique_ptr<ImageExport> text(
                CreateTextFileExport(Settings("TextFileExport", "FileRetentionTime=" + c.text + "\n")));
        text->Export(Image(L"a", false).get());
        SetExportClock(&ClockThreeDaysOn);
        auto nextDay = Image(L"b", false);
        nextDay->processingTime.wDay = 6;
        text->Export(nextDay.get());
        EXPECT_EQ(fs::exists(Out("Norvo20240305.txt")), !c.deleted);
        EXPECT_TRUE(fs::exists(Out("Norvo20240306.txt")));
        // Two exports ran, yet a refused value is logged once.
        EXPECT_EQ(testsupport::CountTraceContaining(
                          "ERROR: TextFileExport: [TextFileExport] FileRetentionTime="),
                  c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_TRUE(testsupport::HasTraceContaining("to 14; 0 is used."));
        }
    }
}

constexpr char kReadBitmap[] =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "print(im.size[0], im.size[1], im.mode, im.getpixel((0, 0)), im.getpixel((63, 0)),"
        " im.getpixel((0, 99)), im.getpixel((63, 99)))\n";

TEST_F(ExportTest, BitmapsHoldTheValidRegionOfViewZero) {
    constexpr int kWidth = 80, kLines = 120;
    auto* data = new ImageData(nullptr, kWidth, kLines, 1);
    data->AddRef();
    uint16_t* pixels = data->GetLayer(0);
    // The high byte is column + line, at most 79 + 119 = 198, so it does not overflow.
    for (int y = 0; y < kLines; ++y)
        for (int x = 0; x < kWidth; ++x) pixels[y * kWidth + x] = uint16_t((x + y) << 8);
    // Both ends belong to the region: 109 - 10 + 1 = 100 lines and 68 - 5 + 1 = 64 columns.
    data->firstLine = 10, data->lastLine = 109, data->firstColumn = 5, data->lastColumn = 68;
    auto image = Image(L"", false);
    image->SetImage(0, data);

    struct Case {
        const char* keys;
        const char* file;
    };
    // BitDepth=24 still gives an 8-bit grey file, mode L. With OverwriteOldFile=0 the name carries
    // the processing time down to the millisecond.
    const Case cases[] = {
            {"BitDepth=24\n", "image.bmp"},
            {"OverwriteOldFile=0\n", "image_20240305_140708009.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        std::unique_ptr<ImageExport> bmp(CreateBMPExport(Settings("BMPExport", c.keys)));
        bmp->Export(image.get());
        // 8 bits: 255 minus the high byte, column + line, at (5, 10), (68, 10), (5, 109), (68, 109).
        EXPECT_EQ(RunPython(kReadBitmap, Out(c.file)), "64 100 L 240 177 141 78\n");
    }
}

TEST_F(ExportTest, BitmapPruningTakesOnlyOldImageFilesAtMostOnceAMinute) {
    auto* data = new ImageData(nullptr, 8, 8, 1);
    data->AddRef();
    data->firstLine = 0, data->lastLine = 7, data->firstColumn = 0, data->lastColumn = 7;
    auto image = Image(L"", false);
    image->SetImage(0, data);
    std::ofstream(Out("image_old.bmp")) << "old";
    std::ofstream(Out("keep.bmp")) << "not the export's";
    ASSERT_TRUE(fs::exists(Out("image_old.bmp")));
    // Set before the first export, so that files written a moment ago count as three days old at
    // its scan.
    SetExportClock(&ClockThreeDaysOn);
    std::unique_ptr<ImageExport> bmp(
            CreateBMPExport(Settings("BMPExport", "FileRetentionTime=2\nOverwriteOldFile=0\n")));
    bmp->Export(image.get());
    EXPECT_FALSE(fs::exists(Out("image_old.bmp")));
    EXPECT_TRUE(fs::exists(Out("keep.bmp")));
    // The name matches and the file is old by the shifted clock, so it survives the next export
    // just because no scan runs.
    std::ofstream(Out("image_new.bmp")) << "old too";
    bmp->Export(image.get());  // within the minute: no second scan
    EXPECT_TRUE(fs::exists(Out("image_new.bmp")));
    bmp->Export(Image(L"", false, 10).get());  // no view
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: BMPExport: Image without a valid region"));

    // A folder that does not exist: the failed write is logged.
    std::ofstream(folder / "gone.ini", std::ios::binary) << testsupport::IniBytes(
            "[BMPExport]\nDirectoryPath=" + (folder / "gone").string() + "\n");
    std::unique_ptr<ImageExport> gone(CreateBMPExport(Sys(folder / "gone.ini")));
    // The same image was written without trouble above, so the folder is what makes this one fail.
    gone->Export(image.get());
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: BMPExport: Could not write"));
}

}  // namespace
