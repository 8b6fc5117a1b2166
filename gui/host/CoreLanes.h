#pragma once
// The lanes as the documents, frames and views drive them: the pipes' events and locks, the
// lanes' hold and image mode, setup switches, the reject-next request and validation marking.
#include <string>

namespace plat {
class CriticalSection;
class EventObject;
}  // namespace plat

class CoreLanes {
public:
    virtual ~CoreLanes() = default;
    // The pipe's image event (auto-reset), terminate event and listener lock.
    virtual plat::EventObject* GetPipeImageEvent(int lane, int view) = 0;
    virtual plat::EventObject* GetPipeTerminateEvent(int lane, int view) = 0;
    virtual plat::CriticalSection* GetPipeListenerLock(int lane, int view) = 0;
    virtual void SetLanesHoldFlag(bool on) = 0;
    virtual bool IsAcquisitionRunning() = 0;
    virtual void SetLanesImageMode(int mode) = 0;
    virtual bool SwitchLaneSetup(int lane, int setup) = 0;
    // The switch the open panel itself asks for, which the panels' lock does not refuse.
    virtual bool SwitchLaneSetupFromPanel(int lane, int setup) = 0;
    // A pending request to reject the next object.
    virtual bool IsLanePipeActive(int lane) = 0;
    virtual void CancelRejectNext(int lane) = 0;
    // Asks the lane loop to reset the view's pipe; false when the core refuses (blocked).
    virtual bool ResetPipe(int lane, int view) = 0;
    // Signalled by the lane loop once the pipe reset is done; null for a bad lane.
    virtual plat::EventObject* GetPipeResetEvent(int lane, int view) = 0;
    // A lane in validation mode marks its images with the user and a running number.
    virtual void SetLaneValidation(int lane, const std::wstring& user, int number) = 0;
    virtual void ClearLaneValidation(int lane) = 0;
    // The lane saves its validation images into the folder under the name parts.
    virtual void SetLaneValidationImages(int lane, const std::wstring& folder,
                                         const std::wstring& prefix,
                                         const std::wstring& suffix) = 0;
    virtual void ClearLaneValidationImages(int lane) = 0;
};

// The core's lanes (none before start-up and after shut-down). Set on the GUI thread.
CoreLanes* GetCoreLanes();
void SetCoreLanes(CoreLanes* lanes);
