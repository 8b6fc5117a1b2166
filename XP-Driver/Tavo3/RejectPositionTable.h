#pragma once
// Reject and box-detect outputs driven by belt position from the line interrupt: windows of
// positions with the outputs active there, pulse-type rejecters with their own length, and
// reject-verify commands carried in the upper half of the reject output word. One instance
// lives in each board driver's device extension; the driver runs LineStep in its
// interrupt routine and the other operations under the interrupt's lock.
#include <cstdint>

#include "XP-Driver/Tavo3/RejectRecords.h"

// The three board registers the table writes, and the stall between a verify command and
// its clearing word.
class RejectOutputRegisters {
public:
    virtual void WriteRejectWord(uint32_t value) = 0;
    virtual void WriteErb1(uint32_t value) = 0;
    virtual void WriteErb2(uint32_t value) = 0;
    virtual void Stall(uint32_t microseconds) = 0;

protected:
    ~RejectOutputRegisters() = default;
};

// The reject word and both extended boards' words of one board, written through its
// driver's register access; the stall is the kernel's busy wait.
class RejectWordRegisters final : public RejectOutputRegisters {
public:
    using WriteFn = void (*)(void* device, uint32_t offset, uint32_t value);
    RejectWordRegisters(WriteFn write, void* device, uint32_t rejectWord, uint32_t erb1,
                        uint32_t erb2)
        : write_(write), device_(device), rejectWord_(rejectWord), erb1_(erb1), erb2_(erb2) {}
    void WriteRejectWord(uint32_t v) override { write_(device_, rejectWord_, v); }
    void WriteErb1(uint32_t v) override { write_(device_, erb1_, v); }
    void WriteErb2(uint32_t v) override { write_(device_, erb2_, v); }
    void Stall(uint32_t microseconds) override;

private:
    WriteFn write_;
    void* device_;
    uint32_t rejectWord_, erb1_, erb2_;
};

class RejectPositionTable;

// Pattern and verify requests as the drivers run them under their interrupt's lock
// (KeSynchronizeExecution with Run); the time-stamp source and the transfer state are read
// there, under the lock.
struct RejectPatternRequest {
    RejectPositionTable* table;
    const uint32_t* source;
    RejectPatternRecord record;
    uint32_t reply[2];
    static bool Run(void* context);
};

struct RejectVerifyRequest {
    RejectPositionTable* table;
    const uint32_t* running;  // line transfer runs when not 0
    RejectOutputRegisters* out;
    uint32_t stallUs;
    RejectVerifyRecord record;
    int result;  // RejectPositionTable::Verify
    static bool Run(void* context);
};

class RejectPositionTable {
public:
    static constexpr uint32_t kPositions = 0x4000;
    static constexpr uint32_t kEntries = kPositions + 1;  // the last one is passed, never filled
    static constexpr int kRingSize = 64;
    static constexpr uint32_t kVerifyEnd = 0xFFE00000;

    struct Entry {
        uint32_t rejecterMask;
        uint32_t boxDetectMask;
        uint32_t erb1Word;
        uint32_t erb2Word;
        uint16_t pulseLength[8];
    };

    enum class Verify { Done, BadOperation, RingFull };

    void Initialise();
    // False for an unknown kind. `reply` gets {start used, last processed position} for
    // kinds 0 and 1; the record's start is overwritten when the start is moved.
    bool EnterPattern(RejectPatternRecord& record, uint32_t source, uint32_t reply[2]);
    // While line transfer runs the command goes out with the next processed line and its
    // end word with the one after; otherwise it is written at once for `stallUs`.
    Verify VerifyCommand(const RejectVerifyRecord& record, bool running, RejectOutputRegisters& out,
                         uint32_t stallUs);
    // Rejecter 1..8, type 0 window or other pulse (already checked by the driver).
    void SetPulseType(int rejecter, int type, uint32_t source);
    void SourceChanged(uint32_t source);
    // Once per processed line, in line order, with the line's time-stamp value.
    void LineStep(uint32_t value, uint32_t source, RejectOutputRegisters& out);

    // State, in the order the drivers keep it.
    uint32_t lastProcessed;
    Entry table[kEntries];
    uint16_t pulseTimers[8];
    int32_t ringRead;
    int32_t ringWrite;
    uint32_t ring[kRingSize];
    uint32_t rejecterShadow;
    uint32_t erb1Shadow;
    uint32_t erb2Shadow;
    uint32_t boxDetectShadow;
    uint32_t typeMask;
    uint32_t pulseTypes[8];

    // The verify command word of a record, before it is sent.
    static uint32_t VerifyWord(uint8_t operation, uint32_t rejecter, uint32_t interval);

private:
    bool CountDown();
    bool LoadTimers(uint32_t position);
};
