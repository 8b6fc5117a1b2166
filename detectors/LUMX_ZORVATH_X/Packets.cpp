/*
 * Builds request packets, exchanges them with the detector over a TCP socket, and keeps the shared
 * error text and the optional dump. A register read, a register write or a command takes the
 * transaction lock, builds its packet and hands it to Transact, which empties the socket, sends,
 * and gathers one completion whose type and tag must fit the request. A failed exchange becomes a
 * return code plus a line of error text. The text lock is taken inside the transaction lock, so
 * code that holds it must not start an exchange.
 */
#include "detectors/LUMX_ZORVATH_X/Packets.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "detectors/LUMX_ZORVATH_X/LUMX_ZORVATH_X.h"
#include "platform/net/Echo.h"
#include "platform/net/Io.h"
#include "platform/net/Ipv4.h"

namespace zorvath {

// Packet words go out straight from memory and completions are copied back unchanged, so a
// big-endian host would send every double word reversed.
static_assert(std::endian::native == std::endian::little, "packets are sent as they lie");

namespace {

constexpr int kSocketTimeoutMs = 50000;
constexpr int kEchoTimeoutMs = 100;
// Ample for one completion: the length field holds at most 511, which gives (511 + 1 + 3) * 4 =
// 2060 bytes.
constexpr size_t kReceiveSize = 4096;
constexpr int kDrainQuietMs = 20;
// Drain counts 20 ms for a round even when data arrives at once, so it stops after at most 500 /
// 20 = 25 reads.
constexpr int kDrainMaxMs = 500;

// Process-wide, so exchanges on different connections also wait for one another.
std::mutex g_read, g_write, g_command, g_transaction;
std::mutex g_textLock;  // the last-error text and the dump path
char g_lastError[2048] = {};
std::string g_dumpPath;

bool SendAll(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n) {
        // A send may take only part of the data, hence the loop; the flag asks for an error
        // instead of a signal when the peer has closed.
        const ssize_t k = plat::net::Send(fd, p, n, plat::net::kNoSignal);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Reads until `want` bytes are in; false when the peer closes, fails or times out first.
bool ReceiveUpTo(int fd, uint8_t* buffer, size_t& have, size_t want) {
    // `have` counts from the start of the buffer and survives the call, so a second call with a
    // larger `want` continues behind the header already read.
    while (have < want) {
        const ssize_t n = plat::net::Receive(fd, buffer + have, want - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        have += static_cast<size_t>(n);
    }
    return true;
}

// Discards what the detector still sends after a failed exchange, until it is quiet.
void Drain(int fd) {
    uint8_t junk[512];
    for (int waited = 0; waited < kDrainMaxMs; waited += kDrainQuietMs) {
        plat::net::WaitItem p{fd, plat::net::kReadable, 0};
        // Zero means 20 ms of silence and a negative result an error; both end the drain.
        if (plat::net::WaitReady(&p, 1, kDrainQuietMs) <= 0) return;
        const ssize_t n = plat::net::Receive(fd, junk, sizeof junk, plat::net::kDontWait);
        if (n <= 0) return;
    }
}

// Discards what is already waiting, without waiting for more: bytes that follow a whole
// completion (an answer sent twice, say) or that came after the last exchange ended belong to
// no request that is still to come.
void DiscardWaiting(int fd) {
    uint8_t junk[512];
    for (;;) {
        const ssize_t n = plat::net::Receive(fd, junk, sizeof junk, plat::net::kDontWait);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
    }
}

// The -1 left in the record makes a second call harmless and makes Transact refuse the record.
void CloseSocket(DetectorConnection* record) {
    if (record->socket >= 0) {
        plat::net::ShutdownBoth(record->socket);
        plat::net::CloseDescriptor(record->socket);
        record->socket = -1;
    }
}

// Text beyond 99 characters is cut, and null becomes an empty text.
void CopyText(char (&to)[100], const char* from) {
    std::snprintf(to, sizeof to, "%s", from ? from : "");
}

}  // namespace

std::mutex& ReadLock() { return g_read; }
std::mutex& WriteLock() { return g_write; }
std::mutex& CommandLock() { return g_command; }
std::mutex& TransactionLock() { return g_transaction; }

// Word 1 holds the board in bits 16 to 23 and the tag, 1, in bits 8 to 15. Length 1 without the
// 4-DW bit gives (1 + 0 + 3) * 4 = 16 bytes, exactly the four words filled here.
TlpMemReq TlpMemReq::Write(uint8_t board, uint32_t address, uint32_t value) {
    TlpMemReq p;
    p.body_[0] = 0x42000001;
    p.body_[1] = 0x010001FF | uint32_t(board) << 16;
    p.body_[2] = address;
    p.body_[3] = value;
    return p;
}

// Announces length 1 as a write does, so 16 bytes go out and the zero in word 3 is sent too.
TlpMemReq TlpMemReq::Read(uint8_t board, uint32_t address) {
    TlpMemReq p;
    p.body_[0] = 0x00000001;
    p.body_[1] = 0x010001FF | uint32_t(board) << 16;
    p.body_[2] = address;
    p.body_[3] = 0;
    return p;
}

// Has the 4-DW bit set, so (1 + 1 + 3) * 4 = 20 bytes are sent and the data sits in word 4. The
// tag is 0 here, not 1. The id replaces bits 16 to 23 of the address: id 19 with address 0 gives
// 0x00130100 in word 2.
TlpMemReq TlpMemReq::Command(uint8_t id, uint32_t address, uint32_t data) {
    TlpMemReq p;
    p.body_[0] = 0x6A000001;
    p.body_[1] = 0x01000000 | uint32_t(id) << 16;
    p.body_[2] = ((address & 0xFF00FFFF) | uint32_t(id) << 16 | 0x100) & 0x1FFFFFFF;
    p.body_[3] = 0;
    p.body_[4] = data;
    return p;
}

namespace {
// The four values differ only in bits 29 and 30; their low five type bits are 0x0A, which Transact
// tests for as well.
bool CarriesCompletion(uint32_t dw0) {
    const uint32_t t = dw0 & 0x7F000000;
    return t == 0x0A000000 || t == 0x2A000000 || t == 0x4A000000 || t == 0x6A000000;
}
// Takes the upper half of a header word: 0x0101, from a request to board 1, prints type 0, DG 1
// and board 1.
void PrintRequester(uint32_t id) {
    std::printf("ReqType:0x%04x ", id >> 13 & 0x7);
    std::printf("ReqDG:0x%04x ", id >> 8 & 0x1);
    std::printf("ReqKelmoraboardId:0x%04x ", id & 0xFF);
}
}  // namespace

void TlpMemReq::Print() const {
    std::printf("Tag:%d ", static_cast<int>(body_[1] >> 8 & 0xFF));
    std::printf("Addr:0x%016X ", (body_[0] >> 29 & 1) ? body_[3] : body_[2]);
    PrintRequester(CarriesCompletion(body_[0]) ? body_[2] >> 16 : body_[1] >> 16);
}

void TlpCpl::Print() const {
    std::printf("Tag:%d ", static_cast<int>(body_[2] >> 8 & 0xFF));
    std::printf("LowAddr:0x%08x ", body_[2] & 0x7F);
    if (!CarriesCompletion(body_[0])) {
        PrintRequester(body_[1] >> 16);
        return;
    }
    PrintRequester(body_[2] >> 16);
    const uint32_t id = body_[1] >> 16;
    std::printf("CplType:0x%04x ", id >> 13 & 0x7);
    std::printf("CplDG:0x%04x ", id >> 8 & 0x1);
    std::printf("CplKelmoraboardId:0x%04x ", id & 0xFF);
}

// A reply or a silence returns from the switch; a probe that could not be made falls through to
// -1, so a caller that compares with 0 still goes on.
int PingDetector(const char* host) {
    static const char kData[32] = "Data Buffer";
    int error = 0;
    std::string what;
    switch (plat::net::EchoIpv4(host ? host : "", kData, sizeof kData, kEchoTimeoutMs, &error,
                                &what)) {
    case plat::net::EchoResult::Reply: return 1;
    case plat::net::EchoResult::NoReply: return 0;
    case plat::net::EchoResult::Unavailable: break;
    }
    if (error == EINVAL) return -1;  // a host name: connected to without a verdict
    std::printf("\tUnable to open handle.\n");
    std::printf("IcmpCreatefile returned error: %ld\n", static_cast<long>(error));
    std::printf("\tNo echo probe of %s: %s (%s)\n", host ? host : "", what.c_str(),
                std::strerror(error));
    std::fflush(stdout);
    return -1;
}

int OpenConnection(DetectorConnection* record, const char* host, const char* localAddress,
                   int port) {
    // Only a definite silence stops here; -1 goes on to the TCP connect.
    if (PingDetector(host) == 0) return 0;
    CopyText(record->host, host);
    CopyText(record->localAddress, localAddress);
    // Whole seconds, as the detector's firmware tools set them.
    const uint32_t timeoutMs = kSocketTimeoutMs / 1000 * 1000;
    const std::string local =
            std::strcmp(record->localAddress, "0.0.0.0") != 0 ? record->localAddress : "";
    plat::net::ConnectFailure failure;
    plat::net::Socket s = plat::net::ConnectTcpHost(record->host, static_cast<uint16_t>(port), local,
                                                    timeoutMs, &failure);
    if (s.Valid()) {
        // The record owns the descriptor from here on, until CloseConnection or DropConnection
        // closes it.
        record->socket = s.Release();
        return 1;
    }
    switch (failure.stage) {
    case plat::net::ConnectFailure::kResolve:
        std::printf("getaddrinfo failed: %d\n", failure.resolverError);
        // The system error is used only when the resolver reports one, so a failed lookup does not
        // return 0, which would read as a missing echo.
        return failure.resolverSystem && failure.error ? failure.error : EHOSTUNREACH;
    case plat::net::ConnectFailure::kNothingFound:
        std::printf("Error at getaddrinfo(): %d\n", 0);
        return EHOSTUNREACH;
    case plat::net::ConnectFailure::kSocket:
    case plat::net::ConnectFailure::kBind:
        std::printf("Error at socket(): %d\n", failure.error);
        return failure.error;
    default:
        record->socket = -1;
        std::printf("Unable to connect to server!\n");
        return failure.error ? failure.error : ECONNREFUSED;
    }
}

// The record is freed on both paths, so a pointer kept elsewhere dangles afterwards. A silent host
// gets no shutdown, just the closing of the descriptor.
void CloseConnection(DetectorConnection* record) {
    if (!record) return;
    if (PingDetector(record->host) != 0) CloseSocket(record);
    else plat::net::CloseDescriptor(record->socket);  // no descriptor is left behind
    delete record;
}

void DropConnection(DetectorConnection* record) {
    if (!record) return;
    CloseSocket(record);
    delete record;
}

// Call with the transaction lock held and a valid `value`, which is written only on success.
bool Transact(DetectorConnection* record, const TlpMemReq& request, uint32_t* value) {
    if (!record || record->socket < 0) return false;
    const int fd = record->socket;
    DiscardWaiting(fd);  // each request starts on an empty line
    if (!SendAll(fd, request.Body(), request.WireLength())) return false;
    alignas(4) uint8_t received[kReceiveSize];
    size_t have = 0;
    // Every completion is at least a 3-DW header; its first word gives the rest.
    bool ok = ReceiveUpTo(fd, received, have, 12);
    if (ok) {
        uint32_t dw0 = 0;
        std::memcpy(&dw0, received, 4);
        // A first word of 0x4A000001 gives (1 + 0 + 3) * 4 = 16 bytes, so four more are read;
        // 0x0A000000 gives 12 and nothing more is awaited.
        ok = ReceiveUpTo(fd, received, have, std::min(kReceiveSize, Tlp::WireLength(dw0)));
    }
    TlpCpl completion;
    // The body holds 2048 bytes, fewer than the longest completion, so the copy is capped. Words
    // that did not arrive stay zero, and a bare 3-word header therefore yields the value 0.
    std::memcpy(completion.Body(), received, std::min<size_t>(have, sizeof(uint32_t) * 512));
    const uint32_t dw0 = completion.Dw(0);
    // Reads and writes share tag 1 and commands use 0, so the tag cannot tell one read's late
    // answer from the next one's; emptying the socket around each exchange covers that case.
    if (ok && ((dw0 >> 24 & 0x1F) != 0x0A || (completion.Dw(2) >> 8 & 0xFF) != (request.Dw(1) >> 8 & 0xFF)))
        ok = false;
    if (!ok) {
        Drain(fd);
        return false;
    }
    DiscardWaiting(fd);  // one request, one completion: the rest of the segment is not the next answer
    *value = (dw0 >> 29 & 1) ? completion.Dw(4) : completion.Dw(3);
    return true;
}

int WriteBoardRegister(DetectorConnection* record, int mode, uint8_t board, uint32_t address,
                       uint32_t value) {
    std::lock_guard<std::mutex> lock(g_transaction);
    // Logged before sending, so a write that fails still appears in the dump; `mode` affects only
    // this line.
    LogExchange("Write", mode, board, address, value);
    uint32_t ignored = 0;
    if (!Transact(record, TlpMemReq::Write(board, address, value), &ignored)) {
        SetLastErrorF(1024, "ErRegWr(%x)", address);
        return LUMX_WRITE_FAILED;
    }
    return 1;
}

int ReadBoardRegister(DetectorConnection* record, uint8_t board, uint32_t address,
                      uint32_t* value, bool dump) {
    std::lock_guard<std::mutex> lock(g_transaction);
    uint32_t v = 0;
    if (!Transact(record, TlpMemReq::Read(board, address), &v)) {
        SetLastErrorF(1024, "ErRegRd(%x)", address);
        return LUMX_READ_FAILED;
    }
    // On failure the caller's variable keeps its old value and no dump line is written.
    if (value) *value = v;
    if (dump) LogExchange("Read", 1, board, address, v);
    return 1;
}

int SendGeneralCommand(DetectorConnection* record, int mode, int number, uint8_t id,
                       uint32_t address, const uint32_t* data) {
    std::lock_guard<std::mutex> lock(g_transaction);
    // Null data sends 0. The dump shows just the low byte, while the full word goes to the
    // detector.
    const uint32_t word = data ? *data : 0;
    LogExchange("CMD", mode, id, address, word & 0xFF);
    uint32_t ignored = 0;
    if (!Transact(record, TlpMemReq::Command(id, address, word), &ignored)) {
        SetLastErrorF(200, "Problem writing cmd %d to address %x", number, address);
        return LUMX_COMMAND_FAILED;
    }
    return 1;
}

void SetLastError(const char* text, size_t limit) {
    std::lock_guard<std::mutex> lock(g_textLock);
    limit = std::min(limit, sizeof g_lastError - 1);
    std::snprintf(g_lastError, limit + 1, "%s", text ? text : "");
}

// Formats before SetLastError takes the text lock, which is not recursive.
void SetLastErrorF(size_t limit, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    SetLastError(text, limit);
}

// The separator is added to an empty text too, so the first message after a clear starts with " :
// ".
void AppendLastError(const char* text) {
    std::lock_guard<std::mutex> lock(g_textLock);
    // Old text, " : ", new text, cut to 2047 characters.
    size_t n = std::strlen(g_lastError);
    for (const char* part : {" : ", text ? text : ""})
        for (; *part && n < sizeof g_lastError - 1; ++part) g_lastError[n++] = *part;
    g_lastError[n] = 0;
}

void ClearLastError() {
    std::lock_guard<std::mutex> lock(g_textLock);
    g_lastError[0] = 0;
}

void CopyLastError(char* buffer, int length) {
    if (!buffer || length < 1) return;
    std::lock_guard<std::mutex> lock(g_textLock);
    // A length of 10 copies nine bytes and ends with a zero, so the buffer needs room for the
    // smaller of `length` and 2048.
    const size_t last = std::min<size_t>(static_cast<size_t>(length), sizeof g_lastError) - 1;
    std::memcpy(buffer, g_lastError, last);
    buffer[last] = 0;
}

void SetDumpPath(const char* path) {
    std::lock_guard<std::mutex> lock(g_textLock);
    g_dumpPath = path ? path : "";
}

bool DumpOn() {
    std::lock_guard<std::mutex> lock(g_textLock);
    return !g_dumpPath.empty();
}

namespace {
void AppendDumpLine(const char* line) {
    std::lock_guard<std::mutex> lock(g_textLock);
    // DumpOn has released the lock by now, so the path may have been cleared since and is tested
    // again.
    if (g_dumpPath.empty()) return;
    // Opening and closing for every line gets it to the file at once; a file that cannot be opened
    // loses the line without an error.
    if (FILE* f = std::fopen(g_dumpPath.c_str(), "a")) {
        std::fputs(line, f);
        std::fclose(f);
    }
}
void Now(char (&text)[32]) {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
}
}  // namespace

void LogExchange(const char* operation, int mode, unsigned board, uint32_t address,
                 uint32_t value) {
    if (!DumpOn()) return;
    char when[32];
    Now(when);
    char target[16];
    if (mode == 2) std::snprintf(target, sizeof target, "ALL");
    else std::snprintf(target, sizeof target, "%u", board);
    char line[256];
    std::snprintf(line, sizeof line, "%s\t%4s\t:%5s\t0x%08x\t0x%08x\n", when, operation, target,
                  address, value);
    AppendDumpLine(line);
}

void LogFileRead(const char* path) {
    if (!DumpOn()) return;
    char when[32];
    Now(when);
    char line[256];
    std::snprintf(line, sizeof line, "%s\tFile\t%s\n", when, path);
    AppendDumpLine(line);
}

}  // namespace zorvath
