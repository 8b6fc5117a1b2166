/*
 * Turns a node type name into a ready node. NewNode finds the name in a constant table, takes the
 * creator that RegisterNodeClass stored under the same row index, works out the port numbers for
 * the types whose ini file sizes them, and calls the creator. The table and the creator array run
 * in parallel, so an index found in one is valid in the other. Registration has to come before
 * NewNode asks for the type: an empty creator slot ends in a trace, an event and a null node.
 */
#include "tessaro/pipe/NodeFactory.h"

#include <algorithm>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "MetaData/MetaData.h"
#include "platform/text/Text.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/PipeSupport.h"
#include "tessaro/pipe/TessaroNode.h"

namespace {

// The columns are type name, type number, class name and message word. NewNode looks up the first,
// RegisterNodeClass the third, and the two can differ: type Weight is registered as WeightLin,
// Gauss as NodeGauss. The type number is not the row index; AdaptiveGreaterThan stands in row 1
// and has number 32.
const NodeTypeRow kRows[] = {
        {L"GreaterThan", 1, L"GreaterThan", "Greater Than"},
        {L"AdaptiveGreaterThan", 32, L"AdaptiveGreaterThan", "Adaptive Greater Than"},
        {L"MorphPeak", 8, L"MorphPeak", "MorphPeak"},
        {L"MorphVoid", 14, L"MorphVoid", "MorphVoid"},
        {L"LabelObjects", 3, L"LabelObjects", "LabelObjects"},
        {L"ObjectAnalyser", 7, L"ObjectAnalyser", "ObjectAnalyser"},
        {L"ObjectAnalyserFilter", 10, L"ObjectAnalyserFilter", "ObjectAnalyserFilter"},
        {L"Weight", 11, L"WeightLin", "Weight"},
        {L"WeightLn", 12, L"WeightLn", "WeightLn"},
        {L"AbsorbanceFilter", 13, L"AbsorbanceFilter", "AbsorbanceFilter"},
        {L"JarFilter", 15, L"JarFilter", "JarFilter"},
        {L"QuadFilter", 30, L"QuadFilter", "QuadFilter"},
        {L"QuadFilterV2", 92, L"QuadFilterV2", "QuadFilterV2"},
        {L"BottomMorphPeak", 35, L"BottomMorphPeak", "BottomMorphPeak"},
        {L"RejectOnBarcode", 36, L"RejectOnBarcode", "RejectOnBarcode"},
        {L"RejectOnInputSignal", 39, L"RejectOnInputSignal", "RejectOnInputSignal"},
        {L"ResetOnInputSignal", 40, L"ResetOnInputSignal", "ResetOnInputSignal"},
        {L"MultiSidedBoxFilter", 16, L"MultiSidedBoxFilter", "MultiSidedBoxFilter"},
        {L"MultiSidedEdgeFilter", 17, L"MultiSidedEdgeFilter", "MultiSidedEdgeFilter"},
        {L"MorphPeakFilter", 18, L"MorphPeakFilter", "MorphPeakFilter"},
        {L"FoldedCartonFilter", 19, L"FoldedCartonFilter", "FoldedCartonFilter"},
        {L"TemplateFilter", 20, L"TemplateFilter", "TemplateFilter"},
        {L"DynTemplateSegmentation", 21, L"DynTemplateSegmentation", "DynTemplateSegmentation"},
        {L"EdgeDetect", 22, L"EdgeDetect", "EdgeDetect"},
        {L"ChubFatOut", 23, L"ChubFatOut", "ChubFatOut"},
        {L"AdaptiveTemplateFilter", 25, L"AdaptiveTemplateFilter", "AdaptiveTemplateFilter"},
        {L"GreaterThanLineAvg", 27, L"GreaterThanLineAvg", "GreaterThanLineAvg"},
        {L"ChemicalLean", 28, L"ChemicalLean", "ChemicalLean"},
        {L"BarcodeDispatcher", 29, L"BarcodeDispatcher", "BarcodeDispatcher"},
        {L"ObjectInfoJoin", 31, L"ObjectInfoJoin", "ObjectInfoJoin"},
        {L"BitmapMask", 33, L"BitmapMask", "BitmapMask"},
        {L"GridLocator", 34, L"GridLocator", "GridLocator"},
        {L"Experimental01", 37, L"Experimental01", "Experimental01"},
        {L"Experimental02", 38, L"Experimental02", "Experimental02"},
        {L"KernelFilter", 54, L"NodeKernelFilter", "KernelFilter"},
        {L"DiffusionFilter", 55, L"DiffusionFilter", "DiffusionFilter"},
        {L"AutoJarFilter", 42, L"AutoJarFilter", "AutoJarFilter"},
        {L"DirectedMorphPeak", 43, L"DirectedMorphPeak", "DirectedMorphPeak"},
        {L"EasyMat", 44, L"EasyMat", "EasyMat"},
        {L"BoneRemoval", 45, L"NodeBoneRemoval", "BoneRemoval"},
        {L"CrateRemoval", 46, L"CrateRemoval", "CrateRemoval"},
        {L"SplitImage", 47, L"SplitImage", "Split Image"},
        {L"ChemicalLeanTrend", 48, L"ChemicalLeanTrend", "Chemial Lean Trend"},
        {L"BilateralFilter", 49, L"BilateralFilter", "BilateralFilter"},
        {L"AdvancedMaterialFilter", 50, L"AdvancedMaterialFilter", "AdvancedMaterialFilter"},
        {L"CombineNode", 52, L"CombineNode", "CombineNode"},
        {L"Wiener", 80, L"NodeWiener", "Wiener"},
        {L"Gauss", 87, L"NodeGauss", "Gauss"},
        {L"Median", 88, L"NodeMedian", "Median"},
        {L"Difference", 89, L"NodeDifference", "Difference"},
        {L"Erode", 84, L"NodeErode", "Erode"},
        {L"Dilate", 85, L"NodeDilate", "Dilate"},
        {L"HistogramEqualization", 90, L"NodeHistogramEqualization", "HistogramEqualization"},
        {L"KMean", 91, L"NodeKMean", "KMean"},
        {L"OutlierReduction", 93, L"OutlierReduction", "OutlierReduction"},
};
constexpr int32_t kRowCount = sizeof kRows / sizeof kRows[0];
// Stops the build when a row is added or dropped without changing this number too.
static_assert(kRowCount == 55);

// Slot i belongs to kRows[i]. The slots start as null, so a type counts as unavailable until its
// class is registered.
NodeCreator g_nodeCreators[kRowCount] = {};

// The types whose ports the ini file sizes: which side is counted and the fixed other side.
struct SizedPorts {
    const wchar_t* typeName;
    // True when the ini file sizes the inputs and otherSide gives the outputs, false for the
    // reverse. LabelObjects, for example, has one input and as many outputs as its file
    // configures.
    bool inputsCounted;
    int32_t otherSide;
};
const SizedPorts kSized[] = {
        {L"LabelObjects", false, 1},  {L"QuadFilter", false, 1},
        {L"QuadFilterV2", false, 1},  {L"BarcodeDispatcher", false, 1},
        {L"ObjectInfoJoin", true, 1}, {L"OutlierReduction", true, 1},
};

}  // namespace

