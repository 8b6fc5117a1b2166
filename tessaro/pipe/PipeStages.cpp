/*
 * Holds one creator per stage kind in a table that starts out null, so looking up an unregistered
 * kind gives null.
 */
#include "tessaro/pipe/PipeStages.h"

namespace {
StageCreator g_stageCreators[static_cast<int>(StageKind::Count)] = {};
}

void RegisterStage(StageKind kind, StageCreator creator) {
    if (kind < StageKind::Count) g_stageCreators[static_cast<int>(kind)] = creator;
}

StageCreator GetStageCreator(StageKind kind) {
    return kind < StageKind::Count ? g_stageCreators[static_cast<int>(kind)] : nullptr;
}
