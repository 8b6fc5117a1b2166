#pragma once
// A page of the main window's tab control: made by the panel factory, given its windows in the
// tab control, bound to the view model, shown, moved, paused together with the others.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/Types.h"
#include "tools/Probix/data/DiodeLineRing.h"

class CWnd;
namespace CVNQ {
class Detector;
}

namespace ViewModel {
// What a panel needs of the view model.
class IViewModel {
public:
    virtual ~IViewModel() = default;
    virtual CVNQ::Detector* GetSelectedDetector() = 0;
    // The detector's lines pending for the reader, read under the view model's lock.
    virtual size_t TakeLines(CVNQ::Detector* detector, const void* reader, DiodeLine& line,
                             const std::function<void(const DiodeLine&)>& each) = 0;
};
}  // namespace ViewModel

class IDisplaySource {
public:
    virtual ~IDisplaySource() = default;
    virtual std::wstring GetTitle() = 0;
    virtual void Create(CWnd* parent) = 0;
    // A second call does nothing.
    virtual void Close() = 0;
    virtual void Move(const RECT& area) = 0;
    virtual void Show(bool visible) = 0;
    virtual void SetPaused(bool paused) = 0;
    virtual bool IsPaused() = 0;
    virtual void SetViewModel(ViewModel::IViewModel* model) = 0;
};

// The page of a view id 0 to 11; null for any other id and for pages not built yet.
IDisplaySource* CreateDisplaySource(int32_t viewId);
