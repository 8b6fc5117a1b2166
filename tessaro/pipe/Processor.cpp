/*
 * Normalises the stage's folder and runs passes until one asks for no repeat.
 */
#include "tessaro/pipe/Processor.h"

Processor::Processor(const std::wstring& folder, PipeCoreIfc* core) : folder_(folder), core_(core) {
    if (!folder_.empty() && folder_.back() != L'\\') folder_ += L'\\';
}

Processor::~Processor() {
    ClearCurrentImage();
    ClearCore();
}

void Processor::Process(ImageInfo* image) {
    SetCurrentImage(image);
    do {
        // Cleared before each pass, so only a request made during it counts.
        repeat_ = false;
        DoProcess(image);
    } while (repeat_);
}
