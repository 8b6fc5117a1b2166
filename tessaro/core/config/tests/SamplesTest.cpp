// The sample configuration tree of the repository and its generator: UTF-16LE files with
// byte order mark and CR LF, relative paths, loaded by the records without any write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "imagefile/KQFFile.h"
#include "samples/generator/SampleConfig.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/SetupInfo.h"
#include "tessaro/core/config/TessaroInfo.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"

using cfgtest::DumpTree;
using cfgtest::Snapshot;

namespace {

// DumpTree must return exactly this text, so a change to its layout needs the same change here.
// 'belt 0/1/10' is line time 0, gain 1 and nominal frequency 10. Adjacent literals join without a
// break: '[Smoothed ' and 'Object]' form the one operator name 'Smoothed Object'.
constexpr const char* kSampleTree =
        "Customer 'Tessaro Sample Line'\n"
        "  Lane 'Lane 1' id 0 current 3\n"
        "    Setup 'Sample Product' id 0 barcode '' scada 0 '' belt 0/1/10 aliases []\n"
        "      Product 'Sample Product' id 0 file Product0.ini batch 1 operators [] reasons []\n"
        "    Setup 'Filtered Product' id 1 barcode '' scada 0 '' belt 0/1/10 aliases []\n"
        "      Product 'Filtered Product' id 0 file Product0.ini batch 1 operators [Smoothed "
        "Object] reasons []\n"
        "    Setup 'Object Product' id 2 barcode '' scada 0 '' belt 0/1/10 aliases []\n"
        "      Product 'Object Product' id 0 file Product0.ini batch 1 operators [Object Check] "
        "reasons []\n"
        "    Setup 'Peak Product' id 3 barcode '' scada 0 '' belt 0/1/10 aliases []\n"
        "      Product 'Peak Product' id 0 file Product0.ini batch 1 operators [Peak Check] "
        "reasons []\n"
        "    Setup 'Boxed Product' id 4 barcode '' scada 0 '' belt 0/1/10 aliases []\n"
        "      Product 'Boxed Product' id 0 file Product0.ini batch 1 operators [Boxed Spot Check] "
        "reasons []\n"
        "    Setup 'Material Product' id 5 barcode '' scada 0 '' belt 0/1/10 aliases []\n"
        "      Product 'Material Product' id 0 file Product0.ini batch 1 operators [Material "
        "Check] reasons []\n"
        "    Setup 'Weighed Product' id 6 barcode '' scada 0 '' belt 0/1/10 aliases []\n"
        "      Product 'Weighed Product' id 0 file Product0.ini batch 1 operators [Weight Check] "
        "reasons []\n";

constexpr const char* kFatTree =
        "Customer 'Tessaro Fat Analysis Line'\n"
        "  Lane 'Lane 1' id 0 current 0\n"
        "    Setup 'Beef Trimmings' id 0 barcode '' scada 0 '' belt 0/1/10 aliases []\n"
        "      Product 'Beef Trimmings' id 0 file Product0.ini batch 1 operators [CL Check] "
        "reasons []\n";

// One setup holds two products here, with ids 0 and 1 and a file each. DumpTree prints the
// 'switch' part only for a setup with a switch path, and then the file name alone, so the text
// doesn't depend on the test's folder.
constexpr const char* kBarcodeTree =
        "Customer 'Tessaro Barcode Line'\n"
        "  Lane 'Lane 1' id 0 current 0\n"
        "    Setup 'Barcode Switched' id 0 barcode '' scada 0 '' belt 0/1/10 aliases [] switch "
        "BarcodeSwitch.ini\n"
        "      Product 'Small Pack' id 0 file Product0.ini batch 1 operators [Small Pack Count] "
        "reasons []\n"
        "      Product 'Large Pack' id 1 file Product1.ini batch 1 operators [Large Pack Count] "
        "reasons []\n";

// The tree tests fill the empty dir_ by CopySamples or a generator and then call ExpectSampleTree
// on it. Both helpers return void because gtest's ASSERT macros need that; a failed ASSERT leaves
// the helper, not the test that called it.
class SamplesTest : public cfgtest::ConfigFolderTest {
protected:
    // Loads the tree of the folder and checks that nothing was written or warned about.
    void ExpectSampleTree(const char* tree = kSampleTree) {
        // Taken before the records open anything, so the comparison at the end shows a file that
        // loading added, removed or altered.
        const auto before = Snapshot(dir_);
        // The files of the record tree; the folder holds other sample files beside them.
        for (const char* name : {"Tessaro.ini", "Lane0/Lane0.ini", "Lane0/Setup0/Setup0.ini",
                                 "Lane0/Setup0/Product0.ini"}) {
            SCOPED_TRACE(name);
            // at() below throws on a missing name, so presence is asserted first.
            ASSERT_EQ(before.count(name), 1u);
            const std::string& bytes = before.at(name);
            ASSERT_GE(bytes.size(), 4u);
            EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));  // UTF-16LE with BOM
            size_t lineEnds = 0;
            // Steps by whole two-byte units after the mark, so a 0x0A in the high half of a
            // character isn't taken for a line feed. Both halves have to match: U+010A is stored
            // as 0A 01 and is skipped.
            for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
                if (bytes[i] != '\n' || bytes[i + 1] != '\0') continue;
                ++lineEnds;
                // The unit before must be 0D 00. The explicit length 2 keeps the zero byte, where
                // a plain literal would end.
                EXPECT_EQ(bytes.substr(i - 2, 2), std::string("\r\0", 2))
                        << "line feed without CR at " << i;
            }
            EXPECT_GT(lineEnds, 3u);
        }
        // Drops the traces captured so far, so that the checks below judge the load alone.
        testsupport::ClearAll();
        {
            // The inner scope ends the record tree before the trace and snapshot checks, so what
            // its destructor logs or writes counts too.
            TessaroInfo system(Folder());
            EXPECT_EQ(DumpTree(system), tree);
        }
        EXPECT_FALSE(testsupport::HasTraceContaining("WARNING"));
        EXPECT_FALSE(testsupport::HasTraceContaining("ERROR"));
        EXPECT_EQ(Snapshot(dir_), before);
    }

    // Copies the repository's sample tree into the test's configuration folder, which the
    // records may not leave.
    void CopySamples(const char* name) {
        const char* source = std::getenv("TESSARO_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        const std::filesystem::path samples = std::filesystem::path(source) / "samples" / name;
        ASSERT_TRUE(std::filesystem::is_directory(samples)) << samples;
        // The content of the sample folder goes straight into dir_, which puts Tessaro.ini at its
        // root, where ExpectSampleTree looks for it. The repository itself is only read.
        std::filesystem::copy(samples, dir_, std::filesystem::copy_options::recursive);
    }
};

