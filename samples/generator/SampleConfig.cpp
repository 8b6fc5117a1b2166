/*
 * Builds complete sample configuration trees on disk: INI files for a line, its lane, setups,
 * products and graph nodes, plus synthetic dual-energy images for a demo acquisition to replay.
 * Each Write...SampleConfiguration function starts with Tessaro.ini, then writes the lane, the
 * setups, the images in DemoAcq and the users in gui.ini. INI files other than gui.ini go through
 * WriteConfigFile, and images end in SaveSampleImage. Pixel values, object sizes and the
 * thresholds in the INI files are tuned to each other, so change them together. Steps report
 * success as bool, and most later steps still run after a failure.
 */
#include "samples/generator/SampleConfig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "IniManager/IniFile.h"
#include "imagefile/KQFFile.h"
#include "MetaData/MetaData.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "samples/generator/FatTestImages.h"
#include "samples/generator/MeatImage.h"
#include "samples/generator/SampleImage.h"

namespace {

// One INI entry to write. It holds bare pointers and copies nothing, so the strings behind them
// must live until the WriteConfigFile call returns. Literals do, and so does a temporary's c_str()
// inside the call's own argument list, since temporaries last to the end of the full expression.
struct Value {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
};

// The registered defaults of the file's class, as the module tree writes them into a new file.
void WriteClassDefaults(const wchar_t* className, IniFile& file) {
    // The class name selects which defaults are filled in, so it must be the class that will read
    // the file, not the file's name: WeightLin.ini is written with the class Weight.
    SetDefaultValues(className, &file);
}

// Writes one INI file below `folder`: class defaults first, then `values`, then `more`. The second
// list lets a helper with a fixed set of entries pass on extra ones from its caller, as
// WriteAcquisition does. Returns false if the directory cannot be created or the file cannot be
// written.
bool WriteConfigFile(const std::wstring& folder, const wchar_t* relativePath,
                     const wchar_t* className, std::initializer_list<Value> values,
                     std::initializer_list<Value> more = {}) {
    const std::wstring path = plat::JoinPath(folder, relativePath);
    // `relativePath` may name subfolders, such as Lane0\Setup1\Median.ini. Creating them here
    // frees the callers from making the setup folders first; only DemoAcq, which is filled with
    // images and not through this function, needs its own CreateDirectories call.
    if (!plat::CreateDirectories(plat::DirectoryOf(path))) return false;
    IniFile file(path);
    // The defaults have to come before the sample's entries. Set afterwards, they could put a
    // default back over a value the sample depends on.
    WriteClassDefaults(className, file);
    for (const Value& v : values) file.WriteString(v.section, v.key, v.value, true);
    // Written last, so that an entry here can restate a key from `values`. The fat and jar trees
    // count on this: their MaxLinesPerObject of 200 follows the 100 that WriteAcquisition gives.
    for (const Value& v : more) file.WriteString(v.section, v.key, v.value, true);
    return file.WriteFile(false, nullptr);
}

// The user levels of the program's gui.ini with the demo passwords the README names (plain
// values; the program stores their digests at its next save), so every run starts logged out
// with the same users.
bool WriteSampleUsers(const std::wstring& folder) {
    // This file takes neither class defaults nor the directory creation of WriteConfigFile, so
    // `folder` must exist already. The tree writers ensure that by writing Tessaro.ini into the
    // same folder first.
    IniFile file(plat::JoinPath(folder, L"gui.ini"));
    const Value users[] = {{L"Users", L"UL_PM_NM", L"Member of Production"},
                           {L"Users", L"UL_PM_PW", L""},
                           {L"Users", L"UL_PT_NM", L"Production Technician"},
                           {L"Users", L"UL_PT_PW", L"kvet31"},
                           {L"Users", L"UL_QS_NM", L"Member of QS"},
                           {L"Users", L"UL_QS_PW", L"zu17"},
                           {L"Users", L"UL_SERVICE_NM", L"Service Technician"},
                           {L"Users", L"UL_SERVICE_PW", L"mw82"}};
    // One list serves the four levels: each contributes an entry ending in _NM and one ending in
    // _PW, and the two must carry the same level name between UL_ and the ending.
    for (const Value& v : users) file.WriteString(v.section, v.key, v.value, true);
    return file.WriteFile(false, nullptr);
}

// One demo image of the lane's width: objects of `objects` widths side by side in time,
// separated by empty belt. Dual energy; 0 is no absorption, objects absorb more in the low
// channel than in the high one.
// `barcode` is the text the image carries from its line's barcode reader.
bool WriteDemoImage(const std::wstring& path, int width, int height, int objects, int seed,
                    const char* barcode = nullptr) {
    KQFFile file;
    // Create reports success as 0, unlike the bool functions around it, hence the comparison. The
    // barcode may be null, which is what images without a reader text pass.
    if (file.Create(width, height, L"Tessaro Sample Line", L"Sample Product", nullptr,
                    L"Demo image", true, true, false, barcode, nullptr, 0, 0, 0, 0, false,
                    false) != 0)
        return false;
    // Both pointers lead into pixel storage held by `file`. They are not freed here, and what is
    // written through them is what the save at the end stores.
    uint16_t* low = file.GetLayer(KQF_LAYER1, 0);
    uint16_t* high = file.GetLayer(KQF_LAYER2, 0);
    if (!low || !high) return false;
    // Each object gets an equal share of the lines: 240 lines and 2 objects give bands of 120.
    // `objects` must lie between 1 and `height`, or this division or the modulo by `band` below
    // would divide by zero.
    const int band = height / objects;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int inBand = y % band;
            // The left edge moves with the seed and the band so that objects do not sit in the
            // same place. With width 320 it is 80 plus a shift of 0 to 79: seed 1 gives 80 + 13 =
            // 93 in the first band and 80 + 42 = 122 in the second. Quarter, shift and object
            // width together stay below 5/6 of the width, so the object ends inside the image.
            const int left = width / 4 + (seed * 13 + (y / band) * 29) % (width / 4);
            const bool inside = inBand > band / 5 && inBand < band - band / 5 && x > left &&
                                x < left + width / 3;
            // A little noise keeps the image from being one value.
            const uint16_t noise = static_cast<uint16_t>((x * 7 + y * 13 + seed) % 64);
            // With noise of 0 to 63 the belt reads 1200 to 1263 and an object 30000 to 30063 on
            // the low channel. The threshold of 2000 used for detection and for clearing the belt
            // lies between the two; raising the belt value above it would make the belt count as
            // object.
            low[y * width + x] = static_cast<uint16_t>((inside ? 30000 : 1200) + noise);
            high[y * width + x] = static_cast<uint16_t>((inside ? 21000 : 900) + noise);
        }
    }
    return SaveSampleImage(file, path);
}

// The container acquisition of setup n for the demo objects: they are 71 lines long and lie
// on the belt (values of about 1200, no absorption being 0): one image each. `acquisition`
// adds keys to the acquisition file.
bool WriteAcquisition(const std::wstring& folder, int n, std::initializer_list<Value> acquisition,
                      const std::wstring& base = L"Lane0") {
    // `base` is the folder that holds the SetupN folders, either a lane or the Import folder of
    // the standard setups. It ends without a backslash, as the separator is added here.
    const std::wstring setup = base + L"\\Setup" + std::to_wstring(n) + L"\\";
    // ObjectThreshold 2000 sits above the belt's 1263 and below the weakest object values drawn
    // here. The limits of 10 to 100 lines fit the 71-line demo objects; trees with longer objects
    // must raise the maximum through `acquisition`, which is written after these entries.
    return WriteConfigFile(folder, (setup + L"Acquisition.ini").c_str(), L"Acquisition",
                           {{L"AcquisitionAlg", L"Container0", L"ContainerAcquisition"},
                            {L"Container0", L"Verbose", L"1"},
                            {L"Container0", L"ObjectThreshold", L"2000"},
                            {L"Container0", L"ObjectDetectionPixelNum", L"3"},
                            {L"Container0", L"ImageBoundary", L"10"},
                            {L"Container0", L"MinLinesPerObject", L"10"},
                            {L"Container0", L"MaxLinesPerObject", L"100"}},
                           acquisition);
}

// Setup n of the lane with one product file and the demo objects' acquisition.
bool WriteSetup(const std::wstring& folder, int n, const wchar_t* name,
                std::initializer_list<Value> acquisition = {}, const std::wstring& base = L"Lane0") {
    // Writes SetupN.ini and its Acquisition.ini, but only refers to Product0.ini. The caller has
    // to write that product file into the same folder, or the setup points at nothing.
    const std::wstring setup = base + L"\\Setup" + std::to_wstring(n) + L"\\";
    const std::wstring id = std::to_wstring(n);
    // The setup's UniqueID equals the number in its folder name, which keeps the IDs in a lane
    // distinct as long as no number is used twice. The one product has index 0, so the next free
    // product ID is 1.
    bool ok = WriteConfigFile(folder, (setup + L"Setup" + id + L".ini").c_str(), L"Setup",
                              {{L"Setup", L"Name", name},
                               {L"Setup", L"UniqueID", id.c_str()},
                               {L"Setup", L"NextProductID", L"1"},
                               {L"Product", L"Product0", L"Product0.ini"},
                               {L"SubModuleIDs", L"NextProductID", L"1"},
                               {L"Acquisition", L"Acquisition0", L"Acquisition.ini"}});
    // The call stands before `ok` on purpose: && skips its right side once the left is false, so
    // the reversed order would leave the acquisition file unwritten after a failed setup file. The
    // same pattern recurs throughout, so one failed file does not stop the others and still makes
    // the final result false.
    return WriteAcquisition(folder, n, acquisition, base) && ok;
}

