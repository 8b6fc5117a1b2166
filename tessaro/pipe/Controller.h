#pragma once
// Owner of one product's graph: the start node, the nodes by id and a private pool of
// 4 workers for parallel runs.
#include <atomic>
#include <cstdint>
#include <map>

#include "Base/ThreadPool.h"
#include "platform/sync/Sync.h"
#include "tessaro/core/config/GraphIfc.h"

class ImageInfo;
class IniFile;
class Node;
class PipeCoreIfc;
class StartNode;

class Controller : public NodeTableIfc {
public:
    explicit Controller(PipeCoreIfc* core);
    virtual ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // A node without id (-1) gets the first free one from the next id on; a node whose id
    // is taken is refused (false). The controller owns an added node.
    bool AddNode(Node* node);
    Node* GetNode(int32_t id) const;
    OperatorNodeIfc* FindNode(int32_t id) override;
    const std::map<int32_t, Node*>& GetNodes() const { return nodes_; }

    // False when a successor id names no node.
    bool LoadAllSuccessors(IniFile* productIni);
    // A link of the product file could not be made at the last load.
    bool HadLinkFault() const { return linkFault_; }
    // A node with inputs that no image can reach: one of its inputs has no source, or a
    // source that never runs. None when every such node can run.
    Node* FindUnreachedNode() const;
    bool CheckConnections();
    // A node whose output leads back to itself, or none. Nodes on a cycle wait for their
    // own result and never run.
    Node* FindCycle() const;
    // Runs the graph for one image; returns when every node has run.
    void Run(ImageInfo* image);

    // Registers the node for deferred execution in this run; false when another node is
    // registered already.
    bool RegisterDeferred(Node* node);
    // A node could not produce its result for this image (an exception, or no pooled
    // record for an output): the image was not fully inspected.
    void ReportIncomplete() { incomplete_ = true; }
    bool WasIncomplete() const { return incomplete_.load(); }

    Node* GetDeferredNode() const { return deferred_; }
    void SetDeferredNode(Node* node) { deferred_ = node; }
    void ClearDeferredNode() { deferred_ = nullptr; }
    StartNode* GetStartNode() const { return start_; }
    void ClearStartNode() { start_ = nullptr; }
    void SetDoNotRejectIncomplete(bool on);

    // Graphs of the process running an image now.
    static int32_t RunningGraphs() { return running_.load(std::memory_order_relaxed); }

    void SetParallel(bool parallel) { parallel_ = parallel; }
    bool IsParallel() const { return parallel_; }
    ThreadPool& GetPool() { return pool_; }

private:
    int32_t nextId_ = 10;
    std::map<int32_t, Node*> nodes_;
    Node* deferred_ = nullptr;
    StartNode* start_ = nullptr;
    ThreadPool pool_;
    bool parallel_ = false;
    bool linkFault_ = false;
    plat::CriticalSection deferredLock_;
    std::atomic<bool> incomplete_{false};
    static std::atomic<int32_t> running_;
};
