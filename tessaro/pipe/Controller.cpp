/*
 * Owns the nodes of an image processing graph and pushes one image at a time through it from the
 * start node. Nodes are added first, then linked through the product ini, and the graph can then
 * be checked for cycles, for nodes that no image can reach and for open connections. Run then
 * feeds the start node, directly or with the help of the thread pool, lets at most one registered
 * node run last and clears leftover inputs. Without a start node the object stays usable, but Run
 * does nothing.
 */
#include "tessaro/pipe/Controller.h"

#include <functional>
#include <set>
#include <vector>
#include <new>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "MetaData/GraphCheck.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/Node.h"
#include "tessaro/pipe/TessaroNode.h"

Controller::Controller(PipeCoreIfc* core) : pool_(4, 1000) {
    try {
        start_ = new StartNode(core);
        start_->SetController(this);
    } catch (...) {
        start_ = nullptr;
        TraceText("ERROR: Controller: Out of memory! Image processing disabled!");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
    }
    pool_.Start();
}

Controller::~Controller() {
    // The pool stops before the nodes are deleted, since its tasks work on them.
    pool_.Stop();
    for (auto& [id, node] : nodes_) delete node;
    nodes_.clear();
    delete start_;
    start_ = nullptr;
}

// Takes ownership only when it returns true; after false for a duplicate id the node still belongs
// to the caller. An id of -1 asks for a free one. If id 7 is added while nextId_ is 3, nextId_
// becomes 8 and the next unnumbered node gets 8.
bool Controller::AddNode(Node* node) {
    if (!node) return false;
    int32_t id = node->GetId();
    if (id == -1) {
        id = nextId_;
        while (nodes_.count(id)) ++id;
        node->SetId(id);
        nextId_ = id + 1;
    } else {
        if (nodes_.count(id)) return false;
        if (id >= nextId_) nextId_ = id + 1;
    }
    nodes_[id] = node;
    if (!node->GetController()) node->SetController(this);
    return true;
}

Node* Controller::GetNode(int32_t id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : it->second;
}

OperatorNodeIfc* Controller::FindNode(int32_t id) {
    // Null both for an unknown id and for a node that is not a TessaroNode.
    return dynamic_cast<TessaroNode*>(GetNode(id));
}

bool Controller::LoadAllSuccessors(IniFile* productIni) {
    if (!start_) return true;
    bool faulty = false;
    bool known = start_->LoadSuccessors(productIni, &faulty);
    // No early exit: each node loads its links even after another has failed.
    for (auto& [id, node] : nodes_)
        if (!node->LoadSuccessors(productIni, &faulty)) known = false;
    linkFault_ = faulty;
    return known;
}

Node* Controller::FindUnreachedNode() const {
    std::set<const Node*> reached;
    if (start_) reached.insert(start_);
    // A node runs once every input is fed by a node that runs; repeated until nothing joins.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [id, node] : nodes_) {
            if (reached.count(node) || node->GetInputCount() == 0) continue;
            bool fed = true;
            for (int32_t i = 0; fed && i < node->GetInputCount(); ++i) {
                const Node* source = node->GetInputSourceNode(i);
                fed = source && reached.count(source);
            }
            if (fed) grew = reached.insert(node).second || grew;
        }
    }
    for (const auto& [id, node] : nodes_)
        if (node->GetInputCount() > 0 && !reached.count(node)) return node;
    return nullptr;
}

Node* Controller::FindCycle() const {
    // Node ids are unique within a product; the start node is 0.
    std::map<int32_t, Node*> byId = nodes_;
    std::vector<int32_t> order;
    if (start_) {
        byId[start_->GetId()] = start_;
        order.push_back(start_->GetId());
    }
    for (const auto& [id, node] : nodes_) order.push_back(id);
    const int32_t found = FindGraphCycle(order, [&](int32_t id) {
        std::vector<int32_t> next;
        // An id missing from byId yields null here, which the loop condition catches.
        Node* node = byId[id];
        for (int32_t o = 0; node && o < node->GetOutputCount(); ++o)
            for (const auto& [successor, input] : node->GetSuccessors(o))
                next.push_back(successor->GetId());
        return next;
    });
    return found == -1 ? nullptr : byId[found];
}

bool Controller::CheckConnections() {
    if (!start_) return false;
    // The start node's own result does not count.
    start_->CheckConnections();
    bool all = true;
    for (auto& [id, node] : nodes_)
        if (!node->CheckConnections()) all = false;
    return all;
}

void Controller::SetDoNotRejectIncomplete(bool on) {
    if (start_) start_->SetDoNotRejectIncomplete(on);
}

// The first node to register during a run wins; later ones get false until Run resets the slot.
bool Controller::RegisterDeferred(Node* node) {
    plat::CriticalSectionLock lock(deferredLock_);
    if (deferred_) return false;
    deferred_ = node;
    return true;
}

std::atomic<int32_t> Controller::running_{0};

void Controller::Run(ImageInfo* image) {
    if (!start_ || !image) return;
    running_.fetch_add(1, std::memory_order_relaxed);
    // The destructor lowers the count even if a node throws.
    struct Done {
        ~Done() { running_.fetch_sub(1, std::memory_order_relaxed); }
    } done;
    deferred_ = nullptr;
    incomplete_ = false;
    if (parallel_) {
        // The root and one branch run on this thread; further branches go to the pool.
        if (start_->DeliverParallel(0, image)) start_->TriggerParallel();
        // Branches may still be running in the pool; the deferred node and the clearing of inputs
        // must come after them.
        pool_.WaitUntilIdle();
    } else {
        start_->SetInput(0, image);
    }
    if (deferred_) deferred_->RunDeferred();
    // A node whose predecessor delivered nothing for this image (an empty view, a disabled
    // node) keeps the inputs it got; the next image could not fill those slots.
    start_->ClearPartialInputs();
    for (auto& [id, node] : nodes_) node->ClearPartialInputs();
}
