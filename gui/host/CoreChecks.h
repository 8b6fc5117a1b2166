#pragma once
// The check dialogs' requests to the lanes: the manual reject of the reject distance check, the
// mark of the weighing by hand, and the setup test.

class CoreChecks {
public:
    virtual ~CoreChecks() = default;
    // The view's pipe rejects its next image on bank 0 and marks it; a request no image has
    // taken yet is withdrawn.
    virtual void RequestManualReject(int lane, int view) = 0;
    virtual void ClearManualReject(int lane, int view) = 0;
    // The view's next product that carries the value (its UniqueID) is rejected and marked for
    // a weighing by hand; cleared, no product is marked.
    virtual void SetLanePendingMark(int lane, int view, int valueId) = 0;
    virtual void ClearLanePendingMark(int lane, int view) = 0;
    // The setup test: started (a running one goes on); its counters (good passed, good
    // rejected, bad rejected, bad passed), false while there are none; its time; ended.
    virtual bool StartSetupTest() = 0;
    virtual bool GetSetupTestResults(bool& finished, int counters[4]) = 0;
    virtual double GetSetupTestElapsed() = 0;
    virtual void EndSetupTest() = 0;
};

// The core's checks (none before start-up and after shut-down). Set on the GUI thread.
CoreChecks* GetCoreChecks();
void SetCoreChecks(CoreChecks* checks);
