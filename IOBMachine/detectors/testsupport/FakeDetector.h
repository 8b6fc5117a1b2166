#pragma once
// A detector of the USB family for tests and benchmarks. The board object makes it through
// the class table, so what it delivers and what it records are set on the class and shared
// by every one made:
//  - a read returns `error` while it is set;
//  - else it serves the next scripted block once (each line's values are the line's index
//    in the block), or returns that block's error;
//  - else, with `values` set (one or more whole lines), it fills the room it was given with
//    those lines in turn, line words `valueWord | index in the block`;
//  - else it delivers nothing.
// With `calls` set it records Open, Close, SetGain, SetSensitivity and SetLineTime.
#include <cstdint>
#include <string>
#include <vector>

#include "IOBMachine/detectors/Detector.h"

namespace dettest {

class FakeDetector : public Detector {
public:
    struct Block {
        std::vector<uint32_t> words;  // one line word per line
        uint32_t error = 0;           // returned in place of the lines
    };
    // Appends a block to the script; thread-safe against the reads.
    static void Script(Block block);
    // Forgets the script and puts every setting below back (call while no detector reads).
    static void Reset();

    static std::vector<uint16_t> values;
    static uint32_t valueWord;
    static uint32_t error;
    static std::vector<std::string>* calls;
    static uint32_t sensitivityResult;  // what SetSensitivity returns
    static void (*beforeRead)();        // called as each read starts (a test holds it there)

    bool Open(TavoIfc* board, int pixels, int boxes) override;
    void Close() override;
    uint32_t StartDMA() override { return 0; }
    uint32_t StopDMA() override { return 0; }
    uint32_t ReadLines(uint16_t* block, uint64_t& size) override;
    uint32_t SetGain(int level) override;
    uint32_t SetSensitivity(int level) override;
    uint32_t SetLineTime(int microseconds) override;
    int GetLostDMACycles() override { return 0; }
    int GetLostIRQs() override { return 0; }

private:
    static void Record(const std::string& call);
};

}  // namespace dettest
