#pragma once
// The Balluff BIS RFID readers: read and write telegrams ending with a block check character
// (the XOR of all bytes before it), acknowledged with ACK or refused with NAK. The C620 has
// two heads and answers a status command; the V610 has four and answers a version command.
#include <cstdint>
#include <memory>
#include <string>

#include "IOBMachine/peripherals/SerialComm.h"

class BalluffRFID {
public:
    enum Status : int {
        kBccError = 1000,
        kStatusError = 1001,
        kInvalidParameter = 1002,
        kNoCarrier = 1003,
        kDataError = 1004,
        kWriteFailed = 1005
    };

    virtual ~BalluffRFID() = default;
    virtual int Open() = 0;
    virtual int Close() = 0;
    virtual int ReadHead1(uint8_t* buffer, int count) = 0;
    virtual int ReadHead2(uint8_t* buffer, int count) = 0;
    virtual int ReadHead3(uint8_t* buffer, int count) = 0;
    virtual int ReadHead4(uint8_t* buffer, int count) = 0;
    virtual int WriteHead1(const uint8_t* data, int count) = 0;
    virtual int WriteHead2(const uint8_t* data, int count) = 0;
    virtual int WriteHead3(const uint8_t* data, int count) = 0;
    virtual int WriteHead4(const uint8_t* data, int count) = 0;
    virtual const char* GetErrorText(int status) = 0;
    virtual int GetPort() = 0;
    virtual void SetPort(int port) = 0;
    virtual int GetBaudRate() = 0;
    virtual void SetBaudRate(int baud) = 0;
    virtual int GetDataBits() = 0;
    virtual void SetDataBits(int bits) = 0;
    virtual int GetParity() = 0;
    virtual void SetParity(int parity) = 0;
    virtual int GetStopBits() = 0;
    virtual void SetStopBits(int stopBits) = 0;
};

// What both readers share: the port, the telegrams and the heads' reads and writes.
class BalluffReader : public BalluffRFID {
public:
    ~BalluffReader() override;
    int Open() override;
    int Close() override;
    int ReadHead1(uint8_t* b, int n) override { return ReadHead(1, b, n); }
    int ReadHead2(uint8_t* b, int n) override { return ReadHead(2, b, n); }
    int ReadHead3(uint8_t* b, int n) override { return ReadHead(3, b, n); }
    int ReadHead4(uint8_t* b, int n) override { return ReadHead(4, b, n); }
    int WriteHead1(const uint8_t* d, int n) override { return WriteHead(1, d, n); }
    int WriteHead2(const uint8_t* d, int n) override { return WriteHead(2, d, n); }
    int WriteHead3(const uint8_t* d, int n) override { return WriteHead(3, d, n); }
    int WriteHead4(const uint8_t* d, int n) override { return WriteHead(4, d, n); }
    const char* GetErrorText(int status) override;
    int GetPort() override { return port_; }
    void SetPort(int port) override { port_ = port; }
    int GetBaudRate() override { return baudRate_; }
    void SetBaudRate(int baud) override { baudRate_ = baud; }
    int GetDataBits() override { return dataBits_; }
    void SetDataBits(int bits) override { dataBits_ = bits; }
    int GetParity() override { return parity_; }
    void SetParity(int parity) override { parity_ = parity; }
    int GetStopBits() override { return stopBits_; }
    void SetStopBits(int stopBits) override { stopBits_ = stopBits; }

protected:
    // comm: another port object (a test's or a fuzzing target's); null: the COM port's.
    BalluffReader(int heads, std::unique_ptr<SerialComm> comm)
        : ownComm_(comm ? std::move(comm) : std::make_unique<SerialComm>()), comm_(*ownComm_),
          heads_(heads) {}
    // The probe after opening: status (C620) or version (V610).
    virtual int Probe() = 0;
    virtual void SetTimeouts() = 0;
    // "L"/"P" telegram of a head and count.
    virtual std::string Telegram(char command, int head, int count) const = 0;

    int SendWithBcc(const std::string& bytes);
    // n bytes, with a trailing BCC checked and removed when withBcc.
    int Receive(uint8_t* buffer, int n, bool withBcc);
    void Resynchronise();
    int ReadHead(int head, uint8_t* buffer, int count);
    int WriteHead(int head, const uint8_t* data, int count);

    std::unique_ptr<SerialComm> ownComm_;
    SerialComm& comm_;
    int port_ = -1, baudRate_ = 9600, dataBits_ = 8, parity_ = 0, stopBits_ = 0;
    int heads_;
};

class BalluffBisC620RFID : public BalluffReader {
public:
    explicit BalluffBisC620RFID(std::unique_ptr<SerialComm> comm = nullptr)
        : BalluffReader(2, std::move(comm)) {}
    // Reader state from the status command: 5 " ", 4 "H", 0 "L", 1 "P", 2 "R", 3 "W".
    int Status();

protected:
    int Probe() override { return Status(); }
    void SetTimeouts() override;
    std::string Telegram(char command, int head, int count) const override;
};

class BalluffBisV610RFID : public BalluffReader {
public:
    explicit BalluffBisV610RFID(std::unique_ptr<SerialComm> comm = nullptr)
        : BalluffReader(4, std::move(comm)) {}
    int Version();

protected:
    int Probe() override { return Version(); }
    void SetTimeouts() override {}
    std::string Telegram(char command, int head, int count) const override;
};
