#pragma once
// The serial port of the fuzzing targets: the peer's bytes come from the input and have all
// arrived, in pieces of a given size, and are handed over as the reader thread hands them
// (whole frames in framed mode, else the count waiting); a signal runs its handler after the
// receive handler, as on the reader thread. What is written is kept. A read that would end
// outside the receive buffer, or a frame that is not one, aborts.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "IOBMachine/peripherals/SerialComm.h"

namespace fuzzsupport {

// Points every COM port (1 to 32, the registered range) at a path in `folder` that does not
// exist, so that a link that opens its own port opens no device of the machine.
inline void MapNoDevices(const std::string& folder) {
    const std::string map = folder + "/serialports";
    FILE* f = std::fopen(map.c_str(), "w");
    if (!f) std::abort();
    for (int n = 1; n <= 32; ++n) std::fprintf(f, "COM%d=%s/no-device-%d\n", n, folder.c_str(), n);
    std::fclose(f);
    setenv(plat::kSerialPortMapVariable, map.c_str(), 1);
}

class FuzzSerialComm : public SerialComm {
public:
    int Open() override { return SC_OK; }
    int Close() override { return SC_OK; }
    int Read(void* buffer, int length, int* read) override {
        const auto* into = static_cast<const unsigned char*>(buffer);
        if (length < 0 || (into >= receiveBuffer && into < receiveBuffer + kBufferSize &&
                           length > receiveBuffer + kBufferSize - into))
            std::abort();
        const size_t n = length < 0 ? 0 : std::min(size_t(length), left_);
        std::memcpy(buffer, in_, n);
        in_ += n;
        left_ -= n;
        if (read) *read = int(n);
        return n == size_t(length) ? SC_OK : SC_TIMEOUT;
    }
    int Write(const void* data, int length, int* written) override {
        if (length < 0) std::abort();
        written_.emplace_back(static_cast<const char*>(data), size_t(length));
        if (written) *written = length;
        return SC_OK;
    }
    int SetReceiveCallback(ReceiveCallback function, void* user) override {
        onReceive_ = function;
        receiveUser_ = user;
        return SerialComm::SetReceiveCallback(function, user);
    }
    int SetSignalCallback(NotifyCallback function, void* user) override {
        onSignal_ = function;
        signalUser_ = user;
        return SC_OK;
    }
    int Signal() override {
        if (pending_) return SC_SIGNALPENDING;
        pending_ = true;
        return SC_OK;
    }

    // Hands over the bytes as they arrive, `piece` (at least 1) at a time, each frame
    // checked as framed reception must make it.
    void Deliver(const uint8_t* data, size_t size, size_t piece) {
        in_ = data;
        left_ = size;
        written_.clear();
        pending_ = false;
        while (left_ > 0) {
            const size_t before = left_;
            const int count = int(std::min(left_, piece));
            if (framedMode)
                ReceiveFrames(count);
            else if (onReceive_)
                onReceive_(receiveUser_, count);
            if (pending_) {
                pending_ = false;
                if (onSignal_) onSignal_(signalUser_);
            }
            if (left_ >= before) std::abort();  // the reader would wait for ever
        }
    }
    const std::vector<std::string>& Written() const { return written_; }

    // Framed mode: the frames go to the handler, as the link's receive handler takes them.
    void Frame(std::function<void(const unsigned char*, int)> handler) {
        framedMode = 1;
        frameHandler_ = std::move(handler);
        SetReceiveCallback(&FuzzSerialComm::OnFrame, this);
    }

private:
    // A frame ends with the end character within the buffer.
    static void OnFrame(void* user, int length) {
        auto* self = static_cast<FuzzSerialComm*>(user);
        if (length < 1 || length > kBufferSize || self->frameLength != length ||
            self->receiveBuffer[length - 1] != self->endChar)
            std::abort();
        if (self->frameHandler_) self->frameHandler_(self->receiveBuffer, length);
    }

    const uint8_t* in_ = nullptr;
    size_t left_ = 0;
    bool pending_ = false;
    std::vector<std::string> written_;
    std::function<void(const unsigned char*, int)> frameHandler_;
    ReceiveCallback onReceive_ = nullptr;
    void* receiveUser_ = nullptr;
    NotifyCallback onSignal_ = nullptr;
    void* signalUser_ = nullptr;
};

}  // namespace fuzzsupport
