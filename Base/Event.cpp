/*
 * Wraps an owned platform event object: a derived class creates the handle, while the base waits
 * on it, resets it and deletes it, and copes with a null one.
 */
#include "Base/Event.h"

#include <new>

#include "platform/text/Text.h"

Event::~Event() { delete handle_; }

uint32_t Event::Wait(uint32_t timeoutMs) {
    return handle_ ? handle_->Wait(timeoutMs) : plat::WAIT_FAILED_RESULT;
}

void Event::Reset() {
    if (handle_) handle_->Reset();
}

bool Event::IsSet() const { return handle_ && handle_->IsSet(); }

ManualEvent::ManualEvent(const wchar_t* name) : name_(name ? name : L"") {
    handle_ = new (std::nothrow) plat::EventObject(true, false);
    if (!handle_) throw EventException(plat::WideToUtf8(name_));
}

// Needs no null check, because the constructor throws rather than leave handle_ null.
void ManualEvent::Set() { handle_->Set(); }
