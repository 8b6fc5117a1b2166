/*
 * Keeps the registry pointer without owning it; setting null clears it.
 */
#include "gui/host/LaneDoc.h"

namespace {
LaneDocs* g_laneDocs = nullptr;
}  // namespace

LaneDocs* GetLaneDocs() { return g_laneDocs; }
void SetLaneDocs(LaneDocs* docs) { g_laneDocs = docs; }
