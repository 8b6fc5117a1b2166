/*
 * Searches a directed graph for a cycle with a recursive depth-first walk that marks nodes.
 */
#include "MetaData/GraphCheck.h"

#include <map>

int32_t FindGraphCycle(const std::vector<int32_t>& order,
                       const std::function<std::vector<int32_t>(int32_t)>& successors) {
    enum class Mark { Unseen, OnPath, Done };
    std::map<int32_t, Mark> marks;
    std::function<int32_t(int32_t)> visit = [&](int32_t node) -> int32_t {
        marks[node] = Mark::OnPath;
        for (int32_t next : successors(node)) {
            const Mark mark = marks[next];
            // With links 1 to 2 and 2 to 1, visiting 2 meets 1 on the path and returns 2; a node
            // linked to itself is returned directly.
            if (mark == Mark::OnPath) return node;
            if (mark == Mark::Unseen)
                if (int32_t found = visit(next); found != -1) return found;
        }
        marks[node] = Mark::Done;
        return -1;
    };
    for (int32_t node : order)
        if (marks[node] == Mark::Unseen)
            if (int32_t found = visit(node); found != -1) return found;
    return -1;
}
