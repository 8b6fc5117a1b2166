#pragma once
// A machine on the simulated board for the stages that switch its reserved outputs, made once
// per suite (its start is the slow part), and the outputs' switches read from the board's
// output writes.
#include <ostream>
#include <vector>

#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/ScratchFolder.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "platform/sync/Sync.h"
#include "simulators/board/Tavo3Rig.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"

namespace boardtest {

// One switch of a reserved output (1..4) as the board saw it.
struct OutputEdge {
    int output;
    bool on;
    bool operator==(const OutputEdge&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const OutputEdge& e) {
    return os << "{" << e.output << (e.on ? " on}" : " off}");
}

class BoardMachine {
public:
    static constexpr uint32_t kOutputRegisterA = 0x1080;

    BoardMachine() {
        cfgtest::WriteIni(
                folder_.Path() / "machine.ini",
                "[Acquisition]\nLineType=2\n[LifBoard]\nLIF1=1\n[LIF1]\nNumBoardsOnLIF=2\n");
        {
            // As on a machine whose board passed its line-interface test before: the start
            // skips its three seconds.
            _HardwareConfig hw;
            IOBTavo::FillHardwareConfig(MachineConfig(testsupport::SystemFolder(folder_.Path())), 0,
                                        hw);
            ok_ = rig_.RecordCableCompensation(static_cast<uint32_t>(hw.NumLIFPorts),
                                               static_cast<uint32_t>(hw.LIFClockFrequency),
                                               static_cast<uint32_t>(hw.MaxBoardsOnLIF));
        }
        rig_.board().StartFreeRunning();
        CreateMachine(folder_.SystemPath());
        rig_.board().StopFreeRunning();
    }
    ~BoardMachine() { DeleteMachine(); }
    BoardMachine(const BoardMachine&) = delete;
    BoardMachine& operator=(const BoardMachine&) = delete;

    bool Ok() const { return ok_; }
    sim::Tavo3Rig& Rig() { return rig_; }

    // Switches of the reserved outputs since the log was cleared, waiting until `count` came.
    std::vector<OutputEdge> Edges(size_t count) {
        std::vector<OutputEdge> edges;
        for (int i = 0; i < 500; ++i) {
            edges.clear();
            uint32_t bits = 0;
            for (const auto& w : rig_.board().OutputLog()) {
                if (w.offset != kOutputRegisterA || (w.value >> 28) != 0) continue;
                for (int n = 1; n <= 4; ++n) {
                    const uint32_t bit = 1u << (19 + n);
                    if ((w.value & bit) != (bits & bit)) edges.push_back({n, (w.value & bit) != 0});
                }
                bits = w.value;
            }
            if (edges.size() >= count) break;
            plat::Sleep(10);
        }
        return edges;
    }

private:
    sim::Tavo3Rig rig_;
    testsupport::ScratchFolder folder_{"batch-machine"};
    bool ok_ = false;
};

}  // namespace boardtest
