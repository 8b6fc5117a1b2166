/*
 * Calls the lane's loop on a pool thread and keeps the loop's exceptions from reaching the pool.
 */
#include "tessaro/pipe/LaneThreadRequest.h"

#include <string>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/pipe/PipeSupport.h"

void LaneThreadRequest::Run(uint32_t) {
    try {
        loop_(lane_);
    } catch (...) {
        std::wstring name;
        // Asking for the name may throw as well; the report then goes out with an empty name.
        try {
            name = lane_->GetLaneName();
        } catch (...) {}
        TraceFormat("ERROR: Exception in thread %S!", name.c_str());
        RaiseEventWithText(EVENT_IMAGE_PROCESSING_REPORTED_LANE_PROBLEM, name.c_str());
    }
}
