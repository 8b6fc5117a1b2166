/*
 * Fills the pipe's stage table with one factory per stage kind. Each factory is a lambda without
 * captures that picks out of a shared StageArgs the values its constructor takes and returns the
 * new object as a Processor pointer. No stage is built during registration: that happens when a
 * factory is called later.
 */
#include "tessaro/stages/PipeStageKinds.h"

#include "tessaro/pipe/PipeStages.h"
#include "tessaro/stages/BraktonProcessor.h"
#include "tessaro/stages/CallbackProcessor.h"
#include "tessaro/stages/GuiProcessor.h"
#include "tessaro/stages/InkjetPrinterProcessor.h"
#include "tessaro/stages/MarqueeProcessor.h"
#include "tessaro/stages/QuorvelRejectProcessor.h"
#include "tessaro/stages/RejectProcessor.h"
#include "tessaro/stages/StatisticProcessor.h"

void RegisterPipeStages() {
    // Each stage of this folder adds its RegisterStage line here as it lands.
    RegisterStage(StageKind::Reject, [](const StageArgs& a) -> Processor* {
        return new RejectProcessor(a.folder, a.fileName, a.core, a.lane);
    });
    RegisterStage(StageKind::QuorvelReject, [](const StageArgs& a) -> Processor* {
        return new QuorvelRejectProcessor(a.folder, a.fileName, a.core, a.lane);
    });
    RegisterStage(StageKind::Gui, [](const StageArgs& a) -> Processor* {
        return new GuiProcessor(a.folder, a.fileName, a.core, a.pipe, a.operatorCount);
    });
    RegisterStage(StageKind::Statistic, [](const StageArgs& a) -> Processor* {
        return new StatisticProcessor(a.folder, a.fileName, a.machineIniPath, a.core, a.pipe);
    });
    RegisterStage(StageKind::Brakton, [](const StageArgs& a) -> Processor* {
        return new BraktonProcessor(a.folder, a.fileName, a.core);
    });
    // The gui and statistic arguments are read when the factory runs, not at registration, so they
    // carry whatever the caller put into StageArgs for that one call.
    RegisterStage(StageKind::InkjetPrinter, [](const StageArgs& a) -> Processor* {
        return new InkjetPrinterProcessor(a.folder, a.fileName, a.core, a.pipe, a.lane, a.gui,
                                          a.statistic);
    });
    RegisterStage(StageKind::Marquee, [](const StageArgs& a) -> Processor* {
        return new MarqueeProcessor(a.folder, a.fileName, a.core, a.pipe);
    });
    // This stage takes no file name; it is built from the folder and the core alone.
    RegisterStage(StageKind::Callback, [](const StageArgs& a) -> Processor* {
        return new CallbackProcessor(a.folder, a.core);
    });
}
