#pragma once
// Joins the object lists of its inputs into one list; the objects are shared, not copied.
#include <string>

#include "tessaro/pipe/TessaroNode.h"

struct NodePorts;

class ObjectInfoJoin : public TessaroNode {
public:
    ObjectInfoJoin(const NodePorts& ports, const std::wstring& iniPath, ImageProcessor* owner,
                   PipeCoreIfc* core);
    static TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts& ports);

    const std::type_info& GetInputType(int input) override;
    bool HasOutputType(int output, const std::type_info& type) override;
    void ReadSettings() override {}
    void Process(bool learning) override;
};
