// Register translation for register-based detectors: each bracket command becomes one frame
// of little-endian 16-bit words (operation, register address, values), and the register
// answer becomes a bracket reply "[ status,fields]".
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "detectors/KYControl/command/KYDetector.h"
#include "detectors/KYControl/command/KYLog.h"
#include "detectors/KYControl/command/KYSocket.h"

namespace {

// Added to the word count in a frame's first word to mark a write; a read carries the bare count.
// A write of two words starts with 0x4002, sent as bytes 02 40.
constexpr uint16_t kWrite = 0x4000;
// A budget, not a plain loop count: a failed exchange costs one and a mismatch two, so three
// failed exchanges or two mismatches use it up.
constexpr int kVerifyAttempts = 3;
// Answer length in bytes from which RegisterAnswerText reads characters instead of words; the
// length alone decides.
constexpr int kSystemInfoAnswer = 60;

// Appends words low byte first. It does not check for room, so the buffer must hold the whole
// frame: the longest one built here is the NM write, five words or ten bytes.
struct FrameWriter {
    uint8_t* frame;
    uint8_t length = 0;
    void Word(unsigned long v) {
        frame[length++] = static_cast<uint8_t>(v & 0xFF);
        frame[length++] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
};

uint16_t Word16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Picks the frame by fixed positions: in "[NM,W,..." characters 1 and 2 give the key NM and
// character 4 the operation W. Positions past the end read as zero, so a short command is refused
// unless its key needs no operation, as with SE.
bool CKYDetector::TranslateCommand(const char* command) {
    frameLength_ = 4;
    // Cleared first, because SendRegisterFrame and RevRegisterAnswer both follow this flag and
    // must not act on the previous command's.
    verifiedWrite_ = 0;
    const size_t n = std::strlen(command);
    const char a = n > 1 ? command[1] : '\0';
    const char b = n > 2 ? command[2] : '\0';
    const char op = n > 4 ? command[4] : '\0';
    auto f = [&](long k) { return GetNumber(command, k) & 0xFFFF; };
    // Joins two byte fields into one word, the first as the high byte: 1 and 2 give 0x0102.
    auto pair = [&](long k) { return (f(k) * 256 + f(k + 1)) & 0xFFFF; };
    const std::string key{a, b};
    FrameWriter w{frame_};
    // The low two bits of field 2 choose one of four registers 0x10 apart: 2 gives 0x0522 here and
    // 0x0521 for selectorB, and 5 selects the same as 1.
    const unsigned long selectorA = 0x0502 + 0x10 * (f(2) & 3);
    const unsigned long selectorB = 0x0501 + 0x10 * (f(2) & 3);
    auto read = [&](unsigned long count, unsigned long address) {
        w.Word(count);
        w.Word(address);
    };
    // Writes only the head of the frame; the caller must append exactly count value words after
    // it.
    auto write = [&](unsigned long count, unsigned long address) {
        w.Word(kWrite + count);
        w.Word(address);
    };
    if (key == "CT" && op == 'R') {
        read(1, selectorA);
    } else if (key == "CT" && op == 'W') {
        // The value is cut to one byte before it goes into the frame, so the read-back is compared
        // with the cut value. The SS write is verified too but keeps all 16 bits.
        write(1, selectorA), w.Word(f(3) & 0xFF), verifiedWrite_ = 1;
    } else if (key == "ED" && op == 'M') {
        write(1, 0x0800), w.Word(f(2));
    } else if (key == "ED" && op == 'R') {
        read(1, 0x0801);
    } else if (key == "ED" && op == 'W') {
        write(1, 0x0801), w.Word(f(2));
    } else if (key == "EL" && op == 'L') {
        write(2, 0x0202), w.Word(0x4001), w.Word(0x03FF);
    } else if (key == "EL" && op == 'R') {
        read(1, 0x0300);
    } else if (key == "EL" && op == 'S') {
        write(2, 0x0202), w.Word(0x8001), w.Word(0x08FF);
    } else if (key == "EL" && op == 'W') {
        write(1, 0x0300), w.Word(f(2));
        // Kept at translation, so it holds the value asked for, before the detector has answered.
        dcuLineTrigger_ = static_cast<int>(f(2));
    } else if (key == "EM" && op == 'R') {
        read(1, 0x0807);
    } else if (key == "EM" && op == 'W') {
        write(1, 0x0807), w.Word(f(2));
    } else if (key == "FI") {
        read(2, 0x8180);
    } else if (key == "IN" && (op == '0' || op == '1')) {
        write(2, 0x0701), w.Word(op == '0' ? 0x0100 : 0x0400), w.Word(0x000F);
    } else if (key == "NA" && op == 'R') {
        read(1, 0x0125);
    } else if (key == "NA" && op == 'W') {
        // The write address is the read address 0x0125 with bit 15 set. The NG, NI, NK, NM and NP
        // writes follow the same pattern, while ED, EL and EM use one address both ways.
        write(1, 0x8125), w.Word(f(2));
    } else if ((key == "NG" || key == "NI" || key == "NK") && (op == 'R' || op == 'W')) {
        const unsigned long address = key == "NG" ? 0x0008 : key == "NI" ? 0x000C : 0x000A;
        if (op == 'R')
            read(2, address);
        else
            write(2, 0x8000 | address), w.Word(pair(2)), w.Word(pair(4));
    } else if (key == "NM" && op == 'R') {
        read(3, 0x0004);
    } else if (key == "NM" && op == 'W') {
        // Field 2 fills a word by itself; fields 3 to 6 are bytes joined in twos.
        write(3, 0x8004), w.Word(f(2)), w.Word(pair(3)), w.Word(pair(5));
    } else if (key == "NP" && op == 'R') {
        read(1, 0x0105);
    } else if (key == "NP" && op == 'W') {
        write(1, 0x8105), w.Word(f(2));
    } else if (key == "NW" && (op == 'L' || op == 'S')) {
        write(1, 0x0201), w.Word(op == 'L' ? 0x1000 : 0x3000);
    } else if (key == "RI") {
        read(0x32, 0x8182);
    } else if (key == "SE") {
        write(1, 0x0800), w.Word(0x4000);
    } else if (key == "SF") {
        write(1, 0x0800), w.Word(f(1));
    } else if (key == "SS" && op == 'L') {
        write(2, 0x0701), w.Word(0x0501), w.Word(0x0001);
    } else if (key == "SS" && op == 'R') {
        read(1, selectorB);
    } else if (key == "SS" && op == 'S') {
        write(2, 0x0701), w.Word(0x8501), w.Word(0x0001);
    } else if (key == "SS" && op == 'W') {
        write(1, selectorB), w.Word(f(3)), verifiedWrite_ = 1;
    } else if (key == "ST" && op == 'L') {
        write(2, 0x0701), w.Word(0x0301), w.Word(0x0001);
    } else if (key == "ST" && op == 'R') {
        read(1, 0x0301);
    } else if (key == "ST" && op == 'S') {
        write(2, 0x0701), w.Word(0x8808), w.Word(0x0001);
    } else if (key == "ST" && op == 'W') {
        write(1, 0x0301), w.Word(f(2));
    } else if (a == 'W' && std::isalpha(static_cast<unsigned char>(b)) && op == 'R') {
        // Direct access: the address comes straight from field 2, and a write takes its value from
        // field 3. No key tested above begins with W, so this hides none of them.
        read(1, f(2));
    } else if (a == 'W' && std::isalpha(static_cast<unsigned char>(b)) && op == 'W') {
        write(1, f(2)), w.Word(f(3));
    } else {
        frameLength_ = 0;
        verifiedWrite_ = 0;
        KYGlobalLog().Log(CLog::kError,
                          KYGlobalLog().Format("No register translation for %.40s", command).c_str());
        return false;
    }
    frameLength_ = w.length;
    return true;
}

// Returns the byte count of the sent frame, or -1 once a verified write has used up its attempts.
// A verified write also consumes the acknowledgement here, leaving it in ack_ for
// RevRegisterAnswer.
int CKYDetector::SendRegisterFrame() {
    if (!verifiedWrite_) return socket_->Send(reinterpret_cast<const char*>(frame_), frameLength_);
    // A write that must read back its value: up to three attempts, a wrong value uses two.
    const uint16_t address = Word16(frame_ + 2);
    // Bytes 4 and 5 are the whole value because both verified commands write a single word.
    const uint16_t value = Word16(frame_ + 4);
    uint8_t readFrame[4];
    FrameWriter r{readFrame};
    r.Word(0x0001);
    r.Word(address);
    for (int left = kVerifyAttempts; left > 0;) {
        const int sent = socket_->Send(reinterpret_cast<const char*>(frame_), frameLength_);
        // Cleared on each attempt so that bytes of an earlier acknowledgement cannot end up in the
        // reply.
        std::memset(ack_, 0, sizeof ack_);
        // The order matters: the read request goes out only after the acknowledgement has arrived,
        // so the next receive is meant for the read-back.
        if (sent < 1 || ReceiveWithin(reinterpret_cast<char*>(ack_), sizeof ack_) < 1 ||
            socket_->Send(reinterpret_cast<const char*>(readFrame), sizeof readFrame) < 1) {
            --left;
            continue;
        }
        uint8_t back[64] = {};
        const int got = ReceiveWithin(reinterpret_cast<char*>(back), sizeof back);
        if (got < 1) {
            --left;
            continue;
        }
        // The read-back holds a header word and then the value, so fewer than four bytes cannot
        // confirm anything.
        if (got >= 4 && Word16(back + 2) == value) return sent;
        KYGlobalLog().Log(CLog::kWarning,
                          KYGlobalLog().Format("Register %04X read back %04X, wrote %04X", address,
                                               got >= 4 ? Word16(back + 2) : 0, value).c_str());
        // From a full budget the first mismatch leaves one attempt; after an earlier failed
        // exchange it leaves none.
        left -= 2;
    }
    return -1;
}

// Call after SendRegisterFrame. The reply buffer must hold kReplySize bytes; when nothing arrives
// it becomes an empty string and the result is 0.
int CKYDetector::RevRegisterAnswer(char* reply) {
    uint8_t answer[kReplySize] = {};
    int n;
    if (verifiedWrite_) {
        // The socket has nothing more to give for this command, so the reply is built from the
        // first two bytes of the stored acknowledgement.
        std::memcpy(answer, ack_, 2);
        n = 2;
    } else {
        n = ReceiveWithin(reinterpret_cast<char*>(answer), sizeof answer);
        if (n < 1) {
            reply[0] = '\0';
            return 0;
        }
    }
    const std::string text = RegisterAnswerText(answer, n);
    std::snprintf(reply, kReplySize, "%s", text.c_str());
    KYGlobalLog().Log(CLog::kInfo, reply);
    // One less than the text length: "[ 0]" gives 3.
    return static_cast<int>(text.size() - 1);
}

std::string CKYDetector::RegisterAnswerText(const uint8_t* answer, int n) {
    std::string text;
    if (n < kSystemInfoAnswer) {
        int header = -1;
        // Looks for the first word whose high byte is 1 and turns the words after it into hex
        // fields. Bytes 01 01 34 12 give "[ 0,1234]"; an odd last byte is left out.
        for (int i = 0; i + 1 < n; i += 2)
            if ((Word16(answer + i) >> 8) == 1) {
                header = i;
                break;
            }
        if (header >= 0) {
            text = "[ 0";
            for (int i = header + 2; i + 1 < n; i += 2) {
                char field[8];
                std::snprintf(field, sizeof field, ",%X", Word16(answer + i));
                text += field;
            }
            text += "]";
        } else {
            char status[4];
            // A one-byte answer has no status byte: the receive buffer's zero stands for it.
            std::snprintf(status, sizeof status, "%X", n > 1 ? answer[1] : 0);
            text = std::string("[ ") + status[0] + "]";
        }
    } else {
        text = "[ 0,";
        // Skips the first two bytes and any zeros after them, then copies characters up to the
        // next zero.
        int at = 2;
        while (at < n && answer[at] == 0) ++at;
        // The margin of two leaves room for the closing bracket and the terminating zero within
        // kReplySize.
        for (; at < n && answer[at] != 0 && text.size() + 2 < kReplySize; ++at)
            text += static_cast<char>(answer[at]);
        text += "]";
    }
    return text;
}
