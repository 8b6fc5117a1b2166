#include "tessaro/reject/SickSerialLink.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/InputSignalIfc.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/peripherals/SerialComm.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/text/Text.h"
#include "tessaro/reject/LaneDevices.h"
#include "tessaro/reject/SerialLink.h"

namespace {

const wchar_t* const kSickSection = L"SickBarcodeReader";

const char* InputName(int input) {
    static const char* const names[] = {"PE1", "PE2", "PE3", "PE4", "X49", "X51",
                                        "X58", "X61", "X63", "X66", "X74"};
    return input >= 0 && input <= 10 ? names[input] : "?";
}

}  // namespace

SickSerialLink::SickSerialLink(const std::wstring& path) : path_(path) {
    file_ = GetIniManager()->OpenFile(path_, this);
    ReadSettings();
    Open();
}

SickSerialLink::~SickSerialLink() {
    Close();
    if (file_) GetIniManager()->ReleaseFile(path_, this);
    file_ = nullptr;
    DisconnectInput();
}

void SickSerialLink::ReadSettings() {
    if (inputConnection_) DisconnectInput();
    const auto read = [&](const wchar_t* key, int fallback) {
        return file_ ? file_->ReadInt(kSickSection, key, fallback) : fallback;
    };
    const std::string where = plat::WideToUtf8(path_);
    // A value outside its registered choices or range: one line, and the given value used.
    const auto refuse = [&](const char* key, int value, const char* bound, int used) {
        TraceFormat("WARNING: SickSerialLink: %s %d in %s outside %s; using %d.", key, value,
                    where.c_str(), bound, used);
        return used;
    };
    bufferSize_ = read(L"BarcodeBufferSize", 0);
    if (bufferSize_ > kMaxBufferSize)
        bufferSize_ = refuse("BarcodeBufferSize", bufferSize_, "1 to 128", kMaxBufferSize);
    verbose_ = read(L"Verbose", 0) != 0;
    clearOnStop_ = read(L"ClearBarcodeBufferOnAcquisitionStop", 0) != 0;
    clearOnNormalizeEnd_ = read(L"ClearBarcodeBufferOnNormalizeEnd", 0) != 0;
    clearInput_ = read(L"ClearBarcodeBufferOnInputSignal", -1);
    if (clearInput_ != -1 && (clearInput_ < 4 || clearInput_ > 10))
        clearInput_ = refuse("ClearBarcodeBufferOnInputSignal", clearInput_, "-1 and 4 to 10", -1);
    errorOutput_ = read(L"ErrorOutputSignal", 0);
    if (errorOutput_ < 0 || errorOutput_ > 4)
        errorOutput_ = refuse("ErrorOutputSignal", errorOutput_, "0 to 4", 0);
    if (clearInput_ != -1) ConnectInput();
}

void SickSerialLink::Open() {
    port_.reset(new (std::nothrow) SerialComm());
    if (!port_) {
        TraceText("ERROR: SickSerialLink: Out of memory.");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return;
    }
    port_->SetReceiveCallback(OnReceive, this);
    port_->SetSignalCallback(OnTrigger, this);
    port_->SetErrorCallback(OnClosed, this);
    port_->framedMode = 1;
    ReadCommunicationParameters(file_, 6, *port_);
    if (bufferSize_ < 1) bufferSize_ = 1;
    {
        std::lock_guard<std::mutex> guard(fifoLock_);
        try {
            slots_.assign(size_t(bufferSize_), {});
        } catch (const std::bad_alloc&) {
            TraceText("ERROR: SickSerialLink: Out of memory!");
            RaiseEvent(EVENT_OUT_OF_MEMORY);
            slots_.clear();
        }
    }
    Clear();
    const int result = port_->Open();
    if (result != SC_OK) {
        TraceFormat("ERROR: SickSerialLink: OpenConnection returned error code %d.", result);
        if (EventSink)
            EventSink(EVENT_SICK_SERIAL_LINK_OPEN_ERROR, EVENT_FLAGS_RAISE, nullptr, nullptr,
                      nullptr, 0, nullptr, result);
        port_->Close();
    }
}

void SickSerialLink::Close() {
    if (port_) port_->Close();
    ClearEvent(EVENT_SICK_SERIAL_LINK_BUFFER_OVERFLOW);
    ClearEvent(EVENT_SICK_SERIAL_LINK_BUFFER_UNDERFLOW);
    ResetErrorOutput(this);
    {
        std::lock_guard<std::mutex> guard(fifoLock_);
        slots_.clear();
        first_ = count_ = 0;
    }
    port_.reset();
}

void SickSerialLink::OnIniFileChanged(IniFile* /*file*/, void* /*originator*/) {
    Close();
    ReadSettings();
    Open();
}

void SickSerialLink::ConnectInput() {
    Machine* machine = GetMachine();
    InputSignalIfc* inputs = machine ? machine->GetInputSignalIfc() : nullptr;
    if (!inputs) {
        TraceText("WARNING: SickSerialLink: InputSignal interface == NULL!");
        return;
    }
    inputConnection_ = inputs->ConnectInputSignal(
            clearInput_, [this](_InputTrigger edge) { OnInputSignal(int(edge)); });
    TraceFormat("NOTE: SickSerialLink: Using input %s for detetion of barcode buffer.",
                InputName(clearInput_));
}

void SickSerialLink::DisconnectInput() {
    if (!inputConnection_) return;
    Machine* machine = GetMachine();
    InputSignalIfc* inputs = machine ? machine->GetInputSignalIfc() : nullptr;
    if (!inputs) {
        TraceText("WARNING: SickSerialLink: InputSignal interface == NULL (disconnect)!");
        inputConnection_ = 0;
        return;
    }
    inputs->DisconnectInputSignal(inputConnection_);
    inputConnection_ = 0;
    TraceFormat("NOTE: SickSerialLink: Input %s for detetion of barcode buffer removed.",
                InputName(clearInput_));
}

