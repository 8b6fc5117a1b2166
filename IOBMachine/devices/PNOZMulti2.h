#pragma once
// The framed serial protocol of the PNOZmulti 2 safety systems: a 12-byte request names a
// service and an index; the response carries a length, a payload with a check sum and an
// echo of service and index. Every operation holds the object's lock.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IOBMachine/peripherals/SerialComm.h"
#include "platform/sync/Sync.h"

class PNOZMulti2 {
public:
    enum Status : int {
        kOk = 0,
        kBadPort = 2,
        kNotOpen = 3,
        kWriteFailed = 4,
        kReadFailed = 5,
        kBadSum = 6,
        kRefused = 8,
        kErrorReply = 9,
        kMalformed = 10,
        kBadEcho = 11
    };
    static constexpr int kPayloadSize = 13;
    static constexpr int kWordCount = 101;  // diagnostic words by element id 0..100

    explicit PNOZMulti2(int port);
    // On another port object (a test's or a fuzzing target's); null: the COM port's.
    PNOZMulti2(int port, std::unique_ptr<SerialComm> comm);
    ~PNOZMulti2();
    PNOZMulti2(const PNOZMulti2&) = delete;
    PNOZMulti2& operator=(const PNOZMulti2&) = delete;

    int SetComPort(int port);
    // True on failure.
    bool Open();
    void Close();
    bool IsOpen();

    int ReadVersion(uint32_t& productNo, uint32_t& serialNo, std::string& name, uint16_t& version);
    int ReadIOData(std::vector<int32_t>& states);
    int ReadAlarmStates(std::vector<int32_t>& states);
    // words[0] = 0; groups 0..lastGroup fill words 1 onward (at least kWordCount words).
    int ReadDiagnosticWords(uint16_t* words, int lastGroup);

    // One service exchange; the payload's bytes past the received frame read 0.
    int Exchange(uint8_t service, uint8_t index, uint8_t* payload);

private:
    int ReadResponse(uint8_t* frame, int& length);

    std::unique_ptr<SerialComm> ownComm_;
    SerialComm& comm_;
    int port_ = 0;
    int lastReadStatus_ = SC_OK;
    plat::CriticalSection lock_;
};