TEST_F(SamplesTest, TheRepositorySamplesLoadWithoutWrites) {
    CopySamples("config");
    ExpectSampleTree();
}

TEST_F(SamplesTest, TheGeneratorWritesTheSameTree) {
    // The folder is still empty here, so what ExpectSampleTree reads comes from the generator. The
    // tree is compared through its dump, not byte by byte with the repository.
    ASSERT_TRUE(WriteSampleConfiguration(Folder()));
    ExpectSampleTree();
}

// The fat-analysis tree: the repository's files are the generator's, byte for byte, and so are
// the demo images' layers (their files carry the time they were made).
TEST_F(SamplesTest, TheFatAnalysisSampleIsTheGeneratorsAndLoadsWithoutWrites) {
    CopySamples("fat");
    ExpectSampleTree(kFatTree);
    // Takes the map by value, so the caller's snapshot stays whole while entries are erased.
    // Images are left out at any depth, the two ini files only at the root: keys are paths
    // relative to the folder, so 'Lane0/machine.ini' would stay in.
    auto records = [](std::map<std::string, std::string> files) {
        std::erase_if(files, [](const auto& f) {
            return f.first.ends_with(".kqf") || f.first == "machine.ini" ||
                   f.first == "SensorGain.ini";
        });
        return files;
    };
    // Has to be read before the folder is emptied, since the generator then writes to the same
    // place.
    const auto repository = records(Snapshot(dir_));
    // Without this, a file the generator didn't write would still lie there from the copy and pass
    // as generated.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(WriteFatSampleConfiguration(Folder()));
    const auto written = Snapshot(dir_);
    const auto generated = records(written);
    EXPECT_EQ(repository.size(), 8u);
    // With equal counts, finding each generated name in the repository proves that both hold the
    // same names.
    ASSERT_EQ(generated.size(), repository.size());
    for (const auto& [name, bytes] : generated) {
        ASSERT_EQ(repository.count(name), 1u) << name;
        EXPECT_TRUE(repository.at(name) == bytes) << name << " differs from the generator's";
    }
    const char* source = std::getenv("TESSARO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    for (int i = 0; i < 3; ++i) {
        const std::string name = "DemoAcq/Demo" + std::to_string(i) + ".kqf";
        SCOPED_TRACE(name);
        KQFFile mine, theirs;
        ASSERT_EQ(mine.Load((dir_ / name).string()), 0);
        ASSERT_EQ(theirs.Load(std::string(source) + "/samples/fat/" + name), 0);
        int32_t width = 0, height = 0, w = 0, h = 0;
        ASSERT_TRUE(mine.GetViewSize(0, width, height));
        ASSERT_TRUE(theirs.GetViewSize(0, w, h));
        // Pins the size too, so two images of the same wrong size fail. The pixel comparison
        // relies on equal sizes: std::equal reads 512 * 320 = 163840 values from each layer.
        ASSERT_EQ(std::make_pair(w, h), std::make_pair(512, 320));
        ASSERT_EQ(std::make_pair(width, height), std::make_pair(w, h));
        for (KQFLayer layer : {KQF_LAYER1, KQF_LAYER2}) {
            const uint16_t* a = mine.GetLayer(layer, 0);
            const uint16_t* b = theirs.GetLayer(layer, 0);
            ASSERT_TRUE(a && b);
            EXPECT_TRUE(std::equal(a, a + size_t(w) * size_t(h), b)) << "layer " << layer;
        }
    }
}

