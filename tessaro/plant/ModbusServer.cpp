#include "tessaro/plant/ModbusServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Base/Trace.h"
#include "platform/net/Io.h"
#include "platform/text/Text.h"

namespace {

constexpr uint8_t kIllegalFunction = 1;
constexpr uint8_t kIllegalAddress = 2;
constexpr uint8_t kIllegalValue = 3;
constexpr uint8_t kSwitchPending = 33;
constexpr int kSwitchEventFlags = 50;

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void PutWord(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// The request's first 6 bytes back: the reply of every successful write.
void Echo6(const uint8_t* request, uint8_t* reply, int32_t& replyLength) {
    std::memcpy(reply, request, 6);
    replyLength = 6;
}

// n registers of UTF-16 code units, low byte first: at most n - 1 of the text, then zeros.
void PutText(uint8_t* out, const std::wstring& text, int n) {
    const std::u16string units = plat::WideToUtf16(text);
    std::memset(out, 0, static_cast<size_t>(n) * 2);
    const size_t count = std::min(units.size(), static_cast<size_t>(std::max(n - 1, 0)));
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = static_cast<uint8_t>(units[i]);
        out[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
}

// 0 while all bytes arrived, else the connection's end: 1 closed, 2 an error, 3 nothing came
// for idleMs (0: no limit).
int ReceiveAll(int fd, uint8_t* data, size_t size, int& error, int idleMs) {
    size_t done = 0;
    while (done < size) {
        if (idleMs > 0) {
            plat::net::WaitItem wait = {fd, plat::net::kReadable, 0};
            const int ready = plat::net::WaitReady(&wait, 1, idleMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return 3;
        }
        const ssize_t got = plat::net::Receive(fd, data + done, size - done);
        if (got == 0) return 1;
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return 2;
        }
        done += static_cast<size_t>(got);
    }
    return 0;
}

bool SendAll(int fd, const uint8_t* data, size_t size, int& error) {
    size_t done = 0;
    while (done < size) {
        const ssize_t sent = plat::net::Send(fd, data + done, size - done, plat::net::kNoSignal);
        if (sent < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        done += static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

void WriteModbusException(const uint8_t* request, uint8_t* reply, int32_t& replyLength,
                          uint8_t code) {
    reply[0] = request[0];
    reply[1] = static_cast<uint8_t>(request[1] + 128);
    reply[2] = code;
    replyLength = 3;
}

int ModbusConnection::Dispatch(int32_t cursor, const uint8_t* request, uint8_t requestLength,
                               uint8_t* reply, int32_t& replyLength) {
    plat::CriticalSectionLock guard(dispatchLock_);
    const uint8_t function = request[1];
    // The handlers read their fixed fields unchecked: a shorter PDU changes nothing.
    size_t needed = 0;
    switch (function) {
    case 1:
    case 3:
    case 5:
    case 6: needed = 6; break;
    case 16: needed = requestLength >= 7 ? 7u + request[6] : 7u; break;
    default: break;
    }
    if (requestLength < needed) {
        WriteModbusException(request, reply, replyLength, kIllegalValue);
        return 0;
    }
    switch (function) {
    case 1: handler_->ReadCoils(cursor, request, reply, replyLength); break;
    case 3: handler_->ReadHoldingRegisters(cursor, request, reply, replyLength); break;
    case 5: handler_->WriteSingleCoil(cursor, request, reply, replyLength); break;
    case 6: handler_->WriteSingleRegister(cursor, request, reply, replyLength); break;
    case 8: handler_->Diagnostics(cursor, request, requestLength, reply, replyLength); break;
    case 16: handler_->WriteMultipleRegisters(cursor, request, reply, replyLength); break;
    default: WriteModbusException(request, reply, replyLength, kIllegalFunction); break;
    }
    return 0;
}

TcpModbusConnection::TcpModbusConnection(IModbusServer* handler, const std::string& address,
                                         uint16_t port, int idleMs)
    : ModbusConnection(handler), idleMs_(idleMs) {
    if (!listener_.Create()) {
        TraceText("Modbus: Couldn't create socket");
        return;
    }
    if (!listener_.Bind(address, port)) {
        TraceFormat("Modbus: Couldn't bind %s port %u (%s)", address.c_str(), unsigned{port},
                    std::strerror(errno));
        return;
    }
    if (!listener_.Listen(1)) {
        TraceFormat("Modbus: Couldn't listen on port %u (%s)", unsigned{port},
                    std::strerror(errno));
        return;
    }
    port_ = listener_.LocalPort();
    handler_->ResetCursor(0);
    handler_->ResetCursor(1);
    listenThread_ = std::thread([this] { ListenThread(); });
}

TcpModbusConnection::~TcpModbusConnection() {
    listener_.Interrupt();
    if (listenThread_.joinable()) listenThread_.join();
    listener_.Close();
}

void TcpModbusConnection::ResetCursor(int32_t cursor) { handler_->ResetCursor(cursor); }

void TcpModbusConnection::ListenThread() {
    for (;;) {
        plat::net::Socket client = listener_.Accept();
        if (!client.Valid()) break;
        int slot = -1;
        for (int i = 0; i < 2 && slot < 0; ++i)
            if (!slots_[static_cast<size_t>(i)].inUse.load()) slot = i;
        if (slot < 0) continue;  // a third client is closed at once
        Slot& s = slots_[static_cast<size_t>(slot)];
        if (s.thread.joinable()) s.thread.join();  // the slot's last client has ended
        {
            std::lock_guard<std::mutex> guard(slotLock_);
            s.fd = client.Handle();
        }
        s.inUse = true;
        s.thread = std::thread([this, slot, socket = std::move(client)]() mutable {
            ReceiveThread(slot, std::move(socket));
        });
    }
    {
        std::lock_guard<std::mutex> guard(slotLock_);
        for (Slot& s : slots_)
            if (s.fd >= 0) plat::net::ShutdownBoth(s.fd);  // wakes the receive
    }
    for (Slot& s : slots_)
        if (s.thread.joinable()) s.thread.join();
}

ModbusConnection::FrameEnd ModbusConnection::ServeFrames(const Receiver& receive,
                                                          const Sender& send) {
    uint8_t header[6 + 256];
    uint8_t request[256];
    for (;;) {
        int end = receive(header, 6);
        if (end == 0 && header[4] != 0) return FrameEnd::kTooLong;
        // A frame without a function code has nothing to answer.
        if (end == 0 && header[5] < 2) return FrameEnd::kTooShort;
        if (end == 0) end = receive(request, header[5]);
        if (end != 0) return end == 1 ? FrameEnd::kClosed : end == 3 ? FrameEnd::kIdle : FrameEnd::kError;
        header[2] = 0;
        header[3] = 0;
        int32_t replyLength = 0;
        Dispatch(0, request, header[5], header + 6, replyLength);
        header[5] = static_cast<uint8_t>(replyLength);
        if (!send(header, 6 + static_cast<size_t>(replyLength))) return FrameEnd::kError;
    }
}

void TcpModbusConnection::ReceiveThread(int slot, plat::net::Socket socket) {
    if (handler_->IsVerbose()) TraceText("TcpModbusConnection: ReceiveThread starting...");
    const int fd = socket.Handle();
    int error = 0;
    const FrameEnd end = ServeFrames(
            [&](uint8_t* data, size_t size) { return ReceiveAll(fd, data, size, error, idleMs_); },
            [&](const uint8_t* data, size_t size) { return SendAll(fd, data, size, error); });
    const bool tooShort = end == FrameEnd::kTooShort;
    const ConnectionException reason = end == FrameEnd::kTooLong ? kFrameTooLong
                                       : end == FrameEnd::kIdle  ? kIdle
                                       : end == FrameEnd::kError ? kSocketError
                                                                 : kClosedByClient;
    if (tooShort)
        TraceText("TcpModbusConnection: Frame without a function code, connection closed");
    else if (reason == kSocketError)
        TraceFormat("TcpModbusConnection: CESocketError (%u): %s", static_cast<unsigned>(error),
                    std::strerror(error));
    else if (reason == kClosedByClient)
        TraceText("TcpModbusConnection: Connection closed by client");
    else if (reason == kIdle)
        TraceFormat("NOTE: TcpModbusConnection: No request for %d ms, connection closed to free "
                    "its slot",
                    idleMs_);
    {
        std::lock_guard<std::mutex> guard(slotLock_);
        slots_[static_cast<size_t>(slot)].fd = -1;
        socket.Close();
    }
    slots_[static_cast<size_t>(slot)].inUse = false;
}

// --- the server's data ----------------------------------------------------------------------

SimModbusServer::~SimModbusServer() { connection_.reset(); }

void SimModbusServer::Init(ModbusDataProvider* provider, const std::string& address,
                           uint16_t port, int idleMs) {
    provider_ = provider;
    coilReaders_ = {&ModbusDataProvider::IsXRayOn, &ModbusDataProvider::IsSystemProcessing,
                    &ModbusDataProvider::IsConveyorRunning, &ModbusDataProvider::IsNormalizing};
    cursors_ = {};
    switchPending_ = 0;
    connection_ = std::make_unique<TcpModbusConnection>(this, address, port, idleMs);
}

bool SimModbusServer::IsVerbose() { return provider_ && provider_->IsVerbose(); }

void SimModbusServer::ResetCursor(int32_t cursor) {
    ModbusCursor& c = cursors_[static_cast<size_t>(cursor & 1)];
    c.Lane = 0;
    c.Setup = 0;
    c.Product = 0;
    c.CurrentSetup = static_cast<int16_t>(provider_->GetCurrentSetup(0));
}

void SimModbusServer::ReadCoils(int32_t, const uint8_t* request, uint8_t* reply,
                                int32_t& replyLength) {
    const unsigned start = Word(request + 2);
    const unsigned quantity = (Word(request + 4) + 7u) / 8u * 8u;
    uint8_t code = 0;
    if (start > 15)
        code = kIllegalAddress;
    else if (quantity > 16)
        code = kIllegalValue;
    if (code) {
        TraceFormat("SimModbusServer: ModbusRequestException: %d\n", int{code});
        WriteModbusException(request, reply, replyLength, code);
        return;
    }
    const int byteCount = quantity == 8 ? 1 : 2;
    reply[0] = request[0];
    reply[1] = request[1];
    reply[2] = static_cast<uint8_t>(byteCount);
    reply[3] = 0;
    reply[4] = 0;
    for (unsigned i = 0; i < quantity; ++i) {
        const unsigned address = start + i;
        bool bit = false;
        if (address < 4)
            bit = (provider_->*coilReaders_[address])();
        else if (address == 9)
            bit = switchPending_.load() != 0;
        if (bit) reply[3 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    replyLength = 3 + byteCount;
}

void SimModbusServer::ReadHoldingRegisters(int32_t cursor, const uint8_t* request, uint8_t* reply,
                                           int32_t& replyLength) {
    ModbusCursor& c = cursors_[static_cast<size_t>(cursor & 1)];
    const unsigned start = Word(request + 2);
    const unsigned quantity = Word(request + 4);
    uint8_t* data = reply + 3;
    int n = 0;
    // Registers first..first+cap-1 of a block whose values come from value(address).
    // Quantities are capped at the block's size; registers past its end read 0.
    auto block = [&](unsigned cap, auto value) {
        n = static_cast<int>(std::min(quantity, cap));
        for (int i = 0; i < n; ++i) PutWord(data + 2 * i, value(start + static_cast<unsigned>(i)));
    };
    auto refreshCurrentSetup = [&](bool resetProduct) {
        const auto current = static_cast<int16_t>(provider_->GetCurrentSetup(c.Lane));
        if (current != c.CurrentSetup) {
            c.CurrentSetup = current;
            if (resetProduct) c.CurrentProduct = 0;
        }
    };
    auto text = [&](const std::wstring& value) {
        n = static_cast<int>(std::min(quantity, 64u));
        PutText(data, value, n);
    };
    if (start >= 15 && start <= 18) {
        block(4, [&](unsigned address) -> uint16_t {
            switch (address) {
            case 15: return static_cast<uint16_t>(provider_->GetLaneCount());
            case 16: return static_cast<uint16_t>(provider_->GetSetupCount(c.Lane));
            case 17: return static_cast<uint16_t>(provider_->GetProductCount(c.Lane, c.Setup));
            case 18:
                return static_cast<uint16_t>(
                        provider_->GetProductCount(c.Lane, provider_->GetCurrentSetup(c.Lane)));
            default: return 0;
            }
        });
    } else if (start >= 255 && start <= 257) {
        block(3, [&](unsigned address) -> uint16_t {
            return static_cast<uint16_t>(address == 255   ? c.Lane
                                         : address == 256 ? c.Setup
                                         : address == 257 ? c.Product
                                                          : 0);
        });
    } else if (start == 511 || start == 512) {
        refreshCurrentSetup(true);
        block(2, [&](unsigned address) -> uint16_t {
            return static_cast<uint16_t>(address == 511   ? c.CurrentSetup
                                         : address == 512 ? c.CurrentProduct
                                                          : 0);
        });
    } else if (start == 513) {
        n = 1;
        PutWord(data, static_cast<uint16_t>(c.LastSetupCode));
    } else if (start == 514) {
        n = static_cast<int>(std::min(quantity, 16u));
        PutText(data, c.SetupString, n);
    } else if (start == 543 || start == 545) {
        if (quantity != 2 && quantity != 4) {
            WriteModbusException(request, reply, replyLength, kIllegalAddress);
            return;
        }
        const auto objects =
                static_cast<uint32_t>(provider_->GetObjectCount(c.Lane, c.CurrentProduct));
        const auto rejects =
                static_cast<uint32_t>(provider_->GetRejectCount(c.Lane, c.CurrentProduct));
        uint32_t values[2] = {start == 543 ? objects : rejects, start == 543 ? rejects : 0};
        n = static_cast<int>(quantity);
        for (int i = 0; i < n / 2; ++i) {
            PutWord(data + 4 * i, static_cast<uint16_t>(values[i] >> 16));
            PutWord(data + 4 * i + 2, static_cast<uint16_t>(values[i]));
        }
    } else if (start == 767 || start == 831 || start == 895 || start == 959 || start == 1023) {
        refreshCurrentSetup(false);
        switch (start) {
        case 767: text(provider_->GetLaneName(c.Lane)); break;
        case 831: text(provider_->GetSetupName(c.Lane, c.CurrentSetup)); break;
        case 895: text(provider_->GetProductName(c.Lane, c.CurrentSetup, c.CurrentProduct)); break;
        case 959: text(provider_->GetSetupName(c.Lane, c.Setup)); break;
        default: text(provider_->GetProductName(c.Lane, c.Setup, c.Product)); break;
        }
    } else {
        WriteModbusException(request, reply, replyLength, kIllegalAddress);
        return;
    }
    reply[0] = request[0];
    reply[1] = request[1];
    reply[2] = static_cast<uint8_t>(2 * n);
    replyLength = 3 + 2 * n;
}

void SimModbusServer::WriteSingleCoil(int32_t cursor, const uint8_t* request, uint8_t* reply,
                                      int32_t& replyLength) {
    const ModbusCursor& c = cursors_[static_cast<size_t>(cursor & 1)];
    if (Word(request + 2) != 9)
        return WriteModbusException(request, reply, replyLength, kIllegalAddress);
    if (request[4] != 0xFF) return WriteModbusException(request, reply, replyLength, kIllegalValue);
    uint16_t idle = 0;
    if (!switchPending_.compare_exchange_strong(idle, 1))
        return WriteModbusException(request, reply, replyLength, kSwitchPending);
    provider_->RequestRemoteSwitch(c.Lane, c.Setup);
    Echo6(request, reply, replyLength);
}

void SimModbusServer::WriteSingleRegister(int32_t cursor, const uint8_t* request, uint8_t* reply,
                                          int32_t& replyLength) {
    ModbusCursor& c = cursors_[static_cast<size_t>(cursor & 1)];
    const uint16_t value = Word(request + 4);
    const int v = value;
    switch (Word(request + 2)) {
    case 255:
        if (v >= provider_->GetLaneCount()) break;
        c.Lane = static_cast<int16_t>(v);
        c.CurrentSetup = static_cast<int16_t>(provider_->GetCurrentSetup(v));
        c.Setup = c.Product = c.CurrentProduct = 0;
        return Echo6(request, reply, replyLength);
    case 256:
        if (v >= provider_->GetSetupCount(c.Lane)) break;
        c.Setup = static_cast<int16_t>(v);
        c.Product = 0;
        return Echo6(request, reply, replyLength);
    case 257:
        if (v >= provider_->GetProductCount(c.Lane, c.Setup)) break;
        c.Product = static_cast<int16_t>(v);
        return Echo6(request, reply, replyLength);
    case 512: {
        const int32_t current = provider_->GetCurrentSetup(c.Lane);
        if (v >= provider_->GetProductCount(c.Lane, current)) break;
        c.CurrentSetup = static_cast<int16_t>(current);
        c.CurrentProduct = static_cast<int16_t>(v);
        return Echo6(request, reply, replyLength);
    }
    case 513: {
        int32_t lane = 0;
        int32_t setup = 0;
        if (!provider_->FindSetupByCode(v, lane, setup)) break;
        c.SetupString.clear();
        c.LastSetupCode = static_cast<int16_t>(value);
        c.Lane = static_cast<int16_t>(lane);
        c.CurrentSetup = static_cast<int16_t>(provider_->GetCurrentSetup(lane));
        c.Setup = static_cast<int16_t>(setup);
        c.Product = c.CurrentProduct = 0;
        return Echo6(request, reply, replyLength);
    }
    default: return WriteModbusException(request, reply, replyLength, kIllegalAddress);
    }
    WriteModbusException(request, reply, replyLength, kIllegalValue);
}

void SimModbusServer::WriteMultipleRegisters(int32_t cursor, const uint8_t* request, uint8_t* reply,
                                             int32_t& replyLength) {
    ModbusCursor& c = cursors_[static_cast<size_t>(cursor & 1)];
    const unsigned quantity = Word(request + 4);
    if (request[6] != 2 * quantity || quantity > 16 || quantity == 0)
        return WriteModbusException(request, reply, replyLength, kIllegalValue);
    if (Word(request + 2) != 514)
        return WriteModbusException(request, reply, replyLength, kIllegalAddress);
    std::u16string units;
    for (unsigned i = 0; i + 1 < quantity; ++i) {
        const auto unit = static_cast<char16_t>(request[7 + 2 * i] | request[8 + 2 * i] << 8);
        if (unit == 0) break;
        units.push_back(unit);
    }
    const std::wstring text = plat::Utf16ToWide(units);
    int32_t lane = 0;
    int32_t setup = 0;
    if (!provider_->FindSetupByString(text, lane, setup))
        return WriteModbusException(request, reply, replyLength, kIllegalValue);
    c.SetupString = text;
    c.LastSetupCode = 0;
    c.Lane = static_cast<int16_t>(lane);
    c.CurrentSetup = static_cast<int16_t>(provider_->GetCurrentSetup(lane));
    c.Setup = static_cast<int16_t>(setup);
    c.Product = c.CurrentProduct = 0;
    Echo6(request, reply, replyLength);
}

void SimModbusServer::Diagnostics(int32_t, const uint8_t* request, uint8_t requestLength,
                                  uint8_t* reply, int32_t& replyLength) {
    if (requestLength != 6)
        return WriteModbusException(request, reply, replyLength, kIllegalAddress);
    Echo6(request, reply, replyLength);
}

// --- the provider ---------------------------------------------------------------------------

ModbusDataProvider::ModbusDataProvider(PlantCore& core, const ModbusSettings& settings)
    : core_(core), verbose_(settings.verbose) {
    server_.Init(this, settings.address, settings.port, settings.idleMs);
}

ModbusDataProvider::~ModbusDataProvider() {
    server_.Shutdown();
    // The operator's buttons must not call back into a provider that is gone.
    ClearEvent(EVENT_REMOTE_PRODUCT_SWITCH);
    ClearEvent(EVENT_CANCEL_REMOTE_PRODUCT_SWITCH);
}

int16_t ModbusDataProvider::GetLaneCount() { return static_cast<int16_t>(core_.GetLaneCount()); }

int32_t ModbusDataProvider::GetSetupCount(int lane) {
    plant::LaneView view;
    return View(lane, view) ? static_cast<int32_t>(view.setups.size()) : -1;
}

int32_t ModbusDataProvider::GetProductCount(int lane, int setup) {
    plant::LaneView view;
    if (!View(lane, view) || setup < 0 || static_cast<size_t>(setup) >= view.setups.size())
        return -1;
    return static_cast<int32_t>(view.setups[static_cast<size_t>(setup)].products.size());
}

int32_t ModbusDataProvider::GetCurrentSetup(int lane) {
    plant::LaneView view;
    return View(lane, view) ? view.currentSetup : -1;
}

std::wstring ModbusDataProvider::GetLaneName(int lane) {
    plant::LaneView view;
    return View(lane, view) ? view.name : std::wstring();
}

std::wstring ModbusDataProvider::GetSetupName(int lane, int setup) {
    plant::LaneView view;
    if (!View(lane, view) || setup < 0 || static_cast<size_t>(setup) >= view.setups.size())
        return {};
    return view.setups[static_cast<size_t>(setup)].name;
}

std::wstring ModbusDataProvider::GetProductName(int lane, int setup, int product) {
    plant::LaneView view;
    if (!View(lane, view) || setup < 0 || static_cast<size_t>(setup) >= view.setups.size())
        return {};
    const auto& products = view.setups[static_cast<size_t>(setup)].products;
    if (product < 0 || static_cast<size_t>(product) >= products.size()) return {};
    return products[static_cast<size_t>(product)].name;
}

bool ModbusDataProvider::FindSetupByCode(int32_t code, int32_t& lane, int32_t& setup) {
    const int lanes = core_.GetLaneCount();
    for (int l = 0; l < lanes; ++l) {
        plant::LaneView view;
        if (!View(l, view)) continue;
        for (size_t s = 0; s < view.setups.size(); ++s)
            if (view.setups[s].modbusCode == code) {
                lane = l;
                setup = static_cast<int32_t>(s);
                return true;
            }
    }
    return false;
}

bool ModbusDataProvider::FindSetupByString(const std::wstring& text, int32_t& lane,
                                           int32_t& setup) {
    const int lanes = core_.GetLaneCount();
    for (int l = 0; l < lanes; ++l) {
        plant::LaneView view;
        if (!View(l, view)) continue;
        for (size_t s = 0; s < view.setups.size(); ++s)
            if (view.setups[s].modbusString == text) {
                lane = l;
                setup = static_cast<int32_t>(s);
                return true;
            }
    }
    return false;
}

int32_t ModbusDataProvider::GetObjectCount(int lane, int product) {
    int32_t objects = 0;
    int32_t rejects = 0;
    if (product < 0 || !core_.GetPipeCounts(lane, static_cast<unsigned>(product), objects, rejects))
        return -1;
    return objects;
}

int32_t ModbusDataProvider::GetRejectCount(int lane, int product) {
    int32_t objects = 0;
    int32_t rejects = 0;
    if (product < 0 || !core_.GetPipeCounts(lane, static_cast<unsigned>(product), objects, rejects))
        return -1;
    return rejects;
}

bool ModbusDataProvider::IsXRayOn() { return core_.ReadMachineSignal(plant::kXRayOn); }
bool ModbusDataProvider::IsSystemProcessing() {
    return core_.ReadMachineSignal(plant::kSystemProcessing);
}
bool ModbusDataProvider::IsConveyorRunning() {
    return core_.ReadMachineSignal(plant::kConveyorRunning);
}
bool ModbusDataProvider::IsNormalizing() { return core_.ReadMachineSignal(plant::kNormalizing); }

void ModbusDataProvider::RequestRemoteSwitch(int32_t lane, int32_t setup) {
    pendingLane_ = lane;
    pendingSetup_ = setup;
    RaiseSwitchEvent();
}

void ModbusDataProvider::RaiseSwitchEvent() {
    if (EventSinkFn sink = EventSink)
        sink(EVENT_REMOTE_PRODUCT_SWITCH, kSwitchEventFlags, &ModbusDataProvider::OnSwitchConfirmed,
             nullptr, &ModbusDataProvider::AskCancelSwitch, 0, this);
}

void ModbusDataProvider::OnSwitchConfirmed(void* context) {
    static_cast<ModbusDataProvider*>(context)->ExecuteRemoteSwitch();
}

void ModbusDataProvider::ExecuteRemoteSwitch() {
    if (core_.SwitchLaneSetup(pendingLane_.load(), pendingSetup_.load()))
        TraceText("Remote Setup Switch OK");
    else
        TraceText("Remote Setup Switch FAILED");
    ClearSwitchPending();
}

void ModbusDataProvider::AskCancelSwitch(void* context) {
    if (EventSinkFn sink = EventSink)
        sink(EVENT_CANCEL_REMOTE_PRODUCT_SWITCH, kSwitchEventFlags,
             &ModbusDataProvider::OnSwitchCancelled, nullptr, &ModbusDataProvider::AskConfirmSwitch,
             0, context);
}

void ModbusDataProvider::OnSwitchCancelled(void* context) {
    TraceText("Remote Setup Switch cancelled!");
    static_cast<ModbusDataProvider*>(context)->ClearSwitchPending();
}

void ModbusDataProvider::AskConfirmSwitch(void* context) {
    static_cast<ModbusDataProvider*>(context)->RaiseSwitchEvent();
}
