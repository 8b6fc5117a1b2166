#pragma once
// Nodes acting on the barcode the lane attached to the object image: a dispatcher that
// routes the image to a graph branch by a part of its barcode, and a container reject by
// barcode.
#include <string>
#include <vector>

#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/TessaroNode.h"

class BarcodeDispatcher : public TessaroNode {
public:
    BarcodeDispatcher(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core,
                      const NodePorts& ports);
    static TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts& ports);
    const std::type_info& GetInputType(int input) override;
    bool HasOutputType(int output, const std::type_info& type) override;
    void ReadSettings() override;
    void Process(bool learning) override;

private:
    int barcodePos_ = 0;
    int barcodeDigits_ = 0;
    std::vector<std::wstring> barcodes_;
};

class RejectOnBarcode : public TessaroNode {
public:
    RejectOnBarcode(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    static TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts& ports);
    const std::type_info& GetInputType(int input) override;
    bool HasOutputType(int output, const std::type_info& type) override;
    void ReadSettings() override;
    void Process(bool learning) override;

private:
    int rejectBank_ = 0;
    std::wstring barcode_;
    int barcodePos_ = 0;
    int barcodeDigits_ = 1;
    bool rejectEmpty_ = false;
};
