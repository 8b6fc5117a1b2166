#pragma once
// Request and completion packets over one TCP connection, the three primitive exchanges with
// their locks, the last-error text and the communication dump.
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zorvath {

// One detector connection; allocated by its opener, freed by CloseConnection.
struct DetectorConnection {
    char host[100] = {};
    char localAddress[100] = {};
    int socket = -1;
};

// A packet: header double words followed by the payload, little-endian on the wire.
class Tlp {
public:
    static constexpr int kBodyWords = 512;
    Tlp() = default;
    virtual ~Tlp() = default;
    virtual void Print() const {}
    uint32_t Dw(int i) const { return body_[i]; }
    void SetDw(int i, uint32_t v) { body_[i] = v; }
    uint32_t* Body() { return body_; }
    const uint32_t* Body() const { return body_; }
    // ((length) + (4-DW header ? 1 : 0) + 3) double words.
    size_t WireLength() const { return WireLength(body_[0]); }
    static size_t WireLength(uint32_t dw0) { return ((dw0 & 0x1FF) + ((dw0 >> 29) & 1) + 3) * 4; }

protected:
    uint32_t body_[kBodyWords] = {};
};

class TlpMemReq : public Tlp {
public:
    static TlpMemReq Write(uint8_t board, uint32_t address, uint32_t value);
    static TlpMemReq Read(uint8_t board, uint32_t address);
    static TlpMemReq Command(uint8_t id, uint32_t address, uint32_t data);
    void Print() const override;
};

class TlpCpl : public Tlp {
public:
    TlpCpl() { body_[0] = 0x0A000000; }
    void Print() const override;
};

// The outer locks; always taken before the transaction lock, never two at once.
std::mutex& ReadLock();
std::mutex& WriteLock();
std::mutex& CommandLock();
std::mutex& TransactionLock();

// 1 reply, 0 no reply, -1 no probe could be made (taken as an answer by callers).
int PingDetector(const char* host);
// 1 connected, 0 no echo (no socket made), otherwise the errno of the failed step.
int OpenConnection(DetectorConnection* record, const char* host, const char* localAddress,
                   int port);
// Probes the host, closes the socket when it answers, frees the record.
void CloseConnection(DetectorConnection* record);
// Shuts down and closes the socket once, without a probe; frees the record.
void DropConnection(DetectorConnection* record);

// One request, one completion, gathered up to its length. A completion of another type or
// tag, or cut short, fails the exchange and whatever else is pending is drained, so that no
// later exchange takes a stale reply; bytes behind a whole completion, and bytes waiting
// before a request is sent, are discarded likewise. The value is DW4 for a 4-DW header,
// else DW3.
bool Transact(DetectorConnection* record, const TlpMemReq& request, uint32_t* value);

// 1 or 516.
int WriteBoardRegister(DetectorConnection* record, int mode, uint8_t board, uint32_t address,
                       uint32_t value);
// 1 or 515.
int ReadBoardRegister(DetectorConnection* record, uint8_t board, uint32_t address,
                      uint32_t* value, bool dump);
// 1 or 35; the number is only used in the failure text.
int SendGeneralCommand(DetectorConnection* record, int mode, int number, uint8_t id,
                       uint32_t address, const uint32_t* data);

// The process-wide last-error text (2048 characters).
void SetLastError(const char* text, size_t limit = 200);
void SetLastErrorF(size_t limit, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendLastError(const char* text);
void ClearLastError();
// Copies at most `length` and at most 2048 characters; the last used place terminates.
void CopyLastError(char* buffer, int length);

// The communication dump: one line per exchange while a path is set.
void SetDumpPath(const char* path);
bool DumpOn();
void LogExchange(const char* operation, int mode, unsigned board, uint32_t address,
                 uint32_t value);
// A line naming a configuration file that was read.
void LogFileRead(const char* path);

}  // namespace zorvath
