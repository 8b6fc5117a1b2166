#pragma once
// The ZJW shutter control board behind a TAVO board's shutter registers A and B: timing values
// and the output word written to A, the status word read from A (with the select of the last
// word written in bits 28 to 31), the belt position and live status bits read from B. A rise
// of the simulated photo eye (output bit 23) at belt position p opens shutter 1 from
// p + delay 1 for hold 1 positions and shutter 2 likewise; the open and closed feedback
// follow the open commands. Errors are injected, once or persistent; the clear bits 8 to 11
// remove the ones that are not persistent. A pulse of bit 5 clears the lists: status bit 17
// stays on for the next three reads of A. A word selecting register 9 makes A answer the coded
// plates until another select. With the simulated feedback on (output bit 13, as the automatic
// shutter tests set it) and a belt simulation pulse written (select 10), the board runs its own
// belt, one position per pulse on and off, in place of the encoder's; a photo-eye simulation
// pulse (select 11) then makes its own photo eye, on and off for that time, whose rises open the
// shutters as those of bit 23 do. Not thread-safe: the board calls it under its lock.
#include <cstdint>
#include <vector>

namespace sim {

class ZjwShutterController {
public:
    enum Shutter { k1A = 0, k1B, k2A, k2B };
    // A word written to register A at the belt position (encoder counts since power-on).
    void Write(uint32_t word, uint64_t belt);
    // The board's time (steady clock, ns), given before each access: it drives the belt and
    // photo-eye simulation.
    void Advance(int64_t nowNs);
    uint32_t ReadA(uint64_t belt);
    uint32_t ReadB(uint64_t belt);
    // The status word without the select bits.
    uint32_t Status(uint64_t belt) const;

    void InjectError(Shutter s, bool persistent);
    void ReleaseError(Shutter s);  // a persistent error goes at the next clear
    void SetFpgaRevision(uint32_t revision) { revision_ = revision & 0xF; }
    // The coded louver plates that register 9 reports (4-bit codes, each with an odd parity
    // bit; a parity error flips it).
    void SetCodedPlates(int left, int right, bool leftParityError = false,
                        bool rightParityError = false);
    // Timing values as the board decoded them (delay, hold in positions).
    uint32_t Delay(int shutter) const { return delay_[shutter]; }
    uint32_t Hold(int shutter) const { return hold_[shutter]; }
    uint32_t Outputs() const { return outputs_; }
    const std::vector<uint32_t>& Written() const { return written_; }

private:
    struct Window {
        uint64_t from, to;  // [from, to)
    };
    bool Open(int shutter, uint64_t belt) const;
    bool Simulating() const;
    // The belt the shutters follow: the simulated one while it runs.
    uint64_t Belt(uint64_t encoder) const { return Simulating() ? simBelt_ : encoder; }
    void OpenWindows(uint64_t belt);
    void DropPassedWindows(uint64_t belt);

    uint32_t outputs_ = 0;
    uint32_t select_ = 0;
    uint32_t delay_[2] = {5000, 5000};
    uint32_t hold_[2] = {500, 500};
    std::vector<Window> windows_[2];
    bool error_[4] = {};
    bool persistent_[4] = {};
    int clearanceReads_ = 0;
    uint32_t revision_ = 2;
    uint32_t plates_ = 0;  // register 9 without its select
    uint32_t beltPulseMs_ = 0, eyePulseMs_ = 0;  // 0: never written
    int64_t simStartNs_ = -1;  // -1: the simulation is off
    uint64_t simBelt_ = 0;
    int64_t eyeRises_ = 0;  // of the simulated photo eye since the start
    bool simEye_ = false;
    std::vector<uint32_t> written_;
};

}  // namespace sim