// A second setup whose product takes the line minimum of each view and keeps its pixels
// where both a median and a Gaussian smoothing of the view still show the object. The
// smoothing nodes take their sizes from the sensitivity of the operator that holds them (at
// 50 % a 5 x 5 median and Gauss); a node outside every operator never gets one and keeps its
// node type's starting size (median 25, Gauss 101).
bool WriteFilteredProduct(const std::wstring& folder) {
    bool ok = WriteSetup(folder, 1, L"Filtered Product");
    // The three sizes are support points over the sensitivity: 3 at 0 %, 5 at 50 % and 9 at 100 %.
    // Operator0 of this product sets Sensitivity to 50, which picks the middle one.
    ok = WriteConfigFile(folder, L"Lane0\\Setup1\\Median.ini", L"Median",
                         {{L"Median", L"Mode", L"1"},
                          {L"Median", L"FilterSize0PercentValue", L"3"},
                          {L"Median", L"FilterSize50PercentValue", L"5"},
                          {L"Median", L"FilterSize100PercentValue", L"9"}}) &&
         ok;
    // Agrees with the median at 0 % and 50 % but grows to 15 at 100 %, so the two smoothings
    // differ in size only above the middle sensitivity.
    ok = WriteConfigFile(folder, L"Lane0\\Setup1\\Gauss.ini", L"Gauss",
                         {{L"Gauss", L"FilterSize0PercentValue", L"3"},
                          {L"Gauss", L"FilterSize50PercentValue", L"5"},
                          {L"Gauss", L"FilterSize100PercentValue", L"15"}}) &&
         ok;
    ok = WriteConfigFile(folder, L"Lane0\\Setup1\\KernelFilter.ini", L"KernelFilter",
                         {{L"KernelFilter", L"Kernel Mode", L"0"},
                          {L"KernelFilter", L"Kernel Pattern", L"1"},
                          {L"KernelFilter", L"Kernel Size", L"5"}}) &&
         ok;
    // Two detects are required because two smoothed views are compared, the median's and the
    // Gauss's. With 1, a pixel shown by just one of them would be enough.
    ok = WriteConfigFile(folder, L"Lane0\\Setup1\\OutlierReduction.ini", L"OutlierReduction",
                         {{L"OutlierReduction", L"MinimumNumberOfDetects", L"2"}}) &&
         ok;
    // The graph is held as sections. A NodeN entry gives the node's class and its INI file, and
    // NodeNSuccessors lists its outgoing edges. Node0 has no entry of its own: it is the incoming
    // view, which feeds nodes 1, 2 and 3. In an edge such as "0,4,2" the middle number is the
    // target node and the last its input, so kernel filter, median and Gauss arrive at node 4 on
    // inputs 0, 1 and 2. NodeIDs must list each node, as the smoothing sizes depend on belonging
    // to the operator.
    return WriteConfigFile(folder, L"Lane0\\Setup1\\Product0.ini", L"Product",
                           {{L"Product", L"Name", L"Filtered Product"},
                            {L"Product", L"UniqueID", L"0"},
                            {L"Product", L"NextOperatorID", L"1"},
                            {L"Product", L"NextPhysicalValueID", L"0"},
                            {L"Node", L"Node1", L"Node1"},
                            {L"Node", L"Node2", L"Node2"},
                            {L"Node", L"Node3", L"Node3"},
                            {L"Node", L"Node4", L"Node4"},
                            {L"Node1", L"IniFile", L"Median,Median.ini"},
                            {L"Node2", L"IniFile", L"Gauss,Gauss.ini"},
                            {L"Node3", L"IniFile", L"KernelFilter,KernelFilter.ini"},
                            {L"Node4", L"IniFile", L"OutlierReduction,OutlierReduction.ini"},
                            {L"Node0Successors", L"Successor0", L"0,1,0"},
                            {L"Node0Successors", L"Successor1", L"0,2,0"},
                            {L"Node0Successors", L"Successor2", L"0,3,0"},
                            {L"Node3Successors", L"Successor0", L"0,4,0"},
                            {L"Node1Successors", L"Successor0", L"0,4,1"},
                            {L"Node2Successors", L"Successor0", L"0,4,2"},
                            {L"Operator", L"Operator0", L"Operator0"},
                            {L"Operator0", L"Name", L"Smoothed Object"},
                            {L"Operator0", L"UniqueID", L"0"},
                            {L"Operator0", L"Sensitivity", L"50"},
                            {L"Operator0", L"NodeIDs", L"1,2,3,4"},
                            {L"GuiSettings", L"BatchMode", L"1"}}) &&
           ok;
}

// A third setup: the labelling finds the objects of each image (the
// acquisition clears the belt to 0), leaving out any that holds a pixel above
// MaxGrayValueMax (a dense foreign body), and the analyser wants exactly one object in the
// middle of the belt; an image without one is rejected whole. Both nodes log what they see.
bool WriteObjectProduct(const std::wstring& folder, int n = 2, const std::wstring& base = L"Lane0",
                        const wchar_t* name = L"Object Product", const wchar_t* minSize = L"100") {
    // Used for the sample lane's setup 2 and, with other arguments, for the product line's own
    // setup and its two standard setups under Import. A change to the graph or the limits here
    // therefore reaches both trees.
    const std::wstring setup = base + L"\\Setup" + std::to_wstring(n) + L"\\";
    // Clearing everything below 2000 turns the belt's 1200 to 1263 into 0 and leaves even the
    // weakest product, drawn at 9000, untouched. The labelling relies on this, since no threshold
    // node precedes it in this graph.
    bool ok = WriteSetup(folder, n, name, {{L"Container0", L"BackgroundThreshold", L"2000"}}, base);
    // A dense demo product peaks at 30063 and passes the 45000 limit, while a foreign body is
    // drawn at 60000 or more. One such pixel drops the whole object, the count becomes 0 instead
    // of 1, and the image is rejected. `minSize` filters small objects; the 105 x 71 demo object
    // has 7455 pixels and clears both 100 and 400.
    ok = WriteConfigFile(folder, (setup + L"LabelObjects.ini").c_str(), L"LabelObjects",
                         {{L"TessaroNode", L"Verbose", L"1"},
                          {L"LabelObjects", L"MinSize", minSize},
                          {L"LabelObjects", L"MaxGrayValueMax", L"45000"}}) &&
         ok;
    // Centred is judged by the object's outer columns. A round product at column 155 spans 125 to
    // 185 and lies within 90 to 220; one at column 70 starts at 40 and fails. OneObject then
    // demands exactly one object by setting minimum and maximum to 1. The three result sections
    // are found by the names listed under Result, and their UniqueIDs 0 to 2 must stay distinct.
    ok = WriteConfigFile(folder, (setup + L"ObjectAnalyser.ini").c_str(), L"ObjectAnalyser",
                         {{L"TessaroNode", L"Verbose", L"1"},
                          {L"ObjectAnalyser", L"RejectGoodSet", L"0"},
                          {L"ObjectCondition", L"Centred", L"1"},
                          {L"Centred", L"MinLeft", L"90"},
                          {L"Centred", L"MaxRight", L"220"},
                          {L"SetCondition", L"OneObject", L"1"},
                          {L"OneObject", L"MinAllObjectsCount", L"1"},
                          {L"OneObject", L"MaxAllObjectsCount", L"1"},
                          {L"Result", L"Objects", L"1"},
                          {L"Result", L"Centred Objects", L"1"},
                          {L"Result", L"Other Objects", L"1"},
                          {L"Objects", L"Name", L"Objects"},
                          {L"Objects", L"Type", L"6"},
                          {L"Objects", L"UniqueID", L"0"},
                          {L"Centred Objects", L"Name", L"Centred"},
                          {L"Centred Objects", L"Type", L"7"},
                          {L"Centred Objects", L"UniqueID", L"1"},
                          {L"Other Objects", L"Name", L"Off centre"},
                          {L"Other Objects", L"Type", L"8"},
                          {L"Other Objects", L"UniqueID", L"2"}}) &&
         ok;
    // NextPhysicalValueID is 3 because the analyser's results use the IDs 0, 1 and 2; adding a
    // result means raising it as well. NextOperatorID follows Operator0 in the same way. The edges
    // form a plain chain from the view through the labelling to the analyser.
    return WriteConfigFile(folder, (setup + L"Product0.ini").c_str(), L"Product",
                           {{L"Product", L"Name", name},
                            {L"Product", L"UniqueID", L"0"},
                            {L"Product", L"NextOperatorID", L"1"},
                            {L"Product", L"NextPhysicalValueID", L"3"},
                            {L"Node", L"Node1", L"Node1"},
                            {L"Node", L"Node2", L"Node2"},
                            {L"Node1", L"IniFile", L"LabelObjects,LabelObjects.ini"},
                            {L"Node1", L"Position", L"528,24,672,72"},
                            {L"Node2", L"IniFile", L"ObjectAnalyser,ObjectAnalyser.ini"},
                            {L"Node2", L"Position", L"792,24,936,72"},
                            {L"Node0Successors", L"Successor0", L"0,1,0"},
                            {L"Node1Successors", L"Successor0", L"0,2,0"},
                            {L"Operator", L"Operator0", L"Operator0"},
                            {L"Operator0", L"Name", L"Object Check"},
                            {L"Operator0", L"UniqueID", L"0"},
                            {L"Operator0", L"NodeIDs", L"1,2"},
                            {L"GuiSettings", L"BatchMode", L"1"}}) &&
           ok;
}

