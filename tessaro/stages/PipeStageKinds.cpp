#include "tessaro/stages/PipeStageKinds.h"

#include "tessaro/pipe/PipeStages.h"

void RegisterPipeStages() {
    // Each stage of this folder adds its RegisterStage line here as it lands.
}
