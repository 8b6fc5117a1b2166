#pragma once
// The Modbus RTU transport over one COM port: frames a query with its CRC, writes it and
// reads the response within the frame gap and the response time-out.
#include <cstdint>

#include "IOBMachine/peripherals/CModbus.h"
#include "platform/serial/SerialPort.h"

class SerialModbus : public CModbus {
public:
    SerialModbus() = default;
    ~SerialModbus() override;

    uint16_t TxRxMessage(unsigned char* query, uint16_t queryLength, unsigned char* response,
                         uint16_t expectedLength, uint16_t* receivedLength) override;
    bool IsConnected(uint8_t slaveAddress) override;

    void SetPort(uint8_t number) { port_ = number; }
    void SetBaudRate(uint32_t rate) { baudRate_ = rate; }
    void SetParity(uint8_t code) { parity_ = code; }
    void SetStopBits(uint8_t code) { stopBits_ = code; }
    void SetByteSize(uint16_t bits) { dataBits_ = bits; }
    uint8_t GetPort() const { return port_; }
    uint32_t GetFrameGap() const { return frameGap_; }
    bool IsPortOpen() const { return serial_.IsOpen(); }

    bool OpenPort(uint8_t number = 0, uint32_t rate = 0, uint8_t parity = 0xFF);

    // The status of the `received` bytes read for a query that expects `expectedLength`
    // (without CRC): an exception answer, a short or a corrupted response, or MODBUS_OK with
    // the length given to the caller (a fuzzing target checks responses so too).
    static uint16_t CheckResponse(const unsigned char* response, int received,
                                  uint16_t expectedLength, uint16_t* receivedLength);
    bool ClosePort();

protected:
    bool WriteQuery(const unsigned char* bytes, int count, int* written);
    bool ReadResponse(unsigned char* buffer, uint16_t expectedLength, int* received);

    plat::SerialPort serial_;
    uint8_t port_ = 3;
    uint32_t baudRate_ = 19200;
    uint8_t parity_ = 0;
    uint8_t stopBits_ = 0;
    uint16_t dataBits_ = 8;
    uint32_t responseTimeout_ = 1000;
    uint32_t frameGap_ = 100;
};