// A fourth setup, the lane's current one: MorphPeak marks small spots that stand out from
// their ring, the labelling makes objects of them and the analyser rejects an image with any.
bool WritePeakProduct(const std::wstring& folder) {
    // The number 3 must match the CurrentSetup of Lane0.ini and the Setup3 paths used here. The
    // belt is cleared to 0 as for the object product.
    bool ok = WriteSetup(folder, 3, L"Peak Product",
                         {{L"Container0", L"BackgroundThreshold", L"2000"}});
    // The required contrast falls as the sensitivity rises: 8000 at 0 %, 4000 at 50 %, 1000 at 100
    // %. A spot that stands out by 5000 is thus found at the middle setting but not at the lowest.
    ok = WriteConfigFile(folder, L"Lane0\\Setup3\\MorphPeak.ini", L"MorphPeak",
                         {{L"MorphPeak", L"Mode", L"0"},
                          {L"MorphPeak", L"Radius", L"2"},
                          {L"MorphPeak", L"MinThreshold", L"2000"},
                          {L"MorphPeak", L"NumberOfContrasts", L"8"},
                          {L"MorphPeak", L"Contrast0PercentValue", L"8000"},
                          {L"MorphPeak", L"Contrast50PercentValue", L"4000"},
                          {L"MorphPeak", L"Contrast100PercentValue", L"1000"}}) &&
         ok;
    // MinSize 1 keeps even a single marked pixel as an object. The 100 used for whole products
    // would discard the small spots this setup is meant to find.
    ok = WriteConfigFile(
                 folder, L"Lane0\\Setup3\\LabelObjects.ini", L"LabelObjects",
                 {{L"TessaroNode", L"Verbose", L"1"}, {L"LabelObjects", L"MinSize", L"1"}}) &&
         ok;
    // Minimum and maximum are both 0, so the set condition holds only for an image without any
    // object; a single spot breaks it. This is the reverse of the one-object check, where finding
    // nothing is the failure.
    ok = WriteConfigFile(folder, L"Lane0\\Setup3\\ObjectAnalyser.ini", L"ObjectAnalyser",
                         {{L"TessaroNode", L"Verbose", L"1"},
                          {L"ObjectAnalyser", L"RejectGoodSet", L"0"},
                          {L"SetCondition", L"NoPeaks", L"1"},
                          {L"NoPeaks", L"MinAllObjectsCount", L"0"},
                          {L"NoPeaks", L"MaxAllObjectsCount", L"0"},
                          {L"Result", L"Peaks", L"1"},
                          {L"Peaks", L"Name", L"Peaks"},
                          {L"Peaks", L"Type", L"6"},
                          {L"Peaks", L"UniqueID", L"0"}}) &&
         ok;
    // The order of the chain carries the meaning: MorphPeak must come before the labelling,
    // otherwise the whole product would be labelled as an object and every image with a product
    // would fail the limit of 0.
    return WriteConfigFile(folder, L"Lane0\\Setup3\\Product0.ini", L"Product",
                           {{L"Product", L"Name", L"Peak Product"},
                            {L"Product", L"UniqueID", L"0"},
                            {L"Product", L"NextOperatorID", L"1"},
                            {L"Product", L"NextPhysicalValueID", L"1"},
                            {L"Node", L"Node1", L"Node1"},
                            {L"Node", L"Node2", L"Node2"},
                            {L"Node", L"Node3", L"Node3"},
                            {L"Node1", L"IniFile", L"MorphPeak,MorphPeak.ini"},
                            {L"Node2", L"IniFile", L"LabelObjects,LabelObjects.ini"},
                            {L"Node3", L"IniFile", L"ObjectAnalyser,ObjectAnalyser.ini"},
                            {L"Node0Successors", L"Successor0", L"0,1,0"},
                            {L"Node1Successors", L"Successor0", L"0,2,0"},
                            {L"Node2Successors", L"Successor0", L"0,3,0"},
                            {L"Operator", L"Operator0", L"Operator0"},
                            {L"Operator0", L"Name", L"Peak Check"},
                            {L"Operator0", L"UniqueID", L"0"},
                            {L"Operator0", L"NodeIDs", L"1,2,3"},
                            {L"GuiSettings", L"BatchMode", L"1"}}) &&
           ok;
}

// A fifth setup: the box's walls and the product's top and bottom edges are cleared before
// a threshold marks dense spots; the labelling makes objects of them and the analyser
// rejects an image with any.
bool WriteBoxedProduct(const std::wstring& folder) {
    // Setup 4 clears the belt like its neighbours, so the box filter starts from an image whose
    // background is 0.
    bool ok = WriteSetup(folder, 4, L"Boxed Product",
                         {{L"Container0", L"BackgroundThreshold", L"2000"}});
    // The four sides carry the same pair of values, a threshold of 8000 and 3 pixels. Keep them
    // equal unless the box is meant to be treated differently from one side to another.
    ok = WriteConfigFile(folder, L"Lane0\\Setup4\\MultiSidedBoxFilter.ini", L"MultiSidedBoxFilter",
                         {{L"MultiSidedBoxFilter", L"BackgroundThreshold", L"2000"},
                          {L"DualEnergy", L"EraseHighChannel", L"1"},
                          {L"North", L"NorthFilterThreshold", L"8000"},
                          {L"North", L"NorthFilterPixels", L"3"},
                          {L"South", L"SouthFilterThreshold", L"8000"},
                          {L"South", L"SouthFilterPixels", L"3"},
                          {L"West", L"WestFilterThreshold", L"8000"},
                          {L"West", L"WestFilterPixels", L"3"},
                          {L"East", L"EastFilterThreshold", L"8000"},
                          {L"East", L"EastFilterPixels", L"3"}}) &&
         ok;
    // EdgeFilterTemplates names the sections that describe the individual edges, so a further edge
    // needs an entry here and a section of that name. The two edges share their limits and differ
    // only in EdgeFilterMode, 0 for the north and 1 for the south.
    ok = WriteConfigFile(folder, L"Lane0\\Setup4\\TemplateFilter.ini", L"TemplateFilter",
                         {{L"EdgeFilterTemplates", L"NorthEdge", L"NorthEdge"},
                          {L"EdgeFilterTemplates", L"SouthEdge", L"SouthEdge"},
                          {L"NorthEdge", L"EdgeFilterMode", L"0"},
                          {L"NorthEdge", L"MinThreshold", L"2000"},
                          {L"NorthEdge", L"MaxThreshold", L"65535"},
                          {L"NorthEdge", L"Number Of Filter Pixels", L"3"},
                          {L"NorthEdge", L"Replacement of Eroded Pixel", L"0"},
                          {L"NorthEdge", L"Contrast", L"3000"},
                          {L"SouthEdge", L"EdgeFilterMode", L"1"},
                          {L"SouthEdge", L"MinThreshold", L"2000"},
                          {L"SouthEdge", L"MaxThreshold", L"65535"},
                          {L"SouthEdge", L"Number Of Filter Pixels", L"3"},
                          {L"SouthEdge", L"Replacement of Eroded Pixel", L"0"},
                          {L"SouthEdge", L"Contrast", L"3000"},
                          {L"DualEnergy", L"EraseHighChannel", L"1"}}) &&
         ok;
    // Only the lower limit moves with the sensitivity, from 30000 down to 20000; the upper one
    // stays at 65535, the top of the 16-bit range, so it cuts nothing off. A pixel of 26000 passes
    // at 50 %, where the limit is 25000, but not at 0 %.
    ok = WriteConfigFile(folder, L"Lane0\\Setup4\\GreaterThan.ini", L"GreaterThan",
                         {{L"DualEnergy", L"Mode", L"0"},
                          {L"Threshold", L"MinThreshold0PercentValue", L"30000"},
                          {L"Threshold", L"MinThreshold50PercentValue", L"25000"},
                          {L"Threshold", L"MinThreshold100PercentValue", L"20000"},
                          {L"Threshold", L"MaxThreshold0PercentValue", L"65535"},
                          {L"Threshold", L"MaxThreshold50PercentValue", L"65535"},
                          {L"Threshold", L"MaxThreshold100PercentValue", L"65535"}}) &&
         ok;
    ok = WriteConfigFile(
                 folder, L"Lane0\\Setup4\\LabelObjects.ini", L"LabelObjects",
                 {{L"TessaroNode", L"Verbose", L"1"}, {L"LabelObjects", L"MinSize", L"1"}}) &&
         ok;
    // As in the peak product, limits of 0 and 0 make any labelled spot a reason to reject. The
    // labelling's MinSize of 1 keeps single pixels from slipping past this count.
    ok = WriteConfigFile(folder, L"Lane0\\Setup4\\ObjectAnalyser.ini", L"ObjectAnalyser",
                         {{L"ObjectAnalyser", L"RejectGoodSet", L"0"},
                          {L"SetCondition", L"NoSpots", L"1"},
                          {L"NoSpots", L"MinAllObjectsCount", L"0"},
                          {L"NoSpots", L"MaxAllObjectsCount", L"0"},
                          {L"Result", L"Spots", L"1"},
                          {L"Spots", L"Name", L"Spots"},
                          {L"Spots", L"Type", L"6"},
                          {L"Spots", L"UniqueID", L"0"}}) &&
         ok;
    // Both filters run before the threshold. Walls and product edges can be as bright as a dense
    // spot, and if they reached node 3 they would be marked, labelled and counted, and good boxes
    // would be rejected.
    return WriteConfigFile(folder, L"Lane0\\Setup4\\Product0.ini", L"Product",
                           {{L"Product", L"Name", L"Boxed Product"},
                            {L"Product", L"UniqueID", L"0"},
                            {L"Product", L"NextOperatorID", L"1"},
                            {L"Product", L"NextPhysicalValueID", L"1"},
                            {L"Node", L"Node1", L"Node1"},
                            {L"Node", L"Node2", L"Node2"},
                            {L"Node", L"Node3", L"Node3"},
                            {L"Node", L"Node4", L"Node4"},
                            {L"Node", L"Node5", L"Node5"},
                            {L"Node1", L"IniFile", L"MultiSidedBoxFilter,MultiSidedBoxFilter.ini"},
                            {L"Node2", L"IniFile", L"TemplateFilter,TemplateFilter.ini"},
                            {L"Node3", L"IniFile", L"GreaterThan,GreaterThan.ini"},
                            {L"Node4", L"IniFile", L"LabelObjects,LabelObjects.ini"},
                            {L"Node5", L"IniFile", L"ObjectAnalyser,ObjectAnalyser.ini"},
                            {L"Node0Successors", L"Successor0", L"0,1,0"},
                            {L"Node1Successors", L"Successor0", L"0,2,0"},
                            {L"Node2Successors", L"Successor0", L"0,3,0"},
                            {L"Node3Successors", L"Successor0", L"0,4,0"},
                            {L"Node4Successors", L"Successor0", L"0,5,0"},
                            {L"Operator", L"Operator0", L"Operator0"},
                            {L"Operator0", L"Name", L"Boxed Spot Check"},
                            {L"Operator0", L"UniqueID", L"0"},
                            {L"Operator0", L"NodeIDs", L"1,2,3,4,5"},
                            {L"GuiSettings", L"BatchMode", L"1"}}) &&
           ok;
}

