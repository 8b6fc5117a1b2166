/*
 * Talks to RFID readers over a serial line with short telegrams closed by an XOR check byte. The
 * base class holds the shared handshake for opening, reading and writing, while the two device
 * classes supply the telegram format and their own queries. A transfer goes in two phases: the
 * command telegram must be acknowledged before any data moves. Serial status codes and the
 * reader's own error codes share one int result, with 0 as success, so callers can pass either to
 * GetErrorText.
 */
#include "IOBMachine/devices/BalluffRFID.h"

#include <cstdio>
#include <vector>

#include "Base/Trace.h"

namespace {

constexpr uint8_t kStx = 2, kAck = 6, kNak = 21;
// The largest count still fits the four-digit field of the shorter telegram format.
constexpr int kMaxCount = 8192;
constexpr int kVersionBuffer = 1024;

// XOR over the bytes; a one-byte telegram such as "S" (0x53) is therefore followed by a second
// 0x53.
uint8_t Bcc(const uint8_t* data, size_t n) {
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i) x ^= data[i];
    return x;
}

}  // namespace

BalluffReader::~BalluffReader() { comm_.Close(); }

const char* BalluffReader::GetErrorText(int status) {
    switch (status) {
    case SC_OK:
    case SC_ILLEGALPORT:
    case SC_CONNECTIONFAILED:
    case SC_INVALIDHANDLE:
    case SC_READCALLBACKFAILED:
    case SC_SETCOMMMASKFAILED:
    case SC_COMMERROR:
    case SC_USERBREAK:
    case SC_TIMEOUT:
    case SC_ALREADYCONNECTED: return SerialCommStatusText(status);
    case kBccError: return "BCC error";
    case kStatusError: return "Status error";
    case kInvalidParameter: return "Invalid parameter";
    case kNoCarrier: return "No RFID carrier";
    case kDataError: return "Error in data received";
    case kWriteFailed: return "Writing data failed";
    default: return "Invalid result code";
    }
}

// Can be called again on an open port, which is closed first so that the settings apply to a fresh
// connection. If the second probe fails too, its status is returned and the port stays open until
// Close or the next Open.
int BalluffReader::Open() {
    if (comm_.openFlag) comm_.Close();
    comm_.port = port_;
    comm_.baudRate = baudRate_;
    comm_.dataBits = dataBits_;
    comm_.parity = parity_;
    comm_.stopBits = stopBits_;
    comm_.timeoutConstant = 500;
    SetTimeouts();
    if (const int status = comm_.Open(); status != SC_OK) return status;
    if (Probe() == 0) return 0;
    // A first probe may fail because the two sides disagree on where a telegram starts, so one
    // attempt to realign comes before the final try.
    Resynchronise();
    return Probe();
}

int BalluffReader::Close() {
    if (comm_.openFlag) comm_.Close();
    return 0;
}

int BalluffReader::SendWithBcc(const std::string& bytes) {
    std::vector<uint8_t> out(bytes.begin(), bytes.end());
    out.push_back(Bcc(out.data(), out.size()));
    int written = 0;
    return comm_.Write(out.data(), static_cast<int>(out.size()), &written);
}

// Reads exactly n bytes, plus the check byte if asked for. The caller's buffer is written only
// once everything has arrived and the check has passed.
int BalluffReader::Receive(uint8_t* buffer, int n, bool withBcc) {
    std::vector<uint8_t> in(static_cast<size_t>(n + (withBcc ? 1 : 0)));
    int got = 0;
    const int status = comm_.Read(in.data(), static_cast<int>(in.size()), &got);
    if (status != SC_OK) return status;
    if (withBcc && Bcc(in.data(), static_cast<size_t>(n)) != in[static_cast<size_t>(n)])
        return kBccError;
    std::copy(in.begin(), in.begin() + n, buffer);
    return 0;
}

// Sends a lone STX and drops up to two bytes of answer. Results are ignored on purpose: the probe
// that follows decides whether it helped.
void BalluffReader::Resynchronise() {
    const uint8_t stx = kStx;
    int n = 0;
    comm_.Write(&stx, 1, &n);
    uint8_t answer[2];
    comm_.Read(answer, 2, &n);
}

