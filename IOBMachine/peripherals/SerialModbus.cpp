/*
 * Runs one Modbus RTU exchange at a time on a serial port. TxRxMessage appends the CRC to the
 * query, sends it through WriteQuery, collects the answer with ReadResponse and leaves the verdict
 * to CheckResponse. Opening, closing and exchanging all take transactionLock_, so a port cannot be
 * closed or reopened in the middle of an exchange. OpenPort has to succeed first; until then an
 * exchange returns MODBUS_PORT_NOT_OPEN.
 */
#include "IOBMachine/peripherals/SerialModbus.h"

#include <chrono>
#include <cstdio>

#include "Base/Trace.h"

SerialModbus::~SerialModbus() { ClosePort(); }

bool SerialModbus::ClosePort() {
    // Never under another thread's transaction: its descriptor could be reused by the next open.
    plat::CriticalSectionLock lock(transactionLock_);
    return serial_.Close();
}

bool SerialModbus::OpenPort(uint8_t number, uint32_t rate, uint8_t parity) {
    plat::CriticalSectionLock lock(transactionLock_);
    // ClosePort takes the same lock again on this thread, so transactionLock_ has to be
    // re-entrant. If the old port will not close, no new one is opened.
    if (serial_.IsOpen() && !ClosePort()) return false;
    const uint8_t portNumber = number == 0 ? port_ : number;
    if (portNumber < 1 || portNumber > 32) return false;
    port_ = portNumber;
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", portNumber);
    if (!serial_.Open(name)) {
        std::snprintf(name, sizeof name, "\\\\.\\COM%d", portNumber);
        if (!serial_.Open(name)) return false;
    }
    if (rate != 0) baudRate_ = rate;
    if (parity != 0xFF) parity_ = parity;
    // Four characters of dataBits_ + 4 bits each, in milliseconds: at 300 baud with 8 data bits 12
    // * 4000 / 300 = 160, which replaces the default of 100, while 19200 baud gives 2 and changes
    // nothing. The gap only grows, so it stays long when a faster rate is set later.
    const uint32_t gap = baudRate_ ? (dataBits_ + 4u) * 4000u / baudRate_ : frameGap_;
    if (gap > frameGap_) frameGap_ = gap;
    plat::SerialLineSettings s;
    s.baudRate = baudRate_;
    s.dataBits = dataBits_;
    s.parity = parity_;
    s.stopBits = stopBits_;
    s.parityCheck = false;
    if (!serial_.Configure(s)) {
        TraceFormat("ERROR: SerialModbus: %s", serial_.ErrorText().c_str());
        serial_.Close();
        return false;
    }
    // A pseudo-terminal has no modem lines; that does not fail the open.
    serial_.SetModemLines(true, true);
    return true;
}

bool SerialModbus::WriteQuery(const unsigned char* bytes, int count, int* written) {
    size_t done = 0;
    // Eight bytes with a gap of 100 ms and a response time-out of 1000 ms get 1800 ms.
    const int limit = static_cast<int>(frameGap_ * static_cast<uint32_t>(count) + responseTimeout_);
    const plat::SerialResult r = serial_.Write(bytes, static_cast<size_t>(count), &done, limit);
    *written = static_cast<int>(done);
    if (r != plat::SerialResult::Ok && r != plat::SerialResult::Timeout) return false;
    // The query has left when the driver's output queue is empty.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const int pending = serial_.OutputPending();
        // A negative count is a driver error, zero means that all bytes are out.
        if (pending <= 0) return pending == 0;
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(responseTimeout_))
            return false;
        plat::Sleep(1);
    }
}

