#include "tessaro/nodes/analysis/AnalysisNodes.h"

#include "tessaro/nodes/analysis/LabelObjects.h"
#include "tessaro/nodes/analysis/ObjectAnalyser.h"
#include "tessaro/pipe/NodeFactory.h"

void RegisterAnalysisNodes() {
    RegisterNodeClass(L"LabelObjects", &LabelObjects::Create);
    RegisterNodeClass(L"ObjectAnalyser", &ObjectAnalyser::Create);
}
