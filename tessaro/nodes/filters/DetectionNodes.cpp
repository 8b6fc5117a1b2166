/*
 * Fills the node-type table with class names and the factory functions that build them, so that a
 * node can be made from its name. Classes built from three arguments share one template factory,
 * while the container nodes come in through a function of their own at the end.
 */
#include "tessaro/nodes/filters/DetectionNodes.h"

#include "tessaro/nodes/filters/BoxNodes.h"
#include "tessaro/nodes/filters/ContainerNodes.h"
#include "tessaro/nodes/filters/EdgeNodes.h"
#include "tessaro/nodes/filters/ExperimentalNodes.h"
#include "tessaro/nodes/filters/MorphPeakNodes.h"
#include "tessaro/nodes/filters/TemplateNodes.h"
#include "tessaro/nodes/filters/ThresholdNodes.h"
#include "tessaro/pipe/NodeFactory.h"

namespace {

// Fits a three-argument constructor to the four-argument signature used for the table: the ports
// are accepted and dropped. A class that needs its ports, as QuadFilter does, cannot be built this
// way and brings its own Create.
template <class T>
TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core,
                    const NodePorts&) {
    return new T(iniPath, owner, core);
}

}  // namespace

void RegisterDetectionNodes() {
    RegisterNodeClass(L"GreaterThan", &Create<GreaterThan>);
    RegisterNodeClass(L"AdaptiveGreaterThan", &Create<AdaptiveGreaterThan>);
    RegisterNodeClass(L"GreaterThanLineAvg", &Create<GreaterThanLineAvg>);
    RegisterNodeClass(L"MorphPeak", &Create<MorphPeak>);
    RegisterNodeClass(L"MorphVoid", &Create<MorphVoid>);
    RegisterNodeClass(L"MorphPeakFilter", &Create<MorphPeakFilter>);
    RegisterNodeClass(L"DirectedMorphPeak", &Create<DirectedMorphPeak>);
    RegisterNodeClass(L"EdgeDetect", &Create<EdgeDetect>);
    RegisterNodeClass(L"TemplateFilter", &Create<TemplateFilter>);
    RegisterNodeClass(L"AdaptiveTemplateFilter", &Create<AdaptiveTemplateFilter>);
    RegisterNodeClass(L"DynTemplateSegmentation", &Create<DynTemplateSegmentation>);
    RegisterNodeClass(L"MultiSidedBoxFilter", &Create<MultiSidedBoxFilter>);
    RegisterNodeClass(L"MultiSidedEdgeFilter", &Create<MultiSidedEdgeFilter>);
    RegisterNodeClass(L"FoldedCartonFilter", &Create<FoldedCartonFilter>);
    RegisterNodeClass(L"Experimental01", &Create<Experimental01>);
    RegisterNodeClass(L"Experimental02", &Create<Experimental02>);
    RegisterContainerNodes();
}
