// Every node type of the factory against the ranges registered for its parameters: a value
// outside them in the node's file is refused when the graph loads and when the file is saved
// (an error line naming node, key and value, the node's event, every image rejected as not
// inspected and counted) and the next image after the file is mended is judged as before. The
// type's extremes inside a range run without a fault. The templates a node cannot judge are
// named once when the graph loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/EventCodes.h"
#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "MetaData/MetaData.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/nodes/analysis/AnalysisNodes.h"
#include "tessaro/nodes/filters/DetectionNodes.h"
#include "tessaro/nodes/filters/GenericFilterNodes.h"
#include "tessaro/nodes/filters/MaterialNodeTypes.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeStages.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/pipe/TessaroNode.h"
#include "tessaro/pipe/testsupport/TestCore.h"

using testsupport::HasTraceContaining;

namespace {

// The reject stage's place: the test reads the verdict from the image itself.
class QuietRejectStage : public Processor, public RejectDistanceIfc {
public:
    explicit QuietRejectStage(const StageArgs& args) : Processor(args.folder, args.core) {
        name_ = L"RejectProcessor";
    }
    void OnIniFileChanged(IniFile*, void*) override {}
    int32_t GetMinDistance() override { return 100000; }
    void DoProcess(ImageInfo*) override {}
};

Processor* CreateQuietStage(const StageArgs& args) { return new QuietRejectStage(args); }

std::string U8(const wchar_t* text) { return cfgtest::U8(text ? text : L""); }

// A value as the file holds it: whole numbers without a fraction.
std::string Text(double v) {
    if (std::isinf(v)) return v > 0 ? "1e309" : "-1e309";
    char buffer[64];
    if (v == std::floor(v) && std::fabs(v) < 1e17)
        std::snprintf(buffer, sizeof buffer, "%.0f", v);
    else
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

struct Setting {
    std::string section;  // in the node's file
    std::string key;
    const ParameterMetaData* parameter;
};

// The numeric parameters of a class as the node's file holds them: its own sections and one
// instance of each repeatable section ("<list>1" of the list's first type). The list key's
// value is "1", not the class: the node reads the section whatever the value says, and so
// does the check.
std::vector<Setting> Settings(const ClassMetaData& type, std::string& instances) {
    std::vector<Setting> out;
    auto add = [&](const std::string& where, const SectionMetaData& section) {
        for (int32_t p = 0; p < section.parameterCount; ++p) {
            const ParameterMetaData& parameter = section.parameters[p];
            if (parameter.type == PT_String || parameter.type == PT_Bool) continue;
            const bool choices = parameter.choices && parameter.choiceCount > 0;
            if (!choices && (parameter.minimum > parameter.maximum ||
                             (parameter.minimum == -1 && parameter.maximum == -1)))
                continue;
            out.push_back({where, U8(parameter.name), &parameter});
        }
    };
    for (int32_t i = 0; i < type.GetSectionCount(); ++i)
        add(U8(type.GetSection(i)->name), *type.GetSection(i));
    for (int32_t i = 0; i < type.GetRepeatableSectionCount(); ++i) {
        const RepeatableSectionMetaData* list = type.GetRepeatableSection(i);
        const std::string name = U8(list->name), instance = name + "1";
        instances +=
                "[" + name + "]\n" + instance + "=1\n[" + instance + "]\n";
        const ClassMetaData* kind = GetMetaDataRepository()->FindClass(list->types[0]);
        for (int32_t j = 0; kind && j < kind->GetSectionCount(); ++j)
            add(instance, *kind->GetSection(j));
    }
    return out;
}

// Just below and above the parameter's range (its choices), the type's extremes outside it
// and those inside it.
struct RangeProbe {
    double below, above;
    std::vector<double> lowest, highest, inside;  // the type's extremes
};

RangeProbe Probes(const ParameterMetaData& p) {
    const bool choices = p.choices && p.choiceCount > 0;
    double low = p.minimum, high = p.maximum;
    if (choices) {
        low = high = p.choices[0].value;
        for (int32_t c = 0; c < p.choiceCount; ++c) {
            low = std::min(low, p.choices[c].value);
            high = std::max(high, p.choices[c].value);
        }
    }
    // Past the largest double the file says 1e309.
    RangeProbe probe{low - 1 == low ? -HUGE_VAL : low - 1,
                     high + 1 == high ? HUGE_VAL : high + 1,
                     {},
                     {},
                     {}};
    std::vector<double> extremes = {-2147483648.0, 2147483647.0};
    if (p.type == PT_UInt) extremes = {0.0, 4294967295.0};
    if (p.type == PT_Double) extremes = {-1.7976931348623157e308, 1.7976931348623157e308};
    for (double v : extremes) {
        const bool admitted =
                choices ? std::any_of(p.choices, p.choices + p.choiceCount,
                                      [v](const EnumValueMetaData& e) { return e.value == v; })
                        : v >= low && v <= high;
        if (admitted)
            probe.inside.push_back(v);
        else if (v != probe.below && v != probe.above)
            (v == extremes[0] ? probe.lowest : probe.highest).push_back(v);
    }
    return probe;
}

class SettingsRangeTest : public cfgtest::ConfigFolderTest {
protected:
    void SetUp() override {
        ConfigFolderTest::SetUp();
        RegisterFilterNodes();
        RegisterDetectionNodes();
        RegisterAnalysisNodes();
        RegisterMaterialNodes();
        RegisterStage(StageKind::Reject, &CreateQuietStage);
        Write("label.ini", "[LabelObjects]\nMinSize=1\n");
        Write("rej.ini", "");
    }
    void TearDown() override {
        pipe_.reset();
        RegisterStage(StageKind::Reject, nullptr);
        ConfigFolderTest::TearDown();
    }

    // A product of the node (behind a labelling node when it takes objects) with its file.
    void Build(const std::string& type, const std::string& file, const std::string& text) {
        pipe_.reset();
        const NodeMetaData* pins = GetMetaDataRepository()->FindNodeType(cfgtest::W(type).c_str());
        const bool objects =
                pins && pins->GetInputCount() > 0 &&
                std::wstring(pins->GetInputDescription(0)->dataType) == L"ObjectInfoList";
        Write(file, text);
        std::string product = "[Product]\nName=P\n[Rejecter]\nR=rej.ini\n[Node]\nNode1=Node1\n";
        if (objects)
            product += "Node2=Node2\n[Node1]\nIniFile=LabelObjects,label.ini\n[Node2]\nIniFile=" +
                       type + "," + file +
                       "\n[Node0Successors]\nSuccessor0=0,1,0\n[Node1Successors]\nSuccessor0=0,2,0\n";
        else
            product += "[Node1]\nIniFile=" + type + "," + file + "\n[Node0Successors]\nSuccessor0=0,1,0\n";
        const std::string name = "product_" + file;
        Write(name, product);
        pipe_ = std::make_unique<Pipe>(cfgtest::SystemForm(File(name)), &core_, 1, nullptr, true);
        node_ = dynamic_cast<TessaroNode*>(
                pipe_->GetImageProcessor()->GetController().GetNode(objects ? 2 : 1));
    }

    // One image through the pipe; true when it was rejected as not inspected (and then it
    // must be counted: no test image).
    bool NotInspected() {
        ImageInfo* image = core_.pools.GetImageInfoWithImages(1, 8, 12, 1, true);
        EXPECT_NE(image, nullptr);
        if (!image) return false;
        ImageData* view = image->GetImage(0);
        for (int i = 0; i < 8 * 12; ++i) view->GetLayer(0)[i] = uint16_t((i * 7919) % 65536);
        view->SetRegion(0, 0, 7, 11);
        for (int i = 0; i < 12; ++i) view->GetBeltPositions()[i] = 100 + i;
        image->runningNumber = ++number_;
        pipe_->Enter(image);
        bool marked = false;
        for (const DisplayInfo* d : view->GetDisplayInfos()) marked |= d->text == L"Not inspected";
        if (marked) {
            EXPECT_TRUE(image->rejected.load());
            EXPECT_FALSE(image->testImage);
        }
        image->Release();
        return marked;
    }

    // Writes the values (none: removes the key) and tells the node as a save of its file does.
    void Save(const std::vector<std::pair<const Setting*, std::string>>& values,
              bool remove = false) {
        IniFile* file = node_->GetIniFile();
        for (const auto& [s, text] : values) {
            if (remove)
                file->DeleteKey(cfgtest::W(s->section), cfgtest::W(s->key));
            else
                file->WriteString(cfgtest::W(s->section), cfgtest::W(s->key), cfgtest::W(text),
                                  true);
        }
        node_->OnIniFileChanged(file, nullptr);
    }

    static int ExpectedEvent(const std::string& type, const std::string& key,
                             const std::string& value) {
        if (type == "MorphPeakFilter" && key == "Radius")
            return EVENT_MORPH_PEAK_FILTER_RADIUS_INVALID;
        if ((type == "MorphPeak" || type == "MorphVoid") && key == "Radius" && value == "0")
            return EVENT_MORPH_PEAK_RADIUS_ZERO;
        return EVENT_PRODUCT_NOT_LOADED_COMPLETELY;
    }

    // The refusal of the values: a line and an event for each, and the images rejected as not
    // inspected.
    void ExpectRefused(const std::string& type,
                       const std::vector<std::pair<const Setting*, std::string>>& values) {
        std::map<int, int> expected;
        for (const auto& [s, text] : values) {
            const std::string line =
                    "ERROR: " + type + " in P: [" + s->section + "] " + s->key + "=" + text;
            EXPECT_TRUE(HasTraceContaining(line)) << line;
            ++expected[ExpectedEvent(type, s->key, text)];
        }
        std::map<int, int> raised;
        for (const auto& e : testsupport::Events())
            if (expected.count(e.code)) ++raised[e.code];
        EXPECT_EQ(raised, expected);
        EXPECT_TRUE(node_->IsRefused());
        EXPECT_TRUE(NotInspected());
        EXPECT_TRUE(NotInspected());
    }

    pipetest::TestCore core_{1, 1};
    std::unique_ptr<Pipe> pipe_;
    TessaroNode* node_ = nullptr;
    int32_t number_ = 0;
};

// The table: one case per type of the factory.
class SettingsRangeTable : public SettingsRangeTest,
                           public ::testing::WithParamInterface<int32_t> {};

TEST_P(SettingsRangeTable, EveryValueOutsideItsRangeIsRefusedUntilTheFileIsMended) {
    const NodeTypeRow& row = GetNodeTypeRow(GetParam());
    const std::string type = U8(row.typeName);
    const ClassMetaData* meta = GetMetaDataRepository()->FindClass(row.typeName);
    ASSERT_NE(meta, nullptr);
    std::string instances;
    const std::vector<Setting> settings = Settings(*meta, instances);
    if (settings.empty()) GTEST_SKIP() << type << " has no numeric parameter";
    // Per parameter: below, above, the type's extremes outside the range, and inside it.
    std::vector<std::pair<const Setting*, std::string>> below, above, low, high, admitted;
    for (const Setting& s : settings) {
        const RangeProbe probe = Probes(*s.parameter);
        below.emplace_back(&s, Text(probe.below));
        above.emplace_back(&s, Text(probe.above));
        for (double v : probe.lowest) low.emplace_back(&s, Text(v));
        for (double v : probe.highest) high.emplace_back(&s, Text(v));
        for (double v : probe.inside) admitted.emplace_back(&s, Text(v));
    }

    // A value outside its range in the file as the graph loads.
    testsupport::ClearAll();
    const Setting& first = *above.front().first;
    Build(type, type + ".ini",
          instances + "[" + first.section + "]\n" + first.key + "=" + above.front().second + "\n");
    ASSERT_NE(node_, nullptr);
    ExpectRefused(type, {above.front()});
    // Mended by a save of the file: judged as a graph with the good file judges.
    Save({above.front()}, true);
    EXPECT_FALSE(node_->IsRefused());
    const bool uninspected = NotInspected();

    for (const auto* values : {&below, &above, &low, &high}) {
        if (values->empty()) continue;
        testsupport::ClearAll();
        Save(*values);
        ExpectRefused(type, *values);
        Save(*values, true);
        EXPECT_FALSE(node_->IsRefused());
        EXPECT_EQ(NotInspected(), uninspected);
    }
    // The type's extremes that the registered ranges admit: refused where the node's
    // arithmetic cannot hold them, else they run without a fault.
    if (!admitted.empty()) {
        Save(admitted);
        const bool narrowed = node_->IsRefused();
        if (NotInspected() != narrowed) { EXPECT_TRUE(uninspected); }
        Save(admitted, true);
        EXPECT_FALSE(node_->IsRefused());
    }
}

INSTANTIATE_TEST_SUITE_P(FactoryTypes, SettingsRangeTable,
                         ::testing::Range(0, GetNodeTypeRowCount()),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return U8(GetNodeTypeRow(info.param).typeName);
                         });

// The table reaches every type of the factory and every registered numeric parameter.
TEST(SettingsRangeCoverage, EveryTypeOfTheFactoryIsRegistered) {
    int types = 0;
    size_t parameters = 0;
    for (int32_t row = 0; row < GetNodeTypeRowCount(); ++row) {
        const ClassMetaData* meta =
                GetMetaDataRepository()->FindClass(GetNodeTypeRow(row).typeName);
        ASSERT_NE(meta, nullptr) << U8(GetNodeTypeRow(row).typeName);
        std::string instances;
        const size_t n = Settings(*meta, instances).size();
        types += n > 0;
        parameters += n;
    }
    EXPECT_EQ(types, 52);
    EXPECT_GT(parameters, 450u);
}

// A real save of the node's file with notification, as the setup dialogs make it.
TEST_F(SettingsRangeTest, SavedFileIsRefusedAndMended) {
    testsupport::ClearAll();
    Build("MorphPeak", "peak.ini", "[MorphPeak]\nRadius=2\n");
    ASSERT_NE(node_, nullptr);
    EXPECT_FALSE(NotInspected());
    IniFile* file = node_->GetIniFile();
    file->WriteString(L"MorphPeak", L"Radius", L"536870912", true);
    ASSERT_TRUE(file->WriteFile(true, nullptr));
    EXPECT_TRUE(HasTraceContaining(
            "ERROR: MorphPeak in P: [MorphPeak] Radius=536870912 lies outside 1 to 50;"));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(NotInspected());
    file->WriteString(L"MorphPeak", L"Radius", L"3", true);
    ASSERT_TRUE(file->WriteFile(true, nullptr));
    EXPECT_FALSE(NotInspected());
}

// Saves from another thread, as the setup dialogs make them, while the lane enters images:
// each image is judged with good settings or rejected, and the mended file is judged again.
TEST_F(SettingsRangeTest, SavesWhileImagesRunLeaveNoImageJudgedWithARefusedValue) {
    Build("MorphPeak", "racing.ini", "[MorphPeak]\nRadius=2\n");
    ASSERT_NE(node_, nullptr);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        IniFile* file = node_->GetIniFile();
        for (int i = 0; !done; ++i) {
            file->WriteString(L"MorphPeak", L"Radius", i % 2 ? L"536870912" : L"3", true);
            node_->OnIniFileChanged(file, nullptr);
        }
    });
    for (int i = 0; i < 100; ++i) NotInspected();
    done = true;
    writer.join();
    IniFile* file = node_->GetIniFile();
    file->WriteString(L"MorphPeak", L"Radius", L"3", true);
    node_->OnIniFileChanged(file, nullptr);
    EXPECT_FALSE(NotInspected());
}