// A sixth setup, for the two energies: the absorbance filter makes the absorbance image and the
// material layer, a threshold keeps the product's pixels of it, the labelling makes objects
// of them and the analyser counts them.
bool WriteMaterialProduct(const std::wstring& folder) {
    // Setup 5 again clears the belt to 0, so the absorbance filter gets an empty background around
    // the product.
    bool ok = WriteSetup(folder, 5, L"Material Product",
                         {{L"Container0", L"BackgroundThreshold", L"2000"}});
    ok = WriteConfigFile(folder, L"Lane0\\Setup5\\AbsorbanceFilter.ini", L"AbsorbanceFilter",
                         {{L"AbsorbanceFilter", L"Absorbance2Setting", L"0"}}) &&
         ok;
    // All three support points are equal, so the sensitivity has no influence on this threshold.
    // The limit of 100 applies to the absorbance image from node 1 and not to raw detector values,
    // which is why it is so much lower than in the other setups.
    ok = WriteConfigFile(folder, L"Lane0\\Setup5\\GreaterThan.ini", L"GreaterThan",
                         {{L"Threshold", L"MinThreshold0PercentValue", L"100"},
                          {L"Threshold", L"MinThreshold50PercentValue", L"100"},
                          {L"Threshold", L"MinThreshold100PercentValue", L"100"},
                          {L"Threshold", L"MaxThreshold0PercentValue", L"65535"},
                          {L"Threshold", L"MaxThreshold50PercentValue", L"65535"},
                          {L"Threshold", L"MaxThreshold100PercentValue", L"65535"}}) &&
         ok;
    // Here an object is a whole product, so pieces below 100 pixels are treated as leftovers and
    // not counted.
    ok = WriteConfigFile(
                 folder, L"Lane0\\Setup5\\LabelObjects.ini", L"LabelObjects",
                 {{L"TessaroNode", L"Verbose", L"1"}, {L"LabelObjects", L"MinSize", L"100"}}) &&
         ok;
    // Exactly one object passes. The acquisition cuts the demo images into one image per object,
    // so a normal demo object meets the limits of 1 and 1.
    ok = WriteConfigFile(folder, L"Lane0\\Setup5\\ObjectAnalyser.ini", L"ObjectAnalyser",
                         {{L"TessaroNode", L"Verbose", L"1"},
                          {L"ObjectAnalyser", L"RejectGoodSet", L"0"},
                          {L"SetCondition", L"OneObject", L"1"},
                          {L"OneObject", L"MinAllObjectsCount", L"1"},
                          {L"OneObject", L"MaxAllObjectsCount", L"1"},
                          {L"Result", L"Objects", L"1"},
                          {L"Objects", L"Name", L"Objects"},
                          {L"Objects", L"Type", L"6"},
                          {L"Objects", L"UniqueID", L"0"}}) &&
         ok;
    // The threshold in node 2 depends on running after the absorbance filter; fed with the raw
    // view, its limit of 100 would let nearly every product pixel through.
    return WriteConfigFile(folder, L"Lane0\\Setup5\\Product0.ini", L"Product",
                           {{L"Product", L"Name", L"Material Product"},
                            {L"Product", L"UniqueID", L"0"},
                            {L"Product", L"NextOperatorID", L"1"},
                            {L"Product", L"NextPhysicalValueID", L"1"},
                            {L"Node", L"Node1", L"Node1"},
                            {L"Node", L"Node2", L"Node2"},
                            {L"Node", L"Node3", L"Node3"},
                            {L"Node", L"Node4", L"Node4"},
                            {L"Node1", L"IniFile", L"AbsorbanceFilter,AbsorbanceFilter.ini"},
                            {L"Node2", L"IniFile", L"GreaterThan,GreaterThan.ini"},
                            {L"Node3", L"IniFile", L"LabelObjects,LabelObjects.ini"},
                            {L"Node4", L"IniFile", L"ObjectAnalyser,ObjectAnalyser.ini"},
                            {L"Node0Successors", L"Successor0", L"0,1,0"},
                            {L"Node1Successors", L"Successor0", L"0,2,0"},
                            {L"Node2Successors", L"Successor0", L"0,3,0"},
                            {L"Node3Successors", L"Successor0", L"0,4,0"},
                            {L"Operator", L"Operator0", L"Operator0"},
                            {L"Operator0", L"Name", L"Material Check"},
                            {L"Operator0", L"UniqueID", L"0"},
                            {L"Operator0", L"NodeIDs", L"1,2,3,4"},
                            {L"GuiSettings", L"BatchMode", L"1"}}) &&
           ok;
}

// A seventh setup that weighs the product: a threshold keeps its dense pieces, the labelling
// makes objects of them and the linear weight node weighs them (a gram per 1000 of grey
// sum) and judges each product against the moving average of the last five.
bool WriteWeighedProduct(const std::wstring& folder) {
    // No BackgroundThreshold is passed here, unlike in setups 2 to 5. The product's own threshold
    // node separates the belt instead.
    bool ok = WriteSetup(folder, 6, L"Weighed Product");
    // The limit of 2000 at all three points lies above the belt's highest 1263, so the belt adds
    // nothing to the weight. The sensitivity cannot shift it, which keeps the weight of a product
    // independent of that setting.
    ok = WriteConfigFile(folder, L"Lane0\\Setup6\\GreaterThan.ini", L"GreaterThan",
                         {{L"Threshold", L"MinThreshold0PercentValue", L"2000"},
                          {L"Threshold", L"MinThreshold50PercentValue", L"2000"},
                          {L"Threshold", L"MinThreshold100PercentValue", L"2000"},
                          {L"Threshold", L"MaxThreshold0PercentValue", L"65535"},
                          {L"Threshold", L"MaxThreshold50PercentValue", L"65535"},
                          {L"Threshold", L"MaxThreshold100PercentValue", L"65535"}}) &&
         ok;
    ok = WriteConfigFile(
                 folder, L"Lane0\\Setup6\\LabelObjects.ini", L"LabelObjects",
                 {{L"TessaroNode", L"Verbose", L"1"}, {L"LabelObjects", L"MinSize", L"4"}}) &&
         ok;
    // The weight is linear in the grey sum with factor WeightM 0.001 and offset WeightN 0. A demo
    // object of 7455 pixels at about 30000 sums to roughly 224 million and weighs about 224000 g,
    // well inside the container's limit of 1000000. The moving average check is far tighter, with
    // offsets of +5 and -5. MinSize 1 lets every labelled piece count.
    ok = WriteConfigFile(folder, L"Lane0\\Setup6\\WeightLin.ini", L"Weight",
                         {{L"TessaroNode", L"Verbose", L"1"},
                          {L"ObjectAnalyser", L"RejectGoodSet", L"0"},
                          {L"ObjectCondition", L"Piece", L"1"},
                          {L"Piece", L"MinSize", L"1"},
                          {L"SetCondition", L"Container", L"1"},
                          {L"Container", L"MinAllObjectsSumWeight", L"0"},
                          {L"Container", L"MaxAllObjectsSumWeight", L"1000000"},
                          {L"WeightCalculation", L"WeightM", L"0.001"},
                          {L"WeightCalculation", L"WeightN", L"0"},
                          {L"WeightResult", L"Weight", L"1"},
                          {L"Weight", L"Name", L"Weight"},
                          {L"Weight", L"Unit", L"g"},
                          {L"Weight", L"Type", L"0"},
                          {L"Weight", L"SetupPage", L"10"},
                          {L"Weight", L"UniqueID", L"0"},
                          {L"MovingAvgWeight", L"UseUpperAvgOffset", L"1"},
                          {L"MovingAvgWeight", L"UpperAverageOffset", L"5"},
                          {L"MovingAvgWeight", L"LowerAverageOffset", L"-5"}}) &&
         ok;
    // Node3 shows that the two halves of an IniFile entry are independent: the class is Weight,
    // the file WeightLin.ini. The class must be the one whose defaults were written into that
    // file.
    return WriteConfigFile(folder, L"Lane0\\Setup6\\Product0.ini", L"Product",
                           {{L"Product", L"Name", L"Weighed Product"},
                            {L"Product", L"UniqueID", L"0"},
                            {L"Product", L"NextOperatorID", L"1"},
                            {L"Product", L"NextPhysicalValueID", L"1"},
                            {L"Node", L"Node1", L"Node1"},
                            {L"Node", L"Node2", L"Node2"},
                            {L"Node", L"Node3", L"Node3"},
                            {L"Node1", L"IniFile", L"GreaterThan,GreaterThan.ini"},
                            {L"Node2", L"IniFile", L"LabelObjects,LabelObjects.ini"},
                            {L"Node3", L"IniFile", L"Weight,WeightLin.ini"},
                            {L"Node0Successors", L"Successor0", L"0,1,0"},
                            {L"Node1Successors", L"Successor0", L"0,2,0"},
                            {L"Node2Successors", L"Successor0", L"0,3,0"},
                            {L"Operator", L"Operator0", L"Operator0"},
                            {L"Operator0", L"Name", L"Weight Check"},
                            {L"Operator0", L"UniqueID", L"0"},
                            {L"Operator0", L"NodeIDs", L"1,2,3"},
                            {L"GuiSettings", L"BatchMode", L"1"}}) &&
           ok;
}

// ---- the fat-analysis tree --------------------------------------------------------------

// The low- to high-energy absorbance ratio of pure fat and of pure lean meat over the
// low-energy absorbance: the ratio falls as the beam hardens in a thicker block.
double FatRatio(double a) { return (0.0106113 * a - 0.03857926) * a + 1.22664441; }
// Pure lean starts at 1.3625 and pure fat at 1.2266 for vanishing absorbance; the gap between them
// is what tells lean from fat. Neither polynomial has a real root, so a ratio mixed from the two
// can be used as a divisor without reaching zero.
double LeanRatio(double a) { return (0.01809085 * a - 0.0838838) * a + 1.36250915; }

}  // namespace

// Maps absorbance to 65535 * (1 - e^-a), rounded to nearest: 0 gives 0, 0.7 gives 32991, and large
// values approach 65535 without passing it, so the cast does not overflow. `a` must not be
// negative; that would give a negative number, which does not fit the unsigned result.
uint16_t FromAbsorbance(double a) {
    return static_cast<uint16_t>(std::lround(65535.0 * (1.0 - std::exp(-a))));
}

// Both buffers belong to the caller and need width * height elements, stored line by line. Blocks
// are not clipped, so their columns and lines must lie inside the image; the end values are
// exclusive. Where blocks overlap, the later one in the list wins. The same arguments give the
// same picture, as nothing random is used.
void DrawMeatImage(uint16_t* low, uint16_t* high, int width, int height,
                   std::initializer_list<MeatBlock> blocks, int seed) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A fixed pattern of 0 to 63 instead of random noise keeps the output repeatable. The
            // whole image is filled first, so the blocks can simply overwrite it.
            const uint16_t belt = static_cast<uint16_t>((x * 7 + y * 13 + seed) % 64);
            low[y * width + x] = static_cast<uint16_t>(1200 + belt);
            high[y * width + x] = static_cast<uint16_t>(900 + belt);
        }
    }
    for (const MeatBlock& b : blocks) {
        for (int y = b.firstLine; y < b.endLine; ++y) {
            for (int x = b.firstColumn; x < b.endColumn; ++x) {
                // Distance in pixels to the nearest side of the block, 0 on the outermost ring.
                // The minus 1 turns the exclusive ends into the last column and line that belong
                // to the block.
                const int inside = std::min({x - b.firstColumn, b.endColumn - 1 - x,
                                             y - b.firstLine, b.endLine - 1 - y});
                // Thickness rises over six pixels: 1/6 on the outermost ring, 2/6 on the next, and
                // full from the sixth on. Adding 1 keeps the ring above zero; for an absorbance of
                // 0.70 it still reads about 7200, clear of the object threshold of 2000.
                const double edge = std::min(1.0, (inside + 1) / 6.0);
                // Varies the thickness between 0.92 and 1.08 of its nominal value, so an
                // absorbance of 0.70 ranges from about 0.64 to 0.76.
                const double texture = 1.0 + 0.08 * std::sin(x * 0.3 + seed) * std::cos(y * 0.23);
                const double a = b.absorbance * edge * texture;
                // Marbling moves the lean share by up to 0.04 either way. The clamp matters for
                // blocks near pure fat or pure lean: 0.98 + 0.04 would exceed 1 and push the ratio
                // past that of pure lean.
                const double lean =
                        std::clamp(b.lean + 0.04 * std::sin(x * 0.11 + y * 0.07 + seed), 0.0, 1.0);
                // Mixes linearly between the two curves at this pixel's own absorbance. For a =
                // 0.70 the ends are about 1.205 and 1.313, and a lean share of 0.65 gives about
                // 1.275.
                const double ratio = FatRatio(a) + (LeanRatio(a) - FatRatio(a)) * lean;
                low[y * width + x] = FromAbsorbance(a);
                // The ratio is low over high, so dividing gives the high-energy absorbance.
                // Continuing the example, 0.70 / 1.275 is about 0.549, stored as roughly 27700
                // against 32991 on the low channel. An analysis recovers the lean share from this
                // pair, so both channels must come from the same `a`.
                high[y * width + x] = FromAbsorbance(a / ratio);
            }
        }
    }
}

