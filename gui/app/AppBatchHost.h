#pragma once
// The customer batch bar's view of the program: lane 0's customer batch processor, the core's
// lock and the active lane view's product run.
#include "gui/shell/BraktonDlg.h"

class AppBatchHost : public BatchPanelHost {
public:
    BraktonIfc* GetProcessor() override;
    plat::CriticalSection* GetCoreLock() override;
    bool ActiveRunHasImages() override;
    void EndActiveRun() override;
    void RearrangeActiveViews(bool always) override;
    void EnableBatchModeSelector(bool enable) override;
};
