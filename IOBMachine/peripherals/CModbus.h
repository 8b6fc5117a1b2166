#pragma once
// The Modbus RTU master: builds each request, hands it to the transport for one exchange,
// checks and unpacks the response and retries failed exchanges. Results are unsigned 16-bit
// status codes (0 success, 0x8000 + e for an exception answer e).
#include <cstdint>

#include "platform/sync/Sync.h"

constexpr uint16_t MODBUS_OK = 0;
constexpr uint16_t MODBUS_TIMEOUT = 1;
constexpr uint16_t MODBUS_INVALID_RESPONSE = 2;
constexpr uint16_t MODBUS_CRC_ERROR = 3;
constexpr uint16_t MODBUS_WRITE_ERROR = 8;
constexpr uint16_t MODBUS_READ_ERROR = 9;
constexpr uint16_t MODBUS_PORT_NOT_OPEN = 10;
constexpr uint16_t MODBUS_LOCK_TIMEOUT = 11;
constexpr uint16_t MODBUS_BAD_ADDRESS = 12;
constexpr uint16_t MODBUS_BAD_QUANTITY = 13;
constexpr uint16_t MODBUS_BAD_PARAMETER = 14;
constexpr uint16_t MODBUS_EXCEPTION = 0x8000;

// The process-wide status texts of the drive control's lines, filled by the first CModbus
// constructor; a code without an entry (or any code before that) reads as "".
namespace ModbusErrorTexts {
const char* Get(uint16_t status);
}

class CModbus {
public:
    static constexpr int kBufferSize = 2048;

    CModbus();
    virtual ~CModbus();
    CModbus(const CModbus&) = delete;
    CModbus& operator=(const CModbus&) = delete;

    virtual const char* GetErrorText(uint16_t status);
    virtual uint16_t TxRxMessage(unsigned char* query, uint16_t queryLength,
                                 unsigned char* response, uint16_t expectedLength,
                                 uint16_t* receivedLength) = 0;
    virtual bool IsConnected(uint8_t slaveAddress) = 0;

    uint16_t ReadCoilStatus(uint8_t slave, uint16_t address, uint16_t count, uint8_t* bits);
    uint16_t ReadInputStatus(uint8_t slave, uint16_t address, uint16_t count, uint8_t* bits);
    uint16_t ReadHoldingRegisters(uint8_t slave, uint16_t address, uint16_t count, uint16_t* words);
    uint16_t ReadInputRegisters(uint8_t slave, uint16_t address, uint16_t count, uint16_t* words);
    uint16_t ForceSingleCoil(uint8_t slave, uint16_t address, int state);
    uint16_t ForceSingleCoilOnce(uint8_t slave, uint16_t address, int state);
    uint16_t PresetSingleRegister(uint8_t slave, uint16_t address, uint16_t value);
    uint16_t PresetMultipleRegisters(uint8_t slave, uint16_t address, uint16_t count,
                                     const uint16_t* words);
    uint16_t LoopbackTest(uint8_t slave);

    static void RegistersToString(const uint16_t* words, char* text, int count);
    static void StringToRegisters(const char* text, int count, uint16_t* words);
    // Modbus RTU CRC-16, the byte that goes first on the wire in the high half.
    static uint16_t ComputeCRC(const unsigned char* data, int length);

    uint16_t retryCount = 5;

protected:
    unsigned char* txBuffer_;
    unsigned char* rxBuffer_;
    uint16_t queryLength_ = 0;
    uint16_t expectedLength_ = 0;
    char text_[256] = {};
    plat::CriticalSection transactionLock_;

private:
    enum class Check { Echo6, ReadBits, ReadWords, ReadWordsNoCount };
    uint16_t ReadBits(uint8_t function, uint8_t slave, uint16_t address, uint16_t count,
                      uint8_t* bits);
    uint16_t ReadWords(uint8_t function, uint8_t slave, uint16_t address, uint16_t count,
                       uint16_t* words);
    void PutHeader(uint8_t slave, uint8_t function, uint16_t address, uint16_t value);
    // Runs the exchange up to retryCount times until the response passes `check`.
    uint16_t Exchange(Check check, int attempts);
};
