/*
 * Gives the pipe's classes path handling, counter timing, event raising and one routine that
 * rejects an image. The path and timing helpers keep no state. The reject routine draws its
 * records from the resource server's pools and hands them to the image and the view, reporting an
 * exhausted pool by trace and event.
 */
#include "tessaro/pipe/PipeSupport.h"

#include "Base/Trace.h"
#include "platform/time/Time.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"

void RaiseEventWithText(int code, const wchar_t* text) {
    // Read once, so the pointer tested is the one called.
    EventSinkFn sink = EventSink;
    if (sink) sink(code, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr, 0, nullptr, text);
}

bool IsAbsolutePath(const std::wstring& path) {
    return (!path.empty() && path[0] == L'\\') || (path.size() > 1 && path[1] == L':');
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    if (IsAbsolutePath(name)) return name;
    return folder + L"\\" + name;
}

// "C:\a\b.ini" gives "C:\a" and "b.ini"; the separating backslash is in neither part.
void SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& fileName) {
    size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos) {
        folder.clear();
        fileName = path;
    } else {
        folder = path.substr(0, slash);
        fileName = path.substr(slash + 1);
    }
}

double CounterMs(int64_t from, int64_t to, int64_t frequency) {
    // Computed in double, so fractions survive: 25000 ticks at 10000000 per second give 2.5 ms.
    return static_cast<double>(to - from) * 1000.0 / static_cast<double>(frequency);
}

int64_t CounterNow() {
    int64_t now = 0;
    plat::QueryPerformanceCounter(now);
    return now;
}

int64_t CounterFrequency() {
    int64_t frequency = 1;
    plat::QueryPerformanceFrequency(frequency);
    // CounterMs divides by this value, so it must never be zero.
    return frequency > 0 ? frequency : 1;
}

bool AddRejectWithMark(TessaroResourceServer* pools, ImageInfo* image, ImageData* view,
                       int32_t bank, int32_t operatorIndex, int32_t operatorId,
                       const std::wstring& text, const char* who) {
    RejectInfo* reject = pools ? pools->GetRejectInfo() : nullptr;
    if (!reject) {
        TraceFormat("ERROR: %s: Out of memory! (RejectInfos). Possible loss of reject!", who);
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return false;
    }
    reject->rejectBank = bank;
    reject->startBeltPosition = -1;
    reject->endBeltPosition = -1;
    if (view) {
        reject->xStart = view->pixelOffset + view->firstColumn;
        reject->xEnd = view->pixelOffset + view->lastColumn;
        if (view->lastLine >= view->boundaryLines) {
            reject->startBeltPosition =
                    view->GetBeltPosition(uint32_t(view->boundaryLines + view->firstLine));
            reject->endBeltPosition =
                    view->GetBeltPosition(uint32_t(view->lastLine - view->boundaryLines));
        }
    }
    image->AddRejectInfo(reject);
    image->rejected = true;
    image->containerReject = true;
    if (!view) return true;

    // The pools are not null here, since the reject came from them.
    DisplayInfo* mark = pools->GetDisplayInfo();
    if (!mark) {
        TraceFormat("ERROR: %s: Out of memory! (DisplayInfos).", who);
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        // Still true: the reject is already on the image, only its mark is missing.
        return true;
    }
    mark->left = view->firstColumn;
    mark->top = view->firstLine;
    mark->bottom = view->lastLine;
    mark->right = view->lastColumn;
    mark->operatorIndex = operatorIndex;
    mark->operatorId = operatorId;
    mark->text = text;
    view->AddDisplayInfo(mark);
    return true;
}