bool SerialModbus::ReadResponse(unsigned char* buffer, uint16_t expectedLength, int* received) {
    int target = expectedLength + 2;
    const int total = static_cast<int>(10 * static_cast<uint32_t>(target) + responseTimeout_);
    size_t got = 0;
    plat::SerialResult r = serial_.Read(buffer, 4, &got, total, static_cast<int>(frameGap_));
    *received = static_cast<int>(got);
    if (r != plat::SerialResult::Ok && r != plat::SerialResult::Timeout) return false;
    if (got < 4) return true;
    for (;;) {
        if (*received > kBufferSize - 4) return false;
        if (target > *received) {
            const size_t want = static_cast<size_t>(target - *received);
            const int limit = static_cast<int>(10 * static_cast<uint32_t>(want) + responseTimeout_);
            r = serial_.Read(buffer + *received, want, &got, limit, static_cast<int>(frameGap_));
            *received += static_cast<int>(got);
            if (r != plat::SerialResult::Ok && r != plat::SerialResult::Timeout) return false;
        }
        // An exception answer is shorter than the expected one. With 7 bytes expected the target
        // is 9, but the exception brings only 5, so the target drops and the loop ends instead of
        // waiting for the rest.
        if (*received >= 2 && buffer[1] > 0x80) target = 4;
        const int waiting = serial_.BytesWaiting();
        if (waiting <= 0 || *received >= target) return true;
    }
}

uint16_t SerialModbus::TxRxMessage(unsigned char* query, uint16_t queryLength,
                                   unsigned char* response, uint16_t expectedLength,
                                   uint16_t* receivedLength) {
    plat::CriticalSectionLock lock(transactionLock_);
    if (!serial_.IsOpen()) {
        TraceText("ERROR: SerialModbus::TxRxMessage: COM port is not opened");
        return MODBUS_PORT_NOT_OPEN;
    }
    const uint16_t crc = ComputeCRC(query, queryLength);
    // The caller's query buffer needs room for two bytes past queryLength.
    query[queryLength] = static_cast<unsigned char>(crc >> 8);
    query[queryLength + 1] = static_cast<unsigned char>(crc & 0xFF);
    // Leftovers of an earlier exchange would otherwise be read as the start of this answer.
    serial_.Purge(true, true);
    int written = 0;
    if (!WriteQuery(query, queryLength + 2, &written)) return MODBUS_WRITE_ERROR;
    if (written < queryLength + 2) TraceText("TxRx: WriteQuery problem");
    plat::Sleep(20);
    int received = 0;
    if (!ReadResponse(response, expectedLength, &received)) {
        serial_.Purge(true, true);
        return MODBUS_READ_ERROR;
    }
    return CheckResponse(response, received, expectedLength, receivedLength);
}

uint16_t SerialModbus::CheckResponse(const unsigned char* response, int received,
                                     uint16_t expectedLength, uint16_t* receivedLength) {
    // This test comes before the length test, because an exception is usually shorter than the
    // expected response and would pass for a time-out.
    if (received >= 2 && response[1] > 0x80) {
        if (received < 5) return MODBUS_TIMEOUT;
        const uint16_t c = ComputeCRC(response, 3);
        if (response[3] == (c >> 8) && response[4] == (c & 0xFF))
            return static_cast<uint16_t>(MODBUS_EXCEPTION + response[2]);
        return MODBUS_CRC_ERROR;
    }
    // The CRC follows the expected bytes: a frame short of it would hand its CRC out as data.
    if (received < expectedLength + 2) return MODBUS_TIMEOUT;
    // The CRC covers everything received, so surplus bytes at the end also fail the check.
    const uint16_t c = ComputeCRC(response, received - 2);
    if (response[received - 2] != (c >> 8) || response[received - 1] != (c & 0xFF))
        return MODBUS_CRC_ERROR;
    if (receivedLength) {
        *receivedLength = expectedLength;
        if (expectedLength == 0 && received > 4)
            *receivedLength = static_cast<uint16_t>(received - 4);
    }
    return MODBUS_OK;
}

bool SerialModbus::IsConnected(uint8_t slaveAddress) {
    return serial_.IsOpen() && LoopbackTest(slaveAddress) == MODBUS_OK;
}
