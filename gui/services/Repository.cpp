/*
 * Holds two process-wide atomic pointers, so threads can set and read them without a lock; neither
 * owns its target, and a null handler leaves the image alone.
 */
#include "gui/services/Repository.h"

#include <atomic>

namespace {
std::atomic<Repository*> g_repository{nullptr};
std::atomic<SaveImageRulesFn> g_saveRules{nullptr};
}  // namespace

Repository* Repository::GetInstance() { return g_repository.load(); }
void Repository::SetInstance(Repository* repository) { g_repository = repository; }

void SetSaveImageRules(SaveImageRulesFn rules) { g_saveRules = rules; }
void ApplySaveImageRules(ImageInfo* image) {
    if (SaveImageRulesFn rules = g_saveRules.load()) rules(image);
}