namespace {

// Puts DrawMeatImage's picture into a new dual-energy image file. The target folder must exist.
// Returns false if the file cannot be created, a layer is missing or saving fails; drawing itself
// reports nothing.
bool WriteMeatImage(const std::wstring& path, int width, int height,
                    std::initializer_list<MeatBlock> blocks, int seed) {
    KQFFile file;
    if (file.Create(width, height, L"Tessaro Fat Analysis Line", L"Beef Trimmings", nullptr,
                    L"Demo image", true, true, false, nullptr, nullptr, 0, 0, 0, 0, false,
                    false) != 0)
        return false;
    uint16_t* low = file.GetLayer(KQF_LAYER1, 0);
    uint16_t* high = file.GetLayer(KQF_LAYER2, 0);
    if (!low || !high) return false;
    // The buffers fit because the file was created with this same width and height; passing other
    // sizes here would write outside the layers.
    DrawMeatImage(low, high, width, height, blocks, seed);
    return SaveSampleImage(file, path);
}

// One jar of a demo image, lying along the detector line: its lid at the low pixels, its
// bottom at the high end, its side walls on its first and last lines.
struct Jar {
    int firstLine, lines;  // along the belt
    bool splinter;         // a glass splinter lying on the bottom
};

// Pixel columns of a jar lying across the belt: lid from 40, end of the neck at 70, bottom from
// 250 to 268 inclusive. An image must be wider than 268 pixels, as the drawing loop does not
// check. The QuadFilter settings of the jar tree are matched to these numbers.
constexpr int kJarLeft = 40, kJarNeck = 70, kJarBottom = 250, kJarRight = 268;

// The bottom's inner edge on line y of a jar of n lines: a curve bulging towards the lid.
int JarBottomEdge(int y, int n) {
    const int d = y - n / 2;
    return kJarBottom + d * d * 16 / (n * n);
}

// A demo image of glass jars on an empty belt: glass walls, a thicker lid, the contents and
// the strongly absorbing bottom; a splinter is a small dense spot just left of the bottom.
bool WriteJarImage(const std::wstring& path, int width, int height, std::initializer_list<Jar> jars,
                   int seed) {
    KQFFile file;
    if (file.Create(width, height, L"Tessaro Jar Line", L"Jar Product", nullptr, L"Demo image",
                    true, true, false, nullptr, nullptr, 0, 0, 0, 0, false, false) != 0)
        return false;
    uint16_t* low = file.GetLayer(KQF_LAYER1, 0);
    uint16_t* high = file.GetLayer(KQF_LAYER2, 0);
    if (!low || !high) return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The belt is laid down over the whole image first, with the same values as in the
            // other demo images, so the usual threshold of 2000 clears it here too.
            const uint16_t belt = static_cast<uint16_t>((x * 7 + y * 13 + seed) % 64);
            low[y * width + x] = static_cast<uint16_t>(1200 + belt);
            high[y * width + x] = static_cast<uint16_t>(900 + belt);
        }
    // Jars are drawn without clipping: firstLine + lines must not exceed the height. The last jar
    // of the demo images ends at 140 + 90 = 230 of 250 lines.
    for (const Jar& jar : jars) {
        for (int l = 0; l < jar.lines; ++l) {
            const int y = jar.firstLine + l;
            // The side walls are the first and last 6 lines, the lid's the first and last 10.
            // These are the numbers of lines that the jar setup tells QuadFilter to erase, so a
            // thicker wall here would leave a rest that the peak search might mark.
            const bool wall = l < 6 || l >= jar.lines - 6;
            const bool lidWall = l < 10 || l >= jar.lines - 10;
            for (int x = kJarLeft; x <= kJarRight; ++x) {
                const uint16_t noise = static_cast<uint16_t>((x * 7 + y * 13 + seed) % 64);
                int v = 9000;
                if (x >= JarBottomEdge(l, jar.lines))
                    v = 34000;
                else if (x < kJarLeft + 6 || (x < kJarNeck && lidWall))
                    v = 26000;
                else if (wall)
                    v = 22000;
                low[y * width + x] = static_cast<uint16_t>(v + noise);
                // The high channel takes three quarters of the low one, so 34000 becomes 25500.
                // The product is computed as int and stays far from overflowing; the result fits
                // 16 bits.
                high[y * width + x] = static_cast<uint16_t>(v * 3 / 4 + noise);
            }
        }
        // Drawn after the jar itself, because the contents would otherwise paint over it.
        if (jar.splinter) {
            const int l = jar.lines / 2 - 8;
            const int x = JarBottomEdge(l, jar.lines) - 3;
            // The splinter is one column wide and two lines long, two pixels in all. Two columns
            // of contents remain between it and the bottom, so it stays a separate spot. The jar
            // tree's labelling needs a MinSize of at most 2 to keep it.
            for (int y = jar.firstLine + l; y < jar.firstLine + l + 2; ++y) {
                low[y * width + x] = 26000;
                high[y * width + x] = 19000;
            }
        }
    }
    return SaveSampleImage(file, path);
}

}  // namespace

// The fat-analysis tree: one lane over the 512 pixels of the detector, one setup whose graph
// measures the chemical lean of every block against limits of 70 to 90 CL.
bool WriteFatSampleConfiguration(const std::wstring& folder) {
    // Goes first because WriteConfigFile creates `folder` itself on the way; gui.ini is later
    // written without creating anything.
    bool ok = WriteConfigFile(folder, L"Tessaro.ini", L"Tessaro",
                              {{L"Tessaro", L"Name", L"Tessaro Fat Analysis Line"},
                               {L"Tessaro", L"NextLaneID", L"1"},
                               {L"Lane", L"Lane0", L"Lane0\\Lane0.ini"},
                               {L"SubModuleIDs", L"NextLaneID", L"1"}});
    // With no entries of its own, the file holds just the defaults of its class.
    ok = WriteConfigFile(folder, L"CLSettings.ini", L"CLSettings", {}) && ok;
    // EndingPixel 512 must match the width of the meat images drawn further on. NextSetupID stands
    // at 1 in both places because the single setup has ID 0.
    ok = WriteConfigFile(folder, L"Lane0\\Lane0.ini", L"Lane",
                         {{L"Lane", L"Name", L"Lane 1"},
                          {L"Lane", L"ShowTimes", L"1"},
                          {L"Lane", L"CurrentSetup", L"0"},
                          {L"Lane", L"UniqueID", L"0"},
                          {L"Lane", L"NextSetupID", L"1"},
                          {L"LanePosition", L"EndingPixel", L"512"},
                          {L"Setup", L"Setup0", L"Setup0\\Setup0.ini"},
                          {L"SubModuleIDs", L"NextSetupID", L"1"}}) &&
         ok;
    // A block is about 100 lines long.
    ok = WriteSetup(folder, 0, L"Beef Trimmings",
                    {{L"Container0", L"MaxLinesPerObject", L"200"}}) &&
         ok;
    // Limits of 70 and 90 CL split the demo blocks: 78, 85, 72 and 81 lie inside, 65 and 94
    // outside, so the replay shows both verdicts. The three result sections carry the UniqueIDs 0,
    // 1 and 2. WeightResult sits in the second list, which is written straight after the first
    // into the same file.
    ok = WriteConfigFile(folder, L"Lane0\\Setup0\\ChemicalLean.ini", L"ChemicalLean",
                         {{L"Tessaro", L"Verbose", L"1"},
                          {L"Tessaro", L"MinCL", L"70"},
                          {L"Tessaro", L"MaxCL", L"90"},
                          {L"ChemicalLeanResult", L"Enabled", L"1"},
                          {L"ChemicalLeanResult", L"DecimalPlaces", L"1"},
                          {L"ChemicalLeanResult", L"Type", L"9"},
                          {L"ChemicalLeanResult", L"SetupPage", L"5"},
                          {L"ChemicalLeanResult", L"UniqueID", L"0"},
                          {L"FatResult", L"Enabled", L"1"},
                          {L"FatResult", L"DecimalPlaces", L"1"},
                          {L"FatResult", L"Type", L"13"},
                          {L"FatResult", L"SetupPage", L"11"},
                          {L"FatResult", L"UniqueID", L"1"}},
                         {{L"WeightResult", L"Enabled", L"1"},
                          {L"WeightResult", L"DecimalPlaces", L"2"},
                          {L"WeightResult", L"Type", L"12"},
                          {L"WeightResult", L"SetupPage", L"8"},
                          {L"WeightResult", L"UniqueID", L"2"}}) &&
         ok;
    // A graph of one node: the view feeds ChemicalLean directly. NextPhysicalValueID 3 follows the
    // three results of that node.
    ok = WriteConfigFile(folder, L"Lane0\\Setup0\\Product0.ini", L"Product",
                         {{L"Product", L"Name", L"Beef Trimmings"},
                          {L"Product", L"UniqueID", L"0"},
                          {L"Product", L"NextOperatorID", L"1"},
                          {L"Product", L"NextPhysicalValueID", L"3"},
                          {L"Node", L"Node1", L"Node1"},
                          {L"Node1", L"IniFile", L"ChemicalLean,ChemicalLean.ini"},
                          {L"Node0Successors", L"Successor0", L"0,1,0"},
                          {L"Operator", L"Operator0", L"Operator0"},
                          {L"Operator0", L"Name", L"CL Check"},
                          {L"Operator0", L"UniqueID", L"0"},
                          {L"Operator0", L"NodeIDs", L"1"},
                          {L"GuiSettings", L"BatchMode", L"1"}}) &&
         ok;
    // Six blocks of 65 to 94 CL, two to an image, in the middle of the belt.
    const std::wstring demo = plat::JoinPath(folder, L"DemoAcq");
    // The image writers do not create their folder, so this has to happen before the first one is
    // saved.
    ok = plat::CreateDirectories(demo) && ok;
    // Each row is one image, each entry a block as lean share, absorbance, columns and lines. Both
    // blocks are 100 lines long with 60 empty lines between them, which fits the 320-line image
    // and lets the acquisition separate them. It also explains the raised line limit, since 100
    // would be right at the default set for the other objects.
    const MeatBlock blocks[3][2] = {
            {{0.65, 0.70, 165, 345, 30, 130}, {0.78, 0.80, 170, 340, 190, 290}},
            {{0.85, 0.90, 160, 350, 30, 130}, {0.72, 0.75, 175, 335, 190, 290}},
            {{0.94, 0.65, 165, 345, 30, 130}, {0.81, 0.85, 170, 340, 190, 290}},
    };
    // The index serves as the file number and as the seed, so the three images differ in noise,
    // texture and marbling but come out the same on each run.
    for (int i = 0; i < 3; ++i)
        ok = WriteMeatImage(plat::JoinPath(demo, L"Demo" + std::to_wstring(i) + L".kqf"), 512, 320,
                            {blocks[i][0], blocks[i][1]}, i) &&
             ok;
    ok = WriteSampleUsers(folder) && ok;
    // Both calls stand before `ok`, so each is tried whatever happened earlier, and a failure in
    // either makes the whole tree count as failed.
    ok = WriteFatWedgePasses(folder) && ok;
    ok = WriteFatSetupTestImages(folder) && ok;
    return ok;
}

