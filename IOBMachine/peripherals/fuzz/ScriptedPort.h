#pragma once
// A COM port for the serial readers' fuzzing targets: what the peer sends is the fuzzer's
// bytes. As answers, the bytes are a row of answers (a 16-bit big-endian length, then that
// many bytes), the next of which arrives whenever the master writes, after whatever is still
// unread; else all of them are there from the start. A read that asks for more than has
// arrived gets what is there and the time-out, as SerialComm reports a read that ran out of
// time. Writes are taken whole. Nothing waits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "IOBMachine/peripherals/SerialComm.h"

namespace fuzzport {

class ScriptedPort : public SerialComm {
public:
    enum Mode { kStream, kAnswers };
    ScriptedPort(const uint8_t* data, size_t size, Mode mode) : data_(data), size_(size) {
        if (mode == kStream) Arrive(size);
        answers_ = mode == kAnswers;
    }
    // SerialComm's destructor would close its own (never opened) port.
    ~ScriptedPort() override { openFlag = 0; }

    int Open() override {
        openFlag = 1;
        return SC_OK;
    }
    int Close() override {
        openFlag = 0;
        return SC_OK;
    }
    int Write(const void*, int length, int* written) override {
        if (written) *written = length;
        if (answers_ && at_ + 2 <= size_) {
            const size_t n = size_t(data_[at_]) << 8 | data_[at_ + 1];
            at_ += 2;
            Arrive(n);
        }
        return SC_OK;
    }
    int Read(void* buffer, int length, int* read) override {
        const size_t want = length > 0 ? static_cast<size_t>(length) : 0;
        const size_t n = want < arrived_.size() - readAt_ ? want : arrived_.size() - readAt_;
        if (n) std::memcpy(buffer, arrived_.data() + readAt_, n);
        readAt_ += n;
        if (read) *read = static_cast<int>(n);
        return n == want ? SC_OK : SC_TIMEOUT;
    }

    // Every byte of the input has arrived and been read.
    bool Exhausted() const { return (!answers_ || at_ + 2 > size_) && readAt_ == arrived_.size(); }

private:
    void Arrive(size_t n) {
        if (n > size_ - at_) n = size_ - at_;
        arrived_.insert(arrived_.end(), data_ + at_, data_ + at_ + n);
        at_ += n;
    }

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    bool answers_ = false;
    std::vector<uint8_t> arrived_;
    size_t readAt_ = 0;
};

}  // namespace fuzzport
