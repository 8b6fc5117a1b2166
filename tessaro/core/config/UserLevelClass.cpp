/*
 * Holds one atomic integer, so threads can set and read it without a lock.
 */
#include "tessaro/core/config/UserLevelClass.h"

#include <atomic>

namespace {
std::atomic<int32_t> g_levelClass{0};
}  // namespace

void SetUserLevelClass(int32_t levelClass) { g_levelClass.store(levelClass); }

int32_t GetUserLevelClass() { return g_levelClass.load(); }