// ---- the barcode-switched tree ----------------------------------------------------------

namespace {

// A product of the barcode switch: the labelling makes objects of each image it gets and the
// analyser wants exactly one.
bool WritePackProduct(const std::wstring& folder, int index, const wchar_t* name,
                      const wchar_t* check) {
    // The index goes into the file names because both products share the folder Setup0. Index 1
    // yields Labels1.ini, Analyser1.ini and Product1.ini; with fixed names the second product
    // would overwrite the first one's files.
    const std::wstring n = std::to_wstring(index);
    const std::wstring labels = L"Labels" + n + L".ini";
    const std::wstring analyser = L"Analyser" + n + L".ini";
    bool ok = WriteConfigFile(
            folder, (L"Lane0\\Setup0\\" + labels).c_str(), L"LabelObjects",
            {{L"TessaroNode", L"Verbose", L"1"}, {L"LabelObjects", L"MinSize", L"100"}});
    // One labelled pack passes, none or two fail. Both products use the same limits, so the check
    // that was applied can be told only from the product and operator names.
    ok = WriteConfigFile(folder, (L"Lane0\\Setup0\\" + analyser).c_str(), L"ObjectAnalyser",
                         {{L"TessaroNode", L"Verbose", L"1"},
                          {L"ObjectAnalyser", L"RejectGoodSet", L"0"},
                          {L"SetCondition", L"OnePack", L"1"},
                          {L"OnePack", L"MinAllObjectsCount", L"1"},
                          {L"OnePack", L"MaxAllObjectsCount", L"1"},
                          {L"Result", L"Packs", L"1"},
                          {L"Packs", L"Name", L"Packs"},
                          {L"Packs", L"Type", L"6"},
                          {L"Packs", L"UniqueID", L"0"}}) &&
         ok;
    // Named strings keep the joined text alive while the entry list holds pointers to it.
    const std::wstring labelNode = L"LabelObjects," + labels;
    const std::wstring analyserNode = L"ObjectAnalyser," + analyser;
    // The UniqueID is the index, which keeps the two products of the setup apart. The file name
    // must match the entry that BarcodeSwitch.ini has for this product.
    return WriteConfigFile(folder, (L"Lane0\\Setup0\\Product" + n + L".ini").c_str(), L"Product",
                           {{L"Product", L"Name", name},
                            {L"Product", L"UniqueID", n.c_str()},
                            {L"Product", L"NextOperatorID", L"1"},
                            {L"Product", L"NextPhysicalValueID", L"1"},
                            {L"Node", L"Node1", L"Node1"},
                            {L"Node", L"Node2", L"Node2"},
                            {L"Node1", L"IniFile", labelNode.c_str()},
                            {L"Node2", L"IniFile", analyserNode.c_str()},
                            {L"Node0Successors", L"Successor0", L"0,1,0"},
                            {L"Node1Successors", L"Successor0", L"0,2,0"},
                            {L"Operator", L"Operator0", L"Operator0"},
                            {L"Operator0", L"Name", check},
                            {L"Operator0", L"UniqueID", L"0"},
                            {L"Operator0", L"NodeIDs", L"1,2"},
                            {L"GuiSettings", L"BatchMode", L"1"}}) &&
           ok;
}

}  // namespace

// The barcode-switched tree: one lane whose setup picks one of two products per image by the
// four digits after "PK-" in the image's barcode; "2XX2" stands for any code of 2, two
// characters and 2, and an unknown code goes to the first product.
bool WriteBarcodeSampleConfiguration(const std::wstring& folder) {
    bool ok = WriteConfigFile(folder, L"Tessaro.ini", L"Tessaro",
                              {{L"Tessaro", L"Name", L"Tessaro Barcode Line"},
                               {L"Tessaro", L"NextLaneID", L"1"},
                               {L"Lane", L"Lane0", L"Lane0\\Lane0.ini"},
                               {L"SubModuleIDs", L"NextLaneID", L"1"}});
    ok = WriteConfigFile(folder, L"Lane0\\Lane0.ini", L"Lane",
                         {{L"Lane", L"Name", L"Lane 1"},
                          {L"Lane", L"ShowTimes", L"1"},
                          {L"Lane", L"CurrentSetup", L"0"},
                          {L"Lane", L"UniqueID", L"0"},
                          {L"Lane", L"NextSetupID", L"1"},
                          {L"Setup", L"Setup0", L"Setup0\\Setup0.ini"},
                          {L"SubModuleIDs", L"NextSetupID", L"1"}}) &&
         ok;
    // WriteSetup is not used here, as it would enter a single Product0.ini. This setup names a
    // barcode switch instead, and the switch's own file lists the products. NextProductID is 2
    // because the IDs 0 and 1 are taken.
    ok = WriteConfigFile(folder, L"Lane0\\Setup0\\Setup0.ini", L"Setup",
                         {{L"Setup", L"Name", L"Barcode Switched"},
                          {L"Setup", L"UniqueID", L"0"},
                          {L"Setup", L"NextProductID", L"2"},
                          {L"BarcodeSwitch", L"BarcodeSwitch0", L"BarcodeSwitch.ini"},
                          {L"SubModuleIDs", L"NextProductID", L"2"},
                          {L"Acquisition", L"Acquisition0", L"Acquisition.ini"}}) &&
         ok;
    // Normally WriteSetup takes care of this file. As the setup is written by hand here, the
    // acquisition must be added separately, under the name the setup refers to.
    ok = WriteAcquisition(folder, 0, {{L"Container0", L"BackgroundThreshold", L"2000"}}) && ok;
    // Four characters are taken from position 3, counted from 0: "PK-2992-L" gives 2992. That fits
    // 2XX2, where X stands for any character, so Output 1 leads to Product1.ini. "PK-1001-S" fits
    // the first code exactly and goes to output 0, and 9999 fits neither and takes the unknown
    // output, also 0.
    ok = WriteConfigFile(folder, L"Lane0\\Setup0\\BarcodeSwitch.ini", L"BarcodeSwitch",
                         {{L"Product", L"Product0", L"Product0.ini"},
                          {L"Product", L"Product1", L"Product1.ini"},
                          {L"BarcodeSwitch", L"Verbose", L"1"},
                          {L"BarcodeSwitch", L"BarcodePos", L"3"},
                          {L"BarcodeSwitch", L"BarcodeDigits", L"4"},
                          {L"BarcodeSwitch", L"UsePlaceholder", L"1"},
                          {L"BarcodeSwitch", L"PlaceholderCharacter", L"X"},
                          {L"UnknownBarcode", L"Output", L"0"},
                          {L"SwitchSettings", L"Barcode0", L"Barcode0"},
                          {L"SwitchSettings", L"Barcode1", L"Barcode1"},
                          {L"Barcode0", L"Barcode", L"1001"},
                          {L"Barcode0", L"Output", L"0"},
                          {L"Barcode1", L"Barcode", L"2XX2"},
                          {L"Barcode1", L"Output", L"1"}}) &&
         ok;
    // The indexes 0 and 1 must agree with the file names and outputs in BarcodeSwitch.ini;
    // swapped, each barcode would lead to the other pack's check.
    ok = WritePackProduct(folder, 0, L"Small Pack", L"Small Pack Count") && ok;
    ok = WritePackProduct(folder, 1, L"Large Pack", L"Large Pack Count") && ok;
    // Two objects to an image, each image with the barcode its pack was read with.
    const std::wstring demo = plat::JoinPath(folder, L"DemoAcq");
    ok = plat::CreateDirectories(demo) && ok;
    // One case each for the switch: an exact code, two codes that meet the placeholder pattern,
    // and one that is unknown. Adding a code means adjusting the loop's count of 4 as well.
    const char* const barcodes[] = {"PK-1001-S", "PK-2002-L", "PK-2992-L", "PK-9999-S"};
    for (int i = 0; i < 4; ++i)
        ok = WriteDemoImage(plat::JoinPath(demo, L"Demo" + std::to_wstring(i) + L".kqf"), 320, 240,
                            2, i, barcodes[i]) &&
             ok;
    ok = WriteSampleUsers(folder) && ok;
    return ok;
}

