#pragma once
// Nodes tied to a digital input of the machine's I/O board.
#include <string>

#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/TessaroNode.h"

// A marker: the product's image processor resets on an input edge (its own settings say
// which). The event shows it for as long as the graph holds the node.
class ResetOnInputSignal : public TessaroNode {
public:
    ResetOnInputSignal(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    ~ResetOnInputSignal() override;
    static TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts& ports);
    const std::type_info& GetInputType(int input) override;
    bool HasOutputType(int output, const std::type_info& type) override;
    void Process(bool learning) override;
};
