/*
 * Builds Modbus queries, exchanges them with a device and unpacks the replies. The public calls
 * take transactionLock_, check their arguments, fill txBuffer_ and set queryLength_ and
 * expectedLength_, then let Exchange send, compare and retry. Results are read from rxBuffer_
 * while the lock is still held, because the next call reuses both buffers. Status texts, the CRC
 * and the packing of strings into registers stand apart from this path.
 */
#include "IOBMachine/peripherals/CModbus.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// The two 256-entry tables of the Modbus serial line CRC (reflected polynomial 0xA001):
// the high table holds the low byte of each table word, the low table its high byte.
struct CrcTables {
    std::array<uint8_t, 256> hi{};
    std::array<uint8_t, 256> lo{};
};

// Each word is the CRC of a single byte value, shifted out bit by bit from the low end. For i = 1
// the word is 0xC0C1, so hi[1] is 0xC1 and lo[1] is 0xC0.
constexpr CrcTables MakeCrcTables() {
    CrcTables t;
    for (int i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        t.hi[i] = static_cast<uint8_t>(crc & 0xFF);
        t.lo[i] = static_cast<uint8_t>(crc >> 8);
    }
    return t;
}

constexpr CrcTables kCrc = MakeCrcTables();

std::once_flag g_textsOnce;
std::map<uint16_t, const char*> g_texts;

void FillErrorTexts() {
    g_texts = {{0, "OK"},
               {1, "Timeout"},
               {2, "Invalid Response"},
               {3, "CRC Error"},
               {9, "Read COM Error"},
               {10, "COM-Port not opened"},
               {11, "Unable to open COM-Port"},
               {12, "Bad Address"},
               {13, "Bad Quantity in Query"},
               {14, "Bad Parameter"},
               {0x8001, "Function not supported"},
               {0x8002, "Illegal Address"},
               {0x8003, "Wrong Data Format"},
               {0x8021, "Number of Registers too high"},
               {0x8022, "Operation not allowed in RUN mode"}};
}

}  // namespace

// The texts are also asked for where no Modbus object was ever made (a drive model that
// creates no device still reports "COM-Port not opened"), so the first use fills them too.
const char* ModbusErrorTexts::Get(uint16_t status) {
    std::call_once(g_textsOnce, FillErrorTexts);
    const auto it = g_texts.find(status);
    // An unknown status gives an empty string rather than null, so the result can be printed
    // without a check.
    return it == g_texts.end() ? "" : it->second;
}

CModbus::CModbus()
    : txBuffer_(new unsigned char[kBufferSize]()), rxBuffer_(new unsigned char[kBufferSize]()) {
    std::call_once(g_textsOnce, FillErrorTexts);
}

CModbus::~CModbus() {
    delete[] txBuffer_;
    delete[] rxBuffer_;
}

// For exception statuses the text is formatted into the member text_, so a later call with another
// exception status overwrites what an earlier pointer shows. Status 0x8002 ends in "code 2".
const char* CModbus::GetErrorText(uint16_t status) {
    if (status >= 0x8000) {
        std::snprintf(text_, sizeof text_, "%s %d", "Modbus device returned an exception code",
                      static_cast<int>(status - 0x8000));
        return text_;
    }
    switch (status) {
    case 0: return "Ok";
    case 1: return "Time Out Error";
    case 2: return "invalid device response returned ";
    case 3: return "crc error";
    case 8: return "Write communication error";
    case 9: return "Read communication error";
    case 10: return "Comm port not opened";
    case 11: return "Critical section lock time-out error";
    case 12: return "Modbus Address is out of spec";
    case 13: return "Requested Quantity is out of spec";
    case 14: return "Out of range input parameter";
    default: return text_;
    }
}

// The result has the CRC's low byte on top, so sending the high byte first gives the serial line
// order. A single 0x00 byte yields 0xBF40, where the usual notation is 0x40BF. With length 0 the
// result is the start value 0xFFFF.
uint16_t CModbus::ComputeCRC(const unsigned char* data, int length) {
    uint8_t hi = 0xFF, lo = 0xFF;
    for (int i = 0; i < length; ++i) {
        const uint8_t index = hi ^ data[i];
        hi = lo ^ kCrc.hi[index];
        lo = kCrc.lo[index];
    }
    return static_cast<uint16_t>(hi << 8 | lo);
}

