#pragma once
// Nodes tied to a digital input of the machine's I/O board.
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/time/Time.h"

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

// Rejects the container of every image processed while its board input is active, and
// reports each active period of that input on the trace feed.
class RejectOnInputSignal : public TessaroNode {
public:
    RejectOnInputSignal(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    ~RejectOnInputSignal() override;
    static TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts& ports);
    const std::type_info& GetInputType(int input) override;
    bool HasOutputType(int output, const std::type_info& type) override;
    void ReadSettings() override;
    void Process(bool learning) override;
    // The input poller's edge: 0 switched on, 1 switched off.
    void OnInputSignal(int trigger);

private:
    void Disconnect();

    int rejectBank_ = 0;
    int signal_ = 4;
    int polarity_ = 1;
    uint64_t connection_ = 0;
    std::mutex startLock_;
    SYSTEMTIME start_{};  // local time the input last switched on; creation at first
};