void SickSerialLink::OnInputSignal(int edge) {
    if (edge != 0) return;
    ClearEvent(EVENT_SICK_SERIAL_LINK_BUFFER_OVERFLOW);
    ClearEvent(EVENT_SICK_SERIAL_LINK_BUFFER_UNDERFLOW);
    ResetErrorOutput(this);
    Clear();
}

void SickSerialLink::OnReceive(void* user, int count) {
    auto* self = static_cast<SickSerialLink*>(user);
    self->OnFrame(self->port_->receiveBuffer, count);
}

void SickSerialLink::OnTrigger(void*) {}

void SickSerialLink::OnClosed(void* user) {
    auto* self = static_cast<SickSerialLink*>(user);
    const int code = self->port_->lastError.load();
    TraceFormat("SickSerialLink: Connection Closed. Error code %d.", code);
    if (EventSink)
        EventSink(EVENT_SICK_SERIAL_LINK_CONNECTION_CLOSED, EVENT_FLAGS_RAISE, nullptr, nullptr,
                  nullptr, 0, nullptr, code);
}

void SickSerialLink::OnFrame(const unsigned char* frame, int length) {
    if (length < 2) return;
    // A frame longer than the port's receive buffer arrives as its tail, without its STX:
    // no barcode the scanner read. Refused before a slot is reserved.
    if (frame[0] != 0x02) {
        TraceFormat("ERROR: SickSerialLink: Barcode frame refused: %d bytes without their start "
                    "(a frame longer than the port's %d-byte buffer).",
                    length, SerialComm::kBufferSize);
        return;
    }
    int n = length - 2;
    // A NUL would end the stored text early: the product would get a barcode it never had.
    // Refused before a slot is reserved, so the frames after it keep theirs.
    if (const void* nul = std::memchr(frame + 1, 0, size_t(n))) {
        TraceFormat("ERROR: SickSerialLink: Barcode frame refused: NUL byte at offset %d of %d.",
                    static_cast<int>(static_cast<const unsigned char*>(nul) - (frame + 1)), n);
        return;
    }
    if (n > kMaxBarcode) {
        TraceFormat("ERROR: SickSerialLink: Barcode exceeds maximum length of %d bytes!",
                    kMaxBarcode);
        n = kMaxBarcode;
    }
    char text[kMaxBarcode + 1];
    std::memcpy(text, frame + 1, size_t(n));
    text[n] = 0;
    bool stored = false;
    {
        std::lock_guard<std::mutex> guard(fifoLock_);
        const int size = static_cast<int>(slots_.size());
        if (size > 0 && count_ < size) {
            std::memcpy(slots_[size_t((first_ + count_) % size)].data(), text, size_t(n) + 1);
            ++count_;
            stored = true;
        } else {
            Flow(EVENT_SICK_SERIAL_LINK_BUFFER_OVERFLOW, "SickSerialLink: Buffer overflow!");
            TraceFormat("SickSerialLink: Discarding barcode '%s'", text);
        }
    }
    if (verbose_ && stored) TraceFormat("Barcode: %s", text);
}

bool SickSerialLink::GetBarcode(char* text, size_t size) {
    std::lock_guard<std::mutex> guard(fifoLock_);
    if (count_ == 0) {
        Flow(EVENT_SICK_SERIAL_LINK_BUFFER_UNDERFLOW, "SickSerialLink: Buffer underflow!");
        return false;
    }
    const char* slot = slots_[size_t(first_)].data();
    if (size > 0) {
        const size_t n = std::min(std::strlen(slot), size - 1);
        std::memcpy(text, slot, n);
        text[n] = 0;
    }
    first_ = (first_ + 1) % static_cast<int>(slots_.size());
    --count_;
    return true;
}

void SickSerialLink::Clear() {
    std::lock_guard<std::mutex> guard(fifoLock_);
    first_ = count_ = 0;
}

void SickSerialLink::OnAcquisitionEvent(int kind) {
    if (kind == 2 && clearOnStop_) {
        Clear();
        if (verbose_) TraceText("BarcodeFifo cleared on AcquisitionStop event!");
    } else if (kind == 1 && clearOnNormalizeEnd_) {
        Clear();
        if (verbose_) TraceText("BarcodeFifo cleared on EndOfNormalize event!");
    }
}

void SickSerialLink::Flow(int event, const char* text) {
    TraceText(text);
    if (EventSink)
        EventSink(event, EVENT_FLAGS_RAISE, nullptr, nullptr, &SickSerialLink::ResetErrorOutput, 0,
                  this);
    if (errorOutput_ != 0) {
        std::lock_guard<std::mutex> guard(outputLock_);
        if (!outputSet_) {
            SwitchErrorOutput(true);
            outputSet_ = true;
        }
    }
}

void SickSerialLink::SwitchErrorOutput(bool on) {
    Machine* machine = GetMachine();
    IOBTavo* board = machine ? machine->GetIOBTavo() : nullptr;
    if (board) board->SetReservedOut(errorOutput_, on);
}

void SickSerialLink::ResetErrorOutput(void* link) {
    auto* self = static_cast<SickSerialLink*>(link);
    std::lock_guard<std::mutex> guard(self->outputLock_);
    if (!self->outputSet_) return;
    self->SwitchErrorOutput(false);
    self->outputSet_ = false;
}

BarcodeReader* CreateSickSerialLink(const std::wstring& path) { return new SickSerialLink(path); }
