/*
 * Ties node class names to creator functions, so that a node can be built from its name as text.
 * Each row instantiates the same template with a different class.
 */
#include "tessaro/nodes/filters/MaterialNodeTypes.h"

#include "tessaro/nodes/filters/MaskNodes.h"
#include "tessaro/nodes/filters/MaterialNodes.h"
#include "tessaro/nodes/filters/PreparingNodes.h"
#include "tessaro/pipe/NodeFactory.h"

namespace {

// T must derive from TessaroNode and have a constructor taking path, owner and core; the ports
// argument only completes the signature.
template <class T>
TessaroNode* CreateMaterialNode(const std::wstring& iniPath, ImageProcessor* owner,
                                PipeCoreIfc* core, const NodePorts&) {
    return new T(iniPath, owner, core);
}

}  // namespace

void RegisterMaterialNodes() {
    RegisterNodeClass(L"AbsorbanceFilter", &CreateMaterialNode<AbsorbanceFilter>);
    RegisterNodeClass(L"AdvancedMaterialFilter", &CreateMaterialNode<AdvancedMaterialFilter>);
    RegisterNodeClass(L"EasyMat", &CreateMaterialNode<EasyMat>);
    RegisterNodeClass(L"CrateRemoval", &CreateMaterialNode<CrateRemoval>);
    RegisterNodeClass(L"SplitImage", &CreateMaterialNode<SplitImage>);
    RegisterNodeClass(L"CombineNode", &CreateMaterialNode<CombineNode>);
    RegisterNodeClass(L"BitmapMask", &CreateMaterialNode<BitmapMask>);
    RegisterNodeClass(L"ChubFatOut", &CreateMaterialNode<ChubFatOut>);
}
