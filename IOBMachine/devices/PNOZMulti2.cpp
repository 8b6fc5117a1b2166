#include "IOBMachine/devices/PNOZMulti2.h"

#include <cstring>

#include "Base/Trace.h"

namespace {

constexpr int kFrameBuffer = 512;
constexpr int kGroupWords = 6;
constexpr int kFullGroups = 16;  // groups above 15 carry four words

void AppendBits(std::vector<int32_t>& states, const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i)
        for (int b = 0; b < 8; ++b) states.push_back((bytes[i] >> b) & 1);
}

}  // namespace

PNOZMulti2::PNOZMulti2(int port) : PNOZMulti2(port, nullptr) {}

PNOZMulti2::PNOZMulti2(int port, std::unique_ptr<SerialComm> comm)
    : ownComm_(comm ? std::move(comm) : std::make_unique<SerialComm>(port, 19200, 8, 2, 2)),
      comm_(*ownComm_) {
    SetComPort(port);
}

PNOZMulti2::~PNOZMulti2() { Close(); }

int PNOZMulti2::SetComPort(int port) {
    if (port < 1 || port > 64) return kBadPort;
    plat::CriticalSectionLock hold(lock_);
    port_ = port;
    return kOk;
}

bool PNOZMulti2::Open() {
    plat::CriticalSectionLock hold(lock_);
    comm_.timeoutConstant = 3000;
    comm_.readTimeoutMultiplier = 100.0;
    comm_.writeTimeoutMultiplier = 100.0;
    comm_.port = port_;
    return comm_.Open() != SC_OK;
}

void PNOZMulti2::Close() {
    plat::CriticalSectionLock hold(lock_);
    comm_.Close();
}

bool PNOZMulti2::IsOpen() {
    plat::CriticalSectionLock hold(lock_);
    return comm_.openFlag != 0;
}

int PNOZMulti2::ReadResponse(uint8_t* frame, int& length) {
    int have = 0;
    while (have < 4) {
        int n = 0;
        const int status = comm_.Read(frame + have, 4 - have, &n);
        have += n;
        lastReadStatus_ = status;
        if (status != SC_OK) {
            TraceFormat("ERROR: PNOZMulti2::ReadResponse: ReadData (1) returned %d!", status);
            return kReadFailed;
        }
    }
    const int rest = frame[3] + 1;
    int n = 0;
    const int status = comm_.Read(frame + 4, rest, &n);
    lastReadStatus_ = status;
    if (status != SC_OK || n != rest) {
        TraceFormat("ERROR: PNOZMulti2::ReadResponse: ReadData (2) returned %d!", status);
        return kReadFailed;
    }
    length = 4 + rest;
    return kOk;
}

int PNOZMulti2::Exchange(uint8_t service, uint8_t index, uint8_t* payload) {
    std::memset(payload, 0, kPayloadSize);
    if (!comm_.openFlag) return kNotOpen;
    const uint8_t check = static_cast<uint8_t>(-(0x2F + service + index));
    const uint8_t request[12] = {0x05, 0x15, 0x00,    0x07,  0x2F,  0x00,
                                 0x00, 0x00, service, index, check, 0x10};
    int written = 0;
    const int wrote = comm_.Write(request, 12, &written);
    if (wrote != SC_OK || written != 12) {
        // A line that has gone is closed, so the caller reopens it rather than spinning on it.
        if (wrote == SC_COMMERROR) comm_.Close();
        return kWriteFailed;
    }

    // Zeroed, so that nothing of an earlier frame is ever taken for this one's payload.
    uint8_t frame[kFrameBuffer] = {};
    int length = 0;
    if (const int status = ReadResponse(frame, length); status != kOk) {
        if (lastReadStatus_ == SC_COMMERROR) comm_.Close();
        return status;
    }
    if (frame[0] != 0x05) return kMalformed;
    if (frame[1] == 0x02 && frame[2] == 0x00) return kRefused;
    if (frame[1] != 0x15 || frame[2] != 0x00) return kMalformed;
    const int l = frame[3];
    if (l > 0) {
        uint8_t sum = 0;
        for (int i = 0; i < l; ++i) sum = static_cast<uint8_t>(sum + frame[4 + i]);
        if (sum != 0) return kBadSum;
    }
    if (l == 5) {
        TraceFormat("ERROR: PNOZMulti2: PNOZMulti2 returned error %d", int(frame[4]));
        return kErrorReply;
    }
    // The echo lies in frame bytes 8 and 9: a shorter frame has none.
    if (4 + l < 10) return kMalformed;
    if (frame[8] != service || frame[9] != index) return kBadEcho;
    const int end = 4 + l;  // bytes from here on are not part of the frame
    for (int i = 0; i < kPayloadSize && 10 + i < end; ++i) payload[i] = frame[10 + i];
    return kOk;
}

int PNOZMulti2::ReadVersion(uint32_t& productNo, uint32_t& serialNo, std::string& name,
                            uint16_t& version) {
    plat::CriticalSectionLock hold(lock_);
    uint8_t p[kPayloadSize];
    const int status = Exchange(90, 0, p);
    if (status != kOk) return status;
    productNo = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    serialNo = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
    switch ((p[8] << 8) | p[9]) {
    case 0x0060: name = "PNOZ m B0"; break;
    case 0x0061: name = "PNOZ m B1"; break;
    case 0x005F: name = "PNOZ m B0.1"; break;
    default: name = "Unknown PNOZ device"; break;
    }
    version = static_cast<uint16_t>((p[10] << 8) | p[11]);
    return kOk;
}

int PNOZMulti2::ReadIOData(std::vector<int32_t>& states) {
    plat::CriticalSectionLock hold(lock_);
    states.clear();
    uint8_t p[kPayloadSize];
    int status = Exchange(20, 0, p);
    if (status != kOk) return status;
    AppendBits(states, p, 4);
    status = Exchange(21, 0, p);
    if (status != kOk) return status;
    AppendBits(states, p, 4);
    return kOk;
}

int PNOZMulti2::ReadAlarmStates(std::vector<int32_t>& states) {
    plat::CriticalSectionLock hold(lock_);
    states.clear();
    uint8_t p[kPayloadSize];
    const int status = Exchange(20, 0, p);
    if (status != kOk) return status;
    AppendBits(states, p + 4, 4);
    return kOk;
}

int PNOZMulti2::ReadDiagnosticWords(uint16_t* words, int lastGroup) {
    plat::CriticalSectionLock hold(lock_);
    if (!comm_.openFlag) return kNotOpen;
    words[0] = 0;
    for (int g = 0; g <= lastGroup; ++g) {
        uint8_t p[kPayloadSize];
        const int status = Exchange(70, static_cast<uint8_t>(g), p);
        if (status != kOk) return status;
        const int count = g < kFullGroups ? kGroupWords : 4;
        for (int k = 0; k < count; ++k) {
            const int id = kGroupWords * g + 1 + k;
            if (id < kWordCount) words[id] = static_cast<uint16_t>((p[2 * k] << 8) | p[2 * k + 1]);
        }
    }
    return kOk;
}
