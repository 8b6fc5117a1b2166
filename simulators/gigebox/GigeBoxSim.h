#pragma once
// The GigE interface box of a line-scan detector chain, on its own loopback address: UDP
// commands on port 5555 (probe, register writes, the detector's serial bytes, decoded as V3
// detector commands and logged; V3 read requests answered from the decoded state), register
// reads of its identification registers 6, 14 and 15, the write of a new identity into
// register 6, and lines cut into packets of 1464 bytes streamed to the
// host's image data port while the acquisition register says run. The older families speak
// through the same serial bytes: V0/V2 in the V3 forms, Quon V1 in 8-byte frames whose reads
// are echoed with the stored value, Zelm 03 in one control byte. Faults on request: silence,
// an error status, a lost packet, a short one, a last packet longer than its line, a Quon echo
// with a wrong address byte.
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/net/Net.h"

namespace sim {

class GigeBoxSim {
public:
    // Fills line `number` (the running line count from the first one sent) of `words` words.
    using LineFiller = std::function<void(uint32_t number, uint16_t* words, size_t count)>;

    explicit GigeBoxSim(std::string address);
    ~GigeBoxSim();
    bool Start();
    void Stop();

    void SetFiller(LineFiller filler);
    // While running, one line each periodUs (0: only SendLines).
    void SetStreaming(int periodUs);
    // Sends n lines at once when the box runs; false when it does not.
    bool SendLines(int n);
    void DropPacket(uint32_t line, int packet);  // line: running line count
    // That packet carries only `bytes` of its payload.
    void ShortenPacket(uint32_t line, int packet, int bytes);
    void SetSilent(bool silent);
    void SetPaddedLastPacket(bool on);    // the last packet of a line carries a full payload
    void SetErrorStatus(uint8_t status);  // 0: success replies again
    void SetWrongSerialReply(bool on);    // a serial receive answered 0x07 instead of 0x02
    // What a register read returns after 0x01 and the register number.
    void SetRegister(int reg, std::vector<uint8_t> bytes);
    // What a V3 read request of `code` answers (2 bytes, low first); else the decoded value.
    void SetReadValue(int code, int value);
    // The data bytes of the next serial receive's reply.
    void SetSerialReply(std::vector<uint8_t> bytes);
    // Quon V1 echoes carry this address byte instead of the one asked for (-1: the right one).
    void SetQuonReplyAddress(int address);

    // Lines as each family lays them out, modules with the headers its decoder checks and
    // diode values from the line number: V3/V2 (SP outer, DH inner, 258 bytes), V0 (258 bytes,
    // header 0x0105), Zelm 03 (100 bytes, 0xAA at bytes 0 and 2, 32 diodes of 3 bytes),
    // Quon V1 (100 bytes, SP and DH numbers at bytes 1 and 3).
    enum class Family { V3, V0, Zelm, Quon };
    static LineFiller FamilyFiller(Family family, int sp, int dh);
    // The diode value that FamilyFiller puts at `diode` of line `number`.
    static uint32_t FamilyDiode(Family family, uint32_t number, int diode);

    // "probe", "hello", "write R V", "write 6 <16 bytes>", "read R",
    // "serial C0 03 00 03 0E 08", "recv", in order.
    std::vector<std::string> Commands();
    // Every request's bytes as they came, upper-case hexadecimal: "02 0F".
    std::vector<std::string> Requests();
    // When each request arrived.
    std::vector<std::chrono::steady_clock::time_point> RequestTimes();
    std::vector<uint8_t> Register(int reg);
    // Decoded V3 state: last value by command code; ASIC entries by (SP address, DH index).
    std::map<int, int> Settings();
    std::map<std::pair<int, int>, int> Asic();
    // Quon V1 values by (router class 0xC/0xE/0xA, command code, address), as written.
    std::map<std::tuple<int, int, int>, int> QuonValues();
    // The last Zelm 03 control byte's low four bits; -1 before the first.
    int ZelmControl();
    bool Running();
    int LineBytes();
    int DataPort();
    uint32_t LinesSent();

private:
    void Serve();
    void Stream();
    void Decode(const uint8_t* data, size_t length);
    void SendLineLocked();

    std::string address_;
    plat::net::Socket control_, data_;
    std::thread server_, streamer_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable changed_;
    LineFiller filler_;
    int periodUs_ = 0;
    std::vector<std::string> commands_;
    std::vector<std::string> requests_;
    std::map<int, int> settings_;
    std::map<std::pair<int, int>, int> asic_;
    std::set<std::pair<uint32_t, int>> drop_;
    std::map<std::pair<uint32_t, int>, int> shorten_;
    bool silent_ = false;
    bool padded_ = false;
    uint8_t status_ = 0;
    bool wrongSerialReply_ = false;
    std::map<int, std::vector<uint8_t>> registers_;
    std::map<int, int> readValues_;
    std::vector<uint8_t> serialReply_;  // the answer to the last read request
    std::map<std::tuple<int, int, int>, int> quon_;
    int quonReplyAddress_ = -1;
    int zelmControl_ = -1;
    std::vector<std::chrono::steady_clock::time_point> times_;
    bool running_ = false;
    int lineBytes_ = 0;
    uint16_t dataPort_ = 0;
    sockaddr_in host_{};
    uint32_t sent_ = 0;
    uint16_t lineId_ = 0x7FF0;  // near the wrap, so ids roll over in long runs
    std::vector<uint8_t> line_;
};

}  // namespace sim
