#pragma once
// The rules a product's node graph must keep to run, shared by the engine that builds the
// graph and the editor that saves it: no cycle, and (in the editor) no open input.
#include <cstdint>
#include <functional>
#include <vector>

// Depth first from each node in `order`; returns the node whose link leads back onto the
// path it came by (a node that would wait for its own result), or -1 without a cycle.
int32_t FindGraphCycle(const std::vector<int32_t>& order,
                       const std::function<std::vector<int32_t>(int32_t)>& successors);