int BalluffReader::ReadHead(int head, uint8_t* buffer, int count) {
    if (count < 1 || count > kMaxCount || head < 1 || head > heads_) return kInvalidParameter;
    if (const int status = SendWithBcc(Telegram('L', head, count)); status != SC_OK) return status;
    uint8_t answer[2];
    if (const int status = Receive(answer, 2, false); status != 0) return status;
    // Only the first of the two answer bytes is judged; the second is read so that it does not end
    // up in front of the data.
    if (answer[0] == kNak) return kNoCarrier;
    if (answer[0] != kAck) return kDataError;
    // The reader's data is requested by this STX, after the acknowledgement.
    const uint8_t stx = kStx;
    int n = 0;
    if (const int status = comm_.Write(&stx, 1, &n); status != SC_OK) return status;
    const int status = Receive(buffer, count, true);
    // A timeout before the acknowledgement stays SC_TIMEOUT; here the reader has already answered,
    // so it becomes a data error.
    if (status == SC_TIMEOUT) return kDataError;  // fewer bytes than asked for
    if (status != 0) return status;
    return 0;
}

int BalluffReader::WriteHead(int head, const uint8_t* data, int count) {
    if (count < 1 || count > kMaxCount || head < 1 || head > heads_) return kInvalidParameter;
    if (const int status = SendWithBcc(Telegram('P', head, count)); status != SC_OK) return status;
    uint8_t answer[2];
    if (const int status = Receive(answer, 2, false); status != 0) return status;
    if (answer[0] == kNak) return kNoCarrier;
    if (answer[0] != kAck) return kDataError;
    // The STX counts towards the check byte: data 01 02 goes out as 02 01 02 01.
    std::string block(1, static_cast<char>(kStx));
    block.append(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
    if (const int status = SendWithBcc(block); status != SC_OK) return status;
    if (const int status = Receive(answer, 2, false); status != 0) return status;
    if (answer[0] == kAck) return 0;
    // A NAK here means the data was refused, unlike the NAK to the command above, which reports no
    // carrier.
    if (answer[0] == kNak) return kWriteFailed;
    return kDataError;
}

void BalluffBisC620RFID::SetTimeouts() {
    comm_.readTimeoutMultiplier = 250.0;
    comm_.writeTimeoutMultiplier = 250.0;
}

// Command 'L' for head 1 and 64 bytes gives "L0000006411".
std::string BalluffBisC620RFID::Telegram(char command, int head, int count) const {
    char t[16];
    std::snprintf(t, sizeof t, "%c0000%04d%d1", command, count, head);
    return t;
}

int BalluffBisC620RFID::Status() {
    if (const int status = SendWithBcc("S"); status != SC_OK) return status;
    uint8_t answer[2];
    // Expects the echoed 'S', a state letter and the check byte; any receive failure becomes
    // kStatusError, while a failed send keeps its serial code.
    if (Receive(answer, 2, true) != 0 || answer[0] != 'S') return kStatusError;
    switch (answer[1]) {
    case ' ': return 5;
    case 'H': return 4;
    case 'L': return 0;
    case 'P': return 1;
    case 'R': return 2;
    case 'W': return 3;
    default: return kStatusError;
    }
}

// Same order of fields with wider numbers: 'L', head 1, 64 bytes gives "L0000000000641R".
std::string BalluffBisV610RFID::Telegram(char command, int head, int count) const {
    char t[20];
    std::snprintf(t, sizeof t, "%c000000%06d%dR", command, count, head);
    return t;
}

int BalluffBisV610RFID::Version() {
    if (const int status = SendWithBcc("V"); status != SC_OK) return status;
    char text[kVersionBuffer];
    int length = 0;
    // The length of the answer is not known beforehand, so bytes are taken singly until the line
    // falls silent.
    for (;;) {
        // Keeps the last place for the terminator, so at most 1023 characters are stored; an
        // overlong text is cut and still counts as success.
        if (length == kVersionBuffer - 1) {
            text[length] = 0;
            TraceText("ERROR: BalluffRFID: Version string too long!");
            break;
        }
        uint8_t b = 0;
        int n = 0;
        const int status = comm_.Read(&b, 1, &n);
        // Silence ends the text only after at least one byte; with none received the timeout is
        // returned as an error.
        if (status == SC_TIMEOUT && length > 0) break;
        if (status != SC_OK) return status;
        text[length++] = static_cast<char>(b);
    }
    text[length] = 0;
    TraceFormat("NOTE: RFID-Device: %s", text);
    return 0;
}