int32_t GetNodeTypeRowCount() { return kRowCount; }

// The index is not checked, so it must lie between 0 and GetNodeTypeRowCount() - 1. A caller has
// to sort out the -1 of FindNodeTypeRow first.
const NodeTypeRow& GetNodeTypeRow(int32_t index) { return kRows[index]; }

// Compares whole names, so Weight does not match the row of WeightLn.
int32_t FindNodeTypeRow(const std::wstring& typeName) {
    for (int32_t i = 0; i < kRowCount; ++i)
        if (typeName == kRows[i].typeName) return i;
    return -1;
}

bool RegisterNodeClass(const wchar_t* className, NodeCreator creator) {
    if (!className) return false;
    bool found = false;
    // Goes on after a match, so that several rows naming one class would each get the creator.
    for (int32_t i = 0; i < kRowCount; ++i) {
        // The view makes this a comparison of the text; two bare pointers would compare addresses.
        if (std::wstring_view(className) == kRows[i].className) {
            g_nodeCreators[i] = creator;
            found = true;
        }
    }
    return found;
}

void ComputeNodePorts(const std::wstring& typeName, const std::wstring& iniPath, bool inputs,
                      int32_t& count, int32_t& capacity) {
    // Cleared first, so that each early return below leaves no ports instead of the caller's old
    // values.
    count = capacity = 0;
    MetaDataRepository* repository = GetMetaDataRepository();
    const NodeMetaData* ports = repository ? repository->FindNodeType(typeName.c_str()) : nullptr;
    const ClassMetaData* metadata = repository ? repository->FindClass(typeName.c_str()) : nullptr;
    if (!ports) return;
    IniFile* file = GetIniManager()->OpenFile(iniPath);
    if (!file) return;
    const int32_t pins = inputs ? ports->GetInputCount() : ports->GetOutputCount();
    for (int32_t i = 0; i < pins; ++i) {
        const wchar_t* section =
                inputs ? ports->GetInputSectionType(i) : ports->GetOutputSectionType(i);
        // A port without a section type is a single fixed one. One such port plus a repeatable
        // section with 3 keys and a maximum of 8 gives count 4 and capacity 9.
        if (!section) {
            ++count;
            ++capacity;
            continue;
        }
        // The keys count even when the section has no repeatable metadata and so adds no capacity.
        // The count can therefore exceed the capacity, and the caller has to limit it, as NewNode
        // does.
        count += file->GetKeyCount(section);
        const RepeatableSectionMetaData* repeatable =
                metadata ? metadata->FindRepeatableSection(section) : nullptr;
        if (repeatable) capacity += repeatable->maxCount;
    }
    // Pairs with OpenFile above; the earlier returns leave before a file was opened.
    GetIniManager()->ReleaseFile(iniPath);
}