// The templates a node cannot judge are named once per load of the graph.
TEST_F(SettingsRangeTest, TemplatesTooSmallForTheRadiusAreNamedOncePerLoad) {
    struct Case {
        const char* type;
        std::string file;
        const char* warning;
    } cases[] = {
            {"MorphPeak",
             "[MorphPeak]\nRadius=3\n[Templates]\nThin=Template\nWide=Template\n[Thin]\nLeft="
             "0\nTop=10\n"
             "Right=100\nBottom=15\n[Wide]\nLeft=0\nTop=0\nRight=100\nBottom=6\n",
             "WARNING: MorphPeak in P: template Thin (columns 0 to 100, lines 10 to 15) is smaller "
             "than "
             "7 lines by 0 columns"},
            {"EdgeDetect",
             "[EdgeDetect]\nRadiusMinStop=1\nRadius50PercentValue=2\nRadiusMaxStop=4\n[Templates]\n"
             "Small=Template\nLarge=Template\n[Small]\nLeft=0\nTop=0\nRight=8\nBottom=40\n[Large]\n"
             "Left=0\nTop=0\nRight=9\nBottom=9\n",
             "WARNING: EdgeDetect in P: template Small (columns 0 to 8, lines 0 to 40) is smaller "
             "than "
             "10 lines by 10 columns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        testsupport::ClearAll();
        Build(c.type, std::string(c.type) + "_t.ini", c.file);
        ASSERT_NE(node_, nullptr);
        for (int i = 0; i < 3; ++i) NotInspected();
        EXPECT_EQ(cfgtest::CountLinesStartingWith("WARNING: " + std::string(c.type) +
                                                  " in P: template"),
                  1u);
        EXPECT_TRUE(HasTraceContaining(c.warning));
        // A second load says it again.
        Build(c.type, std::string(c.type) + "_t.ini", c.file);
        EXPECT_EQ(cfgtest::CountLinesStartingWith("WARNING: " + std::string(c.type) +
                                                  " in P: template"),
                  2u);
    }
}

}  // namespace

namespace {

// The samples' node files hold no value their nodes refuse.
TEST_F(SettingsRangeTest, SampleProductsLoadWithoutARefusal) {
    const char* source = std::getenv("TESSARO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    int products = 0;
    size_t nodes = 0;
    const std::filesystem::path samples = std::filesystem::path(source) / "samples";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(samples)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Product", 0) != 0 || entry.path().extension() != ".ini") continue;
        SCOPED_TRACE(entry.path().string());
        const std::filesystem::path copy = File("sample" + std::to_string(++products));
        std::filesystem::copy(entry.path().parent_path(), copy,
                              std::filesystem::copy_options::recursive);
        testsupport::ClearAll();
        ImageProcessor stage(cfgtest::SystemForm(copy), cfgtest::W(name), &core_, nullptr, 1);
        nodes += stage.GetController().GetNodes().size();
        EXPECT_FALSE(stage.HasRefusedNode());
        EXPECT_EQ(testsupport::CountTraceContaining("is rejected as not inspected until the file"),
                  0u);
    }
    EXPECT_GE(products, 12);
    EXPECT_GE(nodes, 20u);
}

}  // namespace
