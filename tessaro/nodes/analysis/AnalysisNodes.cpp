/*
 * Enters fourteen node classes in the node factory, each as a class name with the static Create
 * function that builds it. The names are plain strings, independent of the C++ identifiers, so a
 * renamed class keeps its entry as long as the string stays.
 */
#include "tessaro/nodes/analysis/AnalysisNodes.h"

#include "tessaro/nodes/analysis/BarcodeNodes.h"
#include "tessaro/nodes/analysis/ChemicalLean.h"
#include "tessaro/nodes/analysis/ChemicalLeanTrend.h"
#include "tessaro/nodes/analysis/GridLocator.h"
#include "tessaro/nodes/analysis/InputSignalNodes.h"
#include "tessaro/nodes/analysis/LabelObjects.h"
#include "tessaro/nodes/analysis/NodeBoneRemoval.h"
#include "tessaro/nodes/analysis/ObjectAnalyser.h"
#include "tessaro/nodes/analysis/ObjectAnalyserFilter.h"
#include "tessaro/nodes/analysis/ObjectInfoJoin.h"
#include "tessaro/nodes/analysis/Weight.h"
#include "tessaro/pipe/NodeFactory.h"

// A new analysis node needs its header above and a line here. Naming Create also makes the linker
// pull in the class's object file when the nodes come from a static library.
void RegisterAnalysisNodes() {
    RegisterNodeClass(L"LabelObjects", &LabelObjects::Create);
    RegisterNodeClass(L"ObjectAnalyser", &ObjectAnalyser::Create);
    RegisterNodeClass(L"ObjectInfoJoin", &ObjectInfoJoin::Create);
    RegisterNodeClass(L"GridLocator", &GridLocator::Create);
    RegisterNodeClass(L"WeightLin", &WeightLin::Create);
    RegisterNodeClass(L"WeightLn", &WeightLn::Create);
    RegisterNodeClass(L"ObjectAnalyserFilter", &ObjectAnalyserFilter::Create);
    RegisterNodeClass(L"ResetOnInputSignal", &ResetOnInputSignal::Create);
    RegisterNodeClass(L"RejectOnInputSignal", &RejectOnInputSignal::Create);
    RegisterNodeClass(L"BarcodeDispatcher", &BarcodeDispatcher::Create);
    RegisterNodeClass(L"RejectOnBarcode", &RejectOnBarcode::Create);
    RegisterNodeClass(L"ChemicalLean", &ChemicalLean::Create);
    RegisterNodeClass(L"ChemicalLeanTrend", &ChemicalLeanTrend::Create);
    RegisterNodeClass(L"NodeBoneRemoval", &NodeBoneRemoval::Create);
}
