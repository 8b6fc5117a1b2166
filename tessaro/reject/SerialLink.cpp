#include "tessaro/reject/SerialLink.h"

#include <new>

#include "Base/Trace.h"
#include "IOBMachine/peripherals/SerialComm.h"
#include "IniManager/BoundedSetting.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"

void ReadCommunicationParameters(IniFile* file, int defaultPort, SerialComm& port) {
    const wchar_t* s = L"CommunicationParameters";
    const auto read = [&](const wchar_t* key, int fallback) {
        return file ? file->ReadInt(s, key, fallback) : fallback;
    };
    // The numbers that size queues and time-outs within their registered ranges: a factor past
    // them made the time-out of a transfer overflow.
    const auto bounded = [&](const wchar_t* key, int fallback, SettingBound bound) {
        return file ? ReadIntInBound(*file, s, key, fallback, bound, "SerialLink") : fallback;
    };
    port.port = bounded(L"ComPortNumber", defaultPort, {1, 32});
    port.baudRate = read(L"BaudRate", 9600);
    port.dataBits = read(L"ByteSize", 8);
    port.parity = read(L"Parity", 0);
    port.stopBits = read(L"StopBits", 0);
    port.dtrDsrHandshake = read(L"DtrDsr", 0) != 0;
    port.rtsCtsHandshake = read(L"RtsCts", 0) != 0;
    port.xonXoff = read(L"XonXoff", 0) != 0;
    port.inputQueueSize = bounded(L"ReadBufferSize", 1024, {64, 16384});
    port.outputQueueSize = bounded(L"WriteBufferSize", 1024, {64, 16384});
    port.readTimeoutMultiplier = bounded(L"ReadTimeout", 100, {1, 1000});
    port.writeTimeoutMultiplier = bounded(L"WriteTimeout", 100, {1, 1000});
}

SerialLink::SerialLink(const std::wstring& path, SwitchLaneIfc* lane, int defaultPort,
                       const char* prefix)
    : lane_(lane), path_(path), defaultPort_(defaultPort), prefix_(prefix) {
    file_ = GetIniManager()->OpenFile(path_, this);
    port_.reset(new (std::nothrow) SerialComm());
    if (!port_) TraceFormat("%sOut of memory.", prefix_);
}

SerialLink::~SerialLink() { Stop(); }

void SerialLink::Start() {
    if (!port_) return;
    port_->SetReceiveCallback(&SerialLink::OnReceive, this);
    port_->SetSignalCallback(&SerialLink::OnSignal, this);
    port_->SetErrorCallback(&SerialLink::OnError, this);
    port_->framedMode = 1;
    ReadSettings();
    Open();
}

void SerialLink::Stop() {
    if (file_) GetIniManager()->ReleaseFile(path_, this);
    file_ = nullptr;
    Close();
}

void SerialLink::ReadSettings() {
    if (port_) ReadCommunicationParameters(file_, defaultPort_, *port_);
    ReadOwnSettings(file_);
}

void SerialLink::Open() {
    if (!port_) return;
    const int result = port_->Open();
    if (result != 0) {
        TraceFormat("%sOpenConnection returned error code %d.", prefix_, result);
        port_->Close();
        return;
    }
    std::lock_guard<std::mutex> guard(sendLock_);
    writable_ = true;
}

void SerialLink::Close() {
    BeforeClose();
    if (!port_) return;
    {
        std::lock_guard<std::mutex> guard(sendLock_);
        writable_ = false;
    }
    // Waits for the reader thread, whose replies now write nothing.
    port_->Close();
}

void SerialLink::OnIniFileChanged(IniFile* file, void*) {
    if (!file_ || file != file_) return;
    Close();
    ReadSettings();
    Open();
}

int SerialLink::Send(const void* bytes, int length) {
    std::lock_guard<std::mutex> guard(sendLock_);
    if (!writable_ || !port_) return SC_USERBREAK;
    int written = 0;
    return port_->Write(bytes, length, &written);
}

void SerialLink::OnReceive(void* user, int count) {
    auto* self = static_cast<SerialLink*>(user);
    self->OnFrame(self->port_->receiveBuffer, count);
}

void SerialLink::OnSignal(void*) {}

void SerialLink::OnError(void* user) {
    auto* self = static_cast<SerialLink*>(user);
    TraceFormat("%sConnection Closed. Error code %d.", self->prefix_,
                self->port_->lastError.load());
    // The reader ends after this call; the port itself is closed by the owner's next close
    // (a change of the module file or the link's end), which joins the reader.
    std::lock_guard<std::mutex> guard(self->sendLock_);
    self->writable_ = false;
}