// The jar tree: one lane of the sample machine's 320 pixels, one setup whose graph erases the
// jars' walls, lid and bottom, marks what lies on the bottom, labels it and rejects a jar with
// a splinter.
bool WriteJarSampleConfiguration(const std::wstring& folder) {
    // As in the other trees, the first write also creates `folder`, which the later files rely on.
    bool ok = WriteConfigFile(folder, L"Tessaro.ini", L"Tessaro",
                              {{L"Tessaro", L"Name", L"Tessaro Jar Line"},
                               {L"Tessaro", L"NextLaneID", L"1"},
                               {L"Lane", L"Lane0", L"Lane0\\Lane0.ini"},
                               {L"SubModuleIDs", L"NextLaneID", L"1"}});
    ok = WriteConfigFile(folder, L"Lane0\\Lane0.ini", L"Lane",
                         {{L"Lane", L"Name", L"Lane 1"},
                          {L"Lane", L"ShowTimes", L"1"},
                          {L"Lane", L"CurrentSetup", L"0"},
                          {L"Lane", L"UniqueID", L"0"},
                          {L"Lane", L"NextSetupID", L"1"},
                          {L"Setup", L"Setup0", L"Setup0\\Setup0.ini"},
                          {L"SubModuleIDs", L"NextSetupID", L"1"}}) &&
         ok;
    // A jar is 90 lines long; the belt between jars is cleared to 0.
    ok = WriteSetup(folder, 0, L"Jar Product",
                    {{L"Container0", L"BackgroundThreshold", L"2000"},
                     {L"Container0", L"MaxLinesPerObject", L"200"}}) &&
         ok;
    // Matched to the drawn jars: 40 is the column where the lid starts, 10 the number of lines of
    // the lid's walls and 6 that of the side walls. The bottom search depth of 60 columns
    // comfortably covers the 19 columns from the bottom's inner edge to the jar's end. Change the
    // drawing and these values together.
    ok = WriteConfigFile(folder, L"Lane0\\Setup0\\QuadFilter.ini", L"QuadFilter",
                         {{L"BottomArea", L"BottomSearchXDim", L"60"},
                          {L"BottomApprox", L"Optimization", L"2"},
                          {L"BottleNeck", L"BottleNeckXPos", L"40"},
                          {L"BottleNeck", L"NumScrewTopPixelErase", L"10"},
                          {L"SideWalls", L"NumPixelErase", L"6"}}) &&
         ok;
    ok = WriteConfigFile(folder, L"Lane0\\Setup0\\BottomMorphPeak.ini", L"BottomMorphPeak",
                         {{L"BottomContaminants", L"Radius", L"4"}}) &&
         ok;
    // The drawn splinter has only two pixels, so the labelling must accept the smallest objects.
    // The bigger minimum used for packs would let every jar pass.
    ok = WriteConfigFile(
                 folder, L"Lane0\\Setup0\\LabelObjects.ini", L"LabelObjects",
                 {{L"TessaroNode", L"Verbose", L"1"}, {L"LabelObjects", L"MinSize", L"1"}}) &&
         ok;
    // No object may be left after the walls, lid and bottom are erased. With limits of 0 and 0 a
    // single labelled splinter rejects the jar.
    ok = WriteConfigFile(folder, L"Lane0\\Setup0\\ObjectAnalyser.ini", L"ObjectAnalyser",
                         {{L"TessaroNode", L"Verbose", L"1"},
                          {L"ObjectAnalyser", L"RejectGoodSet", L"0"},
                          {L"SetCondition", L"NoSplinters", L"1"},
                          {L"NoSplinters", L"MinAllObjectsCount", L"0"},
                          {L"NoSplinters", L"MaxAllObjectsCount", L"0"},
                          {L"Result", L"Splinters", L"1"},
                          {L"Splinters", L"Name", L"Splinters"},
                          {L"Splinters", L"Type", L"6"},
                          {L"Splinters", L"UniqueID", L"0"}}) &&
         ok;
    // QuadFilter has to run first. The bottom at 34000 is denser than a splinter at 26000, so
    // glass that is still in the image could be marked as a contaminant or hide one.
    ok = WriteConfigFile(folder, L"Lane0\\Setup0\\Product0.ini", L"Product",
                         {{L"Product", L"Name", L"Jar Product"},
                          {L"Product", L"UniqueID", L"0"},
                          {L"Product", L"NextOperatorID", L"1"},
                          {L"Product", L"NextPhysicalValueID", L"1"},
                          {L"Node", L"Node1", L"Node1"},
                          {L"Node", L"Node2", L"Node2"},
                          {L"Node", L"Node3", L"Node3"},
                          {L"Node", L"Node4", L"Node4"},
                          {L"Node1", L"IniFile", L"QuadFilter,QuadFilter.ini"},
                          {L"Node2", L"IniFile", L"BottomMorphPeak,BottomMorphPeak.ini"},
                          {L"Node3", L"IniFile", L"LabelObjects,LabelObjects.ini"},
                          {L"Node4", L"IniFile", L"ObjectAnalyser,ObjectAnalyser.ini"},
                          {L"Node0Successors", L"Successor0", L"0,1,0"},
                          {L"Node1Successors", L"Successor0", L"0,2,0"},
                          {L"Node2Successors", L"Successor0", L"0,3,0"},
                          {L"Node3Successors", L"Successor0", L"0,4,0"},
                          {L"Operator", L"Operator0", L"Operator0"},
                          {L"Operator0", L"Name", L"Splinter Check"},
                          {L"Operator0", L"UniqueID", L"0"},
                          {L"Operator0", L"NodeIDs", L"1,2,3,4"},
                          {L"GuiSettings", L"BatchMode", L"1"}}) &&
         ok;
    // Six jars, two to an image; the second and the fifth have a splinter on the bottom.
    const std::wstring demo = plat::JoinPath(folder, L"DemoAcq");
    ok = plat::CreateDirectories(demo) && ok;
    const Jar jars[3][2] = {{{20, 90, false}, {140, 90, true}},
                            {{20, 90, false}, {140, 90, false}},
                            {{20, 90, true}, {140, 90, false}}};
    for (int i = 0; i < 3; ++i)
        ok = WriteJarImage(plat::JoinPath(demo, L"Demo" + std::to_wstring(i) + L".kqf"), 320, 250,
                           {jars[i][0], jars[i][1]}, i) &&
             ok;
    ok = WriteSampleUsers(folder) && ok;
    return ok;
}

namespace {

// A product on the belt of the product line's demo images.
enum class Shape { Round, Long, Angular };
// Describes a product by what decides its verdict, placement and foreign body, and by what should
// not matter to it, shape and density. The drawing and the list of expected verdicts both read it,
// so they cannot drift apart.
struct Product {
    Shape shape;
    bool dense;    // high density
    int centre;    // column of its middle; the belt's middle is 155
    bool foreign;  // a small dense foreign body inside
};

constexpr int kProductBand = 120;  // lines per product along the belt

// Tests a pixel against the shape centred on p.centre and the band's middle line; `line` counts
// within the band, 0 to 119. Each shape stays within 30 lines of the middle, so at least 29 empty
// lines remain at either end of a band and neighbouring products do not merge.
bool InsideProduct(const Product& p, int x, int line) {
    const int dx = x - p.centre, dy = line - kProductBand / 2;
    switch (p.shape) {
    case Shape::Round: return dx * dx + dy * dy <= 30 * 30;
    case Shape::Long: return std::abs(dx) <= 50 && std::abs(dy) <= 12;
    case Shape::Angular:  // a triangle pointing against the belt's travel
        // The half width grows from 0 at the tip, 30 lines before the middle, to 40 columns at the
        // base. On the middle line it is 30 * 40 / 60 = 20. Multiplying both sides out avoids a
        // division and its rounding.
        return dy >= -30 && dy <= 30 && std::abs(dx) * 60 <= (dy + 30) * 40;
    }
    // Reached only if `shape` holds none of the three values; the pixel then counts as belt.
    return false;
}

// Demo images of two products each, one after the other along the belt.
bool WriteProductImage(const std::wstring& path, const Product& first, const Product& second,
                       int seed) {
    // Two bands of 120 lines make an image of 240. The width equals the 320 columns that the other
    // lane samples use, and the product centres and the analyser's column limits are chosen for
    // it.
    constexpr int width = 320, height = 2 * kProductBand;
    KQFFile file;
    if (file.Create(width, height, L"Tessaro Product Line", L"Object Product", nullptr,
                    L"Demo image", true, true, false, nullptr, nullptr, 0, 0, 0, 0, false,
                    false) != 0)
        return false;
    uint16_t* low = file.GetLayer(KQF_LAYER1, 0);
    uint16_t* high = file.GetLayer(KQF_LAYER2, 0);
    if (!low || !high) return false;
    for (int y = 0; y < height; ++y) {
        // The first 120 lines belong to the first product and the rest to the second, and `line`
        // restarts at 0 for each, so both are drawn by the same test.
        const Product& p = y < kProductBand ? first : second;
        const int line = y % kProductBand;
        for (int x = 0; x < width; ++x) {
            const uint16_t noise = static_cast<uint16_t>((x * 7 + y * 13 + seed) % 64);
            int value = 1200;
            // Low density still reads 9000, well above the 2000 at which the belt is cleared, and
            // high density 30000 stays below the labelling's limit of 45000. Density alone
            // therefore does not lead to a rejection.
            if (InsideProduct(p, x, line)) value = p.dense ? 30000 : 9000;
            // A 3 x 3 spot, 5 to 7 columns right of the centre and 3 to 5 lines past the middle,
            // which lies inside all three shapes. It is tested after the product so that 60000
            // replaces the product's value; that exceeds 45000 and makes the labelling drop the
            // object.
            if (p.foreign && std::abs(x - p.centre - 6) <= 1 &&
                std::abs(line - kProductBand / 2 - 4) <= 1)
                value = 60000;
            low[y * width + x] = static_cast<uint16_t>(value + noise);
            // The high channel is seven tenths of the low one: 30000 becomes 21000 and 60000
            // becomes 42000. Multiplying first keeps the integer division exact for these values,
            // and even 60000 plus noise fits 16 bits.
            high[y * width + x] = static_cast<uint16_t>(value * 7 / 10 + noise);
        }
    }
    return SaveSampleImage(file, path);
}

// Gives the word that goes into verdicts.txt. Any value other than Round and Long comes out as
// angular, so a new shape needs a branch here as well as a case in InsideProduct.
const wchar_t* ShapeName(Shape shape) {
    return shape == Shape::Round ? L"round" : shape == Shape::Long ? L"long" : L"angular";
}

}  // namespace