// Callers count addresses from 1 and the wire counts from 0: address 300 is sent as 299, bytes
// 0x01 0x2B. Address 0 would wrap to 65535, which is why the callers reject it first. Both fields
// go out high byte first.
void CModbus::PutHeader(uint8_t slave, uint8_t function, uint16_t address, uint16_t value) {
    const uint16_t wire = static_cast<uint16_t>(address - 1);
    txBuffer_[0] = slave;
    txBuffer_[1] = function;
    txBuffer_[2] = static_cast<uint8_t>(wire >> 8);
    txBuffer_[3] = static_cast<uint8_t>(wire & 0xFF);
    txBuffer_[4] = static_cast<uint8_t>(value >> 8);
    txBuffer_[5] = static_cast<uint8_t>(value & 0xFF);
    queryLength_ = 6;
}

// Needs transactionLock_ held and the query and both lengths set. Any failure, in transfer or in
// content, uses up one attempt, and the status of the last attempt is returned. With no attempts
// at all the result is MODBUS_TIMEOUT.
uint16_t CModbus::Exchange(Check check, int attempts) {
    uint16_t status = MODBUS_TIMEOUT;
    for (int i = 0; i < attempts; ++i) {
        uint16_t received = 0;
        status = TxRxMessage(txBuffer_, queryLength_, rxBuffer_, expectedLength_, &received);
        if (status != MODBUS_OK) continue;
        // A reply must come from the addressed slave and carry the same function code, or it
        // counts as invalid.
        bool ok = rxBuffer_[0] == txBuffer_[0] && rxBuffer_[1] == txBuffer_[1];
        switch (check) {
        // Write replies repeat the first six query bytes, so this comparison already covers slave
        // and function.
        case Check::Echo6: ok = std::memcmp(rxBuffer_, txBuffer_, 6) == 0; break;
        case Check::ReadBits: break;
        // The third reply byte counts the data bytes: 10 registers give an expected length of 23
        // and a count of 20.
        case Check::ReadWords: ok = ok && rxBuffer_[2] == expectedLength_ - 3; break;
        case Check::ReadWordsNoCount: break;
        }
        if (ok) return MODBUS_OK;
        status = MODBUS_INVALID_RESPONSE;
    }
    return status;
}

// Unpacks the reply to one byte per bit, 0 or 1, so bits needs room for count bytes. It is left
// untouched on failure.
uint16_t CModbus::ReadBits(uint8_t function, uint8_t slave, uint16_t address, uint16_t count,
                           uint8_t* bits) {
    plat::CriticalSectionLock hold(transactionLock_);  // one caller at a time: shared buffers
    if (address == 0) return MODBUS_BAD_ADDRESS;
    if (count < 1 || count > 2000) return MODBUS_BAD_QUANTITY;
    PutHeader(slave, function, address, count);
    // Rounds up to whole bytes after slave, function and byte count: 10 bits need 2 data bytes, 5
    // in all.
    expectedLength_ = static_cast<uint16_t>((count + 7) / 8 + 3);
    const uint16_t status = Exchange(Check::ReadBits, retryCount);
    if (status != MODBUS_OK) return status;
    // The lowest bit of each byte comes first: bit 9 is bit 1 of rxBuffer_[4].
    for (int i = 0; i < count; ++i) bits[i] = (rxBuffer_[3 + i / 8] >> (i % 8)) & 1;
    return status;
}

uint16_t CModbus::ReadWords(uint8_t function, uint8_t slave, uint16_t address, uint16_t count,
                            uint16_t* words) {
    plat::CriticalSectionLock hold(transactionLock_);  // one caller at a time: shared buffers
    if (address == 0) return MODBUS_BAD_ADDRESS;
    // 125 registers make 250 data bytes, which still fits the reply's one-byte count.
    if (count < 1 || count > 125) return MODBUS_BAD_QUANTITY;
    PutHeader(slave, function, address, count);
    expectedLength_ = static_cast<uint16_t>(2 * count + 3);
    const uint16_t status =
            Exchange(function == 3 ? Check::ReadWords : Check::ReadWordsNoCount, retryCount);
    if (status != MODBUS_OK) return status;
    for (int i = 0; i < count; ++i)
        words[i] = static_cast<uint16_t>(rxBuffer_[3 + 2 * i] << 8 | rxBuffer_[4 + 2 * i]);
    return status;
}

uint16_t CModbus::ReadCoilStatus(uint8_t slave, uint16_t address, uint16_t count, uint8_t* bits) {
    return ReadBits(1, slave, address, count, bits);
}

uint16_t CModbus::ReadInputStatus(uint8_t slave, uint16_t address, uint16_t count, uint8_t* bits) {
    return ReadBits(2, slave, address, count, bits);
}

uint16_t CModbus::ReadHoldingRegisters(uint8_t slave, uint16_t address, uint16_t count,
                                       uint16_t* words) {
    return ReadWords(3, slave, address, count, words);
}