// Returns null on failure. An unknown name and an unregistered class also raise an event, while a
// failure inside the creator is at most traced here.
TessaroNode* ImageProcessor::NewNode(const std::wstring& typeName, const std::wstring& iniPath) {
    const int32_t row = FindNodeTypeRow(typeName);
    if (row < 0) {
        TraceFormat("ERROR: NewNode: Unknown operator type (%S)!", typeName.c_str());
        RaiseEvent(EVENT_UNKNOWN_OR_DEPRECATED_NODE);
        return nullptr;
    }
    const NodeTypeRow& type = kRows[row];
    NodeCreator creator = g_nodeCreators[row];
    if (!creator) {
        TraceFormat("ERROR: NewNode: Operator type (%S) is not available in this program!",
                    typeName.c_str());
        RaiseEvent(EVENT_UNKNOWN_OR_DEPRECATED_NODE);
        return nullptr;
    }

    NodePorts ports;
    if (typeName == L"ObjectAnalyser") { ports.inputs = ports.inputCapacity = 1; }
    for (const SizedPorts& sized : kSized) {
        if (typeName != sized.typeName) continue;
        int32_t count = 0, capacity = 0;
        ComputeNodePorts(typeName, iniPath, sized.inputsCounted, count, capacity);
        if (count > capacity) {
            // More ports configured than the node has room for would write past its arrays.
            TraceFormat("ERROR: NewNode: %S has %d %s configured, room for %d only; the rest are "
                        "not used!",
                        typeName.c_str(), count, sized.inputsCounted ? "inputs" : "outputs",
                        capacity);
            // With 10 outputs configured and room for 8, the trace names both numbers and the node
            // is built with 8.
            count = capacity;
        }
        if (sized.inputsCounted) {
            ports.inputs = count;
            ports.inputCapacity = capacity;
            ports.outputs = ports.outputCapacity = sized.otherSide;
        } else {
            ports.outputs = count;
            ports.outputCapacity = capacity;
            ports.inputs = ports.inputCapacity = sized.otherSide;
        }
    }

    TessaroNode* node = nullptr;
    try {
        node = creator(iniPath, this, core_, ports);
        if (!node)
            TraceFormat("ERROR: ImageProcessor: Out of memory! Could not create %s.",
                        type.messageWord);
    } catch (const std::bad_alloc&) {
        // Caught apart from the other exceptions because only this failure still needs its message
        // here.
        TraceFormat("ERROR: ImageProcessor: Out of memory! Could not create %s.", type.messageWord);
        return nullptr;
    } catch (...) {
        return nullptr;  // the node reported its failure itself
    }
    if (!node) return nullptr;
    // The type number, type name and display name are set after construction, so a node's
    // constructor cannot rely on them.
    node->SetTypeId(type.typeNumber);
    node->SetTypeName(type.typeName);
    wchar_t name[256];
    plat::Format(name, 256, L"%s in %s", type.typeName, productName_.c_str());
    node->SetName(name);
    return node;
}