// Writes a tree whose right answers are known: one lane with the object product, two standard
// setups under Import, six images and verdicts.txt with the expected result per product. The
// verdicts are worked out from the product table and not by running the check, so they can serve
// as a reference for it.
bool WriteProductSampleConfiguration(const std::wstring& folder) {
    bool ok = WriteConfigFile(folder, L"Tessaro.ini", L"Tessaro",
                              {{L"Tessaro", L"Name", L"Tessaro Product Line"},
                               {L"Tessaro", L"NextLaneID", L"1"},
                               {L"Lane", L"Lane0", L"Lane0\\Lane0.ini"},
                               {L"SubModuleIDs", L"NextLaneID", L"1"}});
    ok = WriteConfigFile(folder, L"Lane0\\Lane0.ini", L"Lane",
                         {{L"Lane", L"Name", L"Lane 1"},
                          {L"Lane", L"ShowTimes", L"1"},
                          {L"Lane", L"CurrentSetup", L"0"},
                          {L"Lane", L"UniqueID", L"0"},
                          {L"Lane", L"NextSetupID", L"1"},
                          {L"Setup", L"Setup0", L"Setup0\\Setup0.ini"},
                          {L"SubModuleIDs", L"NextSetupID", L"1"}}) &&
         ok;
    // Setup number 0 instead of the default 2, as it is the only setup of this lane and Lane0.ini
    // points to Setup0.
    ok = WriteObjectProduct(folder, 0) && ok;
    // The standard setups the create panel offers (gui.ini's StdSetupsFile, by default
    // Import\StdSetups.kzr): two object products, the second ignoring small objects.
    ok = WriteObjectProduct(folder, 0, L"Import") && ok;
    // A larger minimum size is the only setting, apart from number and name, that sets this apart
    // from the first standard setup. All three drawn shapes have more than 400 pixels, so the demo
    // products would count as objects in either.
    ok = WriteObjectProduct(folder, 1, L"Import", L"Large Object Product", L"400") && ok;
    // The repository is an INI file like the others, with paths relative to Import. Names and
    // descriptions are keyed by the same Setup0 and Setup1 as the paths; a further setup needs an
    // entry in all three sections and a higher NextSetupID.
    ok = WriteConfigFile(folder, L"Import\\StdSetups.kzr", L"SetupRepository",
                         {{L"Setup", L"Setup0", L"Setup0\\Setup0.ini"},
                          {L"Setup", L"Setup1", L"Setup1\\Setup1.ini"},
                          {L"SubModuleIDs", L"NextSetupID", L"2"},
                          {L"Name", L"Setup0", L"Object Product"},
                          {L"Name", L"Setup1", L"Large Object Product"},
                          {L"Description", L"Setup0", L"One centred object of at least 100 pixels"},
                          {L"Description", L"Setup1", L"One centred object of at least 400 pixels"}}) &&
         ok;
    // Twelve products, two to an image: round, long and angular ones of low and high density;
    // some off centre, some with a foreign body. Each is rejected when it is off centre or
    // holds a foreign body.
    constexpr int kCentre = 155, kLeft = 70, kRight = 250;
    // Image i shows entries 2i and 2i + 1, in that order along the belt. kLeft and kRight push
    // every shape past the analyser's limits of 90 and 220: the triangle at 250 reaches from 210
    // to 290. Five of the twelve should pass, the entries 0, 1, 2, 5 and 9.
    const Product products[12] = {
            {Shape::Round, true, kCentre, false},   {Shape::Long, false, kCentre, false},
            {Shape::Angular, true, kCentre, false}, {Shape::Round, false, kLeft, false},
            {Shape::Long, true, kCentre, true},     {Shape::Angular, false, kCentre, false},
            {Shape::Round, true, kCentre, true},    {Shape::Angular, true, kRight, false},
            {Shape::Long, false, kCentre, true},    {Shape::Round, false, kCentre, false},
            {Shape::Angular, false, kCentre, true}, {Shape::Long, true, kLeft, false}};
    const std::wstring demo = plat::JoinPath(folder, L"DemoAcq");
    ok = plat::CreateDirectories(demo) && ok;
    // The expected verdict of every product, in the order the demo acquisition replays them.
    std::string list = "# image product shape density placement foreign-body verdict\n";
    for (int i = 0; i < 6; ++i) {
        const std::wstring name = L"Demo" + std::to_wstring(i) + L".kqf";
        ok = WriteProductImage(plat::JoinPath(demo, name), products[2 * i], products[2 * i + 1],
                               i) &&
             ok;
        for (int k = 0; k < 2; ++k) {
            const Product& p = products[2 * i + k];
            // Compares with the exact middle column, so any other position counts as off centre
            // even if the analyser's limits would still accept it. A product shifted by a few
            // columns would get a wrong expected verdict; keep to the three positions or adapt
            // this test.
            const bool centred = p.centre == kCentre;
            // One line per product, with the columns in the order of the heading. The second
            // product of Demo1.kqf, round, light and far left, gives "Demo1.kqf 2 round low
            // off-centre - reject". The dash keeps the number of columns constant when there is no
            // foreign body.
            list += plat::WideToUtf8(name) + " " + std::to_string(k + 1) + " " +
                    plat::WideToUtf8(ShapeName(p.shape)) + (p.dense ? " high" : " low") +
                    (centred ? " centred" : " off-centre") + (p.foreign ? " foreign" : " -") +
                    (centred && !p.foreign ? " pass\n" : " reject\n");
        }
    }
    FILE* f = plat::CreateFileAnew(plat::JoinPath(folder, L"verdicts.txt"));
    if (!f) return false;
    // A short write, for example on a full disk, shows up as a smaller count. The result is kept
    // and not returned at once, because the file still has to be closed.
    const bool written = std::fwrite(list.data(), 1, list.size(), f) == list.size();
    ok = WriteSampleUsers(folder) && ok;
    // FlushAndClose stands first so that it runs whatever the other two hold; behind a false
    // operand && would skip it and leave the file open. Its own result counts too, since buffered
    // text may fail to reach the disk only at this point.
    return plat::FlushAndClose(f) && written && ok;
}

// Writes the general sample tree: one lane with seven setups that share one acquisition scheme and
// one set of demo images but differ in their product graphs. Returns false if any part could not
// be written.
bool WriteSampleConfiguration(const std::wstring& folder) {
    bool ok = WriteConfigFile(folder, L"Tessaro.ini", L"Tessaro",
                              {{L"Tessaro", L"Name", L"Tessaro Sample Line"},
                               {L"Tessaro", L"NextLaneID", L"1"},
                               {L"Lane", L"Lane0", L"Lane0\\Lane0.ini"},
                               {L"SubModuleIDs", L"NextLaneID", L"1"}});
    // The seven Setup entries must match the folders that the calls further down fill, and
    // NextSetupID is one above the highest ID, 6. CurrentSetup 3 selects the peak product. A new
    // setup needs an entry here, both NextSetupID values raised and a writer of its own.
    ok = WriteConfigFile(
                 folder, L"Lane0\\Lane0.ini", L"Lane",
                 {{L"Lane", L"Name", L"Lane 1"},
                  {L"Lane", L"ShowTimes", L"1"},
                  {L"Lane", L"CurrentSetup", L"3"},
                  {L"Lane", L"UniqueID", L"0"},
                  {L"Lane", L"NextSetupID", L"7"},
                  {L"Setup", L"Setup0", L"Setup0\\Setup0.ini"},
                  {L"Setup", L"Setup1", L"Setup1\\Setup1.ini"},
                  {L"Setup", L"Setup2", L"Setup2\\Setup2.ini"},
                  {L"Setup", L"Setup3", L"Setup3\\Setup3.ini"},
                  {L"Setup", L"Setup4", L"Setup4\\Setup4.ini"},
                  {L"Setup", L"Setup5", L"Setup5\\Setup5.ini"},
                  {L"Setup", L"Setup6", L"Setup6\\Setup6.ini"},
                  {L"SubModuleIDs", L"NextSetupID", L"7"},
                  {L"BraktonBatchManager", L"BraktonBatchManager0", L"BraktonBatchManager.ini"}}) &&
         ok;
    // The customer blend processor of the lane: its screws switch no output here, its
    // database is the data source the run command names (scripts/sample-odbc).
    ok = WriteConfigFile(folder, L"Lane0\\BraktonBatchManager.ini", L"BraktonBatchManager", {}) &&
         ok;
    // Writes just the setup and its acquisition; the product file it names follows after the
    // images.
    ok = WriteSetup(folder, 0, L"Sample Product") && ok;
    // Images that the demo acquisition replays: separate objects on the 320-pixel lane.
    const std::wstring demo = plat::JoinPath(folder, L"DemoAcq");
    ok = plat::CreateDirectories(demo) && ok;
    // Three images with two objects each give six objects to replay. The seeds 0 to 2 shift them
    // across the belt: the first object of Demo0 covers columns 81 to 185 and that of Demo2
    // columns 107 to 211, so the object setup sees centred and off-centre ones.
    for (int i = 0; i < 3; ++i)
        ok = WriteDemoImage(plat::JoinPath(demo, L"Demo" + std::to_wstring(i) + L".kqf"), 320, 240,
                            2, i) &&
             ok;
    // A product without nodes or operators, the simplest one in the tree. Both ID counters
    // therefore start at 0, in contrast to the products that define Operator0.
    ok = WriteConfigFile(folder, L"Lane0\\Setup0\\Product0.ini", L"Product",
                         {{L"Product", L"Name", L"Sample Product"},
                          {L"Product", L"UniqueID", L"0"},
                          {L"Product", L"NextOperatorID", L"0"},
                          {L"Product", L"NextPhysicalValueID", L"0"},
                          {L"GuiSettings", L"BatchMode", L"1"}}) &&
         ok;
    ok = WriteFilteredProduct(folder) && ok;
    // The default arguments place this product in Lane0\Setup2 with a minimum size of 100.
    ok = WriteObjectProduct(folder) && ok;
    ok = WriteBoxedProduct(folder) && ok;
    ok = WriteMaterialProduct(folder) && ok;
    ok = WriteWeighedProduct(folder) && ok;
    ok = WriteSampleUsers(folder) && ok;
    // Last only by position: each product writer fills its own SetupN folder and reads nothing
    // from the others, so their order is free. The call precedes `ok` so that it also runs after
    // an earlier failure.
    return WritePeakProduct(folder) && ok;
}

// The last step for every image drawn here. It puts a constant time into the header, so the stored
// time does not depend on when the samples are made, and turns Save's 0 for success into true. The
// time must be set before saving, and the header is changed in the caller's object. 26 is the size
// given for the time field.
bool SaveSampleImage(KQFFile& file, const std::wstring& path) {
    plat::WideToField(kSampleImageTime, file.GetHeader().Time, 26, true);
    return file.Save(std::wstring_view(path)) == 0;
}