// The fat-analysis sample's wedge passes and setup test images are the generator's: the same
// files, each with the generator's place on the line and layers.
TEST_F(SamplesTest, TheFatTestImagesAreTheGenerators) {
    ASSERT_TRUE(WriteFatSampleConfiguration(Folder()));
    const char* source = std::getenv("TESSARO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::filesystem::path repository = std::filesystem::path(source) / "samples" / "fat";
    // Names relative to the root make the lists of two roots comparable, and sorting is needed
    // because a directory iterator promises no order.
    auto images = [](const std::filesystem::path& root) {
        std::vector<std::string> names;
        for (const char* folder : {"Wedge", "SetupTest"})
            for (const auto& e :
                 std::filesystem::recursive_directory_iterator(root / folder))
                if (e.path().extension() == ".kqf")
                    names.push_back(std::filesystem::relative(e.path(), root).string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> names = images(dir_);
    // Comparing the lists alone would also pass if both were empty.
    EXPECT_EQ(names.size(), 12u);
    ASSERT_EQ(images(repository), names);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        KQFFile mine, theirs;
        ASSERT_EQ(mine.Load((dir_ / name).string()), 0);
        ASSERT_EQ(theirs.Load((repository / name).string()), 0);
        int32_t width = 0, height = 0, w = 0, h = 0;
        ASSERT_TRUE(mine.GetViewSize(0, width, height));
        ASSERT_TRUE(theirs.GetViewSize(0, w, h));
        ASSERT_EQ(std::make_pair(width, height), std::make_pair(w, h));
        // The same pixels at another offset would lie elsewhere on the line, so the offset is
        // compared besides the layers.
        EXPECT_EQ(mine.GetBlockHeader(KQF_LAYER1, 0).XOffset,
                  theirs.GetBlockHeader(KQF_LAYER1, 0).XOffset);
        for (KQFLayer layer : {KQF_LAYER1, KQF_LAYER2}) {
            const uint16_t* a = mine.GetLayer(layer, 0);
            const uint16_t* b = theirs.GetLayer(layer, 0);
            ASSERT_TRUE(a && b);
            EXPECT_TRUE(std::equal(a, a + size_t(w) * size_t(h), b)) << "layer " << layer;
        }
    }
}

// The barcode-switched tree loads as it stands, the generator writes it byte for byte, and
// its demo images carry the barcodes the switch is set up for.
TEST_F(SamplesTest, TheBarcodeSampleIsTheGeneratorsAndLoadsWithoutWrites) {
    CopySamples("barcode");
    ExpectSampleTree(kBarcodeTree);
    auto records = [](std::map<std::string, std::string> files) {
        std::erase_if(files, [](const auto& f) {
            return f.first.ends_with(".kqf") || f.first == "machine.ini" ||
                   f.first == "SensorGain.ini";
        });
        return files;
    };
    const auto repository = records(Snapshot(dir_));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(WriteBarcodeSampleConfiguration(Folder()));
    const auto generated = records(Snapshot(dir_));
    EXPECT_EQ(repository.size(), 12u);
    // Map equality covers file names and bytes in one step.
    EXPECT_TRUE(generated == repository);
    const char* source = std::getenv("TESSARO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    // The index is the image number: Demo0.kqf must carry PK-1001-S and Demo3.kqf PK-9999-S.
    const char* const barcodes[] = {"PK-1001-S", "PK-2002-L", "PK-2992-L", "PK-9999-S"};
    for (int i = 0; i < 4; ++i) {
        KQFFile image;
        const std::string name = "DemoAcq/Demo" + std::to_string(i) + ".kqf";
        // Read from the source tree, because dir_ holds the generator's files by now.
        ASSERT_EQ(image.Load(std::string(source) + "/samples/barcode/" + name), 0) << name;
        EXPECT_EQ(image.GetBarCode(), barcodes[i]) << name;
    }
}

}  // namespace