uint16_t CModbus::ReadInputRegisters(uint8_t slave, uint16_t address, uint16_t count,
                                     uint16_t* words) {
    return ReadWords(4, slave, address, count, words);
}

// Only state 1 switches the coil on; other values, 2 included, send the off pattern.
uint16_t CModbus::ForceSingleCoil(uint8_t slave, uint16_t address, int state) {
    plat::CriticalSectionLock hold(transactionLock_);  // one caller at a time: shared buffers
    if (address == 0) return MODBUS_BAD_ADDRESS;
    PutHeader(slave, 5, address, state == 1 ? 0xFF00 : 0x0000);
    expectedLength_ = 6;
    return Exchange(Check::Echo6, retryCount);
}

// Sends the query a single time and drops the outcome, so MODBUS_OK here says nothing about
// whether the device answered. Only address 0 is reported.
uint16_t CModbus::ForceSingleCoilOnce(uint8_t slave, uint16_t address, int state) {
    plat::CriticalSectionLock hold(transactionLock_);  // one caller at a time: shared buffers
    if (address == 0) return MODBUS_BAD_ADDRESS;
    PutHeader(slave, 5, address, state == 1 ? 0xFF00 : 0x0000);
    expectedLength_ = 6;
    Exchange(Check::Echo6, 1);
    return MODBUS_OK;
}

uint16_t CModbus::PresetSingleRegister(uint8_t slave, uint16_t address, uint16_t value) {
    plat::CriticalSectionLock hold(transactionLock_);  // one caller at a time: shared buffers
    if (address == 0) return MODBUS_BAD_ADDRESS;
    PutHeader(slave, 6, address, value);
    expectedLength_ = 6;
    return Exchange(Check::Echo6, retryCount);
}

uint16_t CModbus::PresetMultipleRegisters(uint8_t slave, uint16_t address, uint16_t count,
                                          const uint16_t* words) {
    plat::CriticalSectionLock hold(transactionLock_);  // one caller at a time: shared buffers
    if (address == 0) return MODBUS_BAD_ADDRESS;
    if (count < 1 || count > 120) return MODBUS_BAD_QUANTITY;
    PutHeader(slave, 16, address, count);
    txBuffer_[6] = static_cast<uint8_t>(2 * count);
    for (int i = 0; i < count; ++i) {
        txBuffer_[7 + 2 * i] = static_cast<uint8_t>(words[i] >> 8);
        txBuffer_[8 + 2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
    }
    // Replaces the 6 set by PutHeader, so it has to come after that call. Three registers make 7 +
    // 6 = 13 bytes.
    queryLength_ = static_cast<uint16_t>(7 + 2 * count);
    expectedLength_ = 6;
    return Exchange(Check::Echo6, retryCount);
}

// Fills the frame by hand because bytes 2 and 3 hold a sub-function, not an address that PutHeader
// would lower by one. The device is expected to return the query unchanged.
uint16_t CModbus::LoopbackTest(uint8_t slave) {
    plat::CriticalSectionLock hold(transactionLock_);  // one caller at a time: shared buffers
    txBuffer_[0] = slave;
    txBuffer_[1] = 8;
    txBuffer_[2] = 0x00;
    txBuffer_[3] = 0x00;
    txBuffer_[4] = 0xA5;
    txBuffer_[5] = 0x37;
    queryLength_ = 6;
    expectedLength_ = 6;
    return Exchange(Check::Echo6, retryCount);
}

// count is in characters, two per register with the high byte first, and text needs count + 1
// bytes for the terminator. Three characters use words[0] and the high byte of words[1].
void CModbus::RegistersToString(const uint16_t* words, char* text, int count) {
    if (count <= 0) {
        text[0] = 0;
        return;
    }
    for (int i = 0; i < count; ++i) {
        const uint16_t w = words[i / 2];
        text[i] = static_cast<char>(i % 2 == 0 ? w >> 8 : w & 0xFF);
    }
    text[count] = 0;
}

// Reads exactly count characters and does not stop at a terminator, so text must hold that many.
// An odd count fills the last low byte with 0: "ABC" becomes 0x4142, 0x4300. words needs (count +
// 1) / 2 entries.
void CModbus::StringToRegisters(const char* text, int count, uint16_t* words) {
    for (int i = 0; i < count; i += 2) {
        const uint8_t hi = static_cast<uint8_t>(text[i]);
        const uint8_t lo = i + 1 < count ? static_cast<uint8_t>(text[i + 1]) : 0;
        words[i / 2] = static_cast<uint16_t>(hi << 8 | lo);
    }
}
