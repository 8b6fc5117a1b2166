#pragma once
// A KXAcqWdm driver served from this process on a stepped simulated second-generation board,
// in a runtime folder of its own: tests and benchmarks reach it through the client calls
// exactly as the board library does ("\\.\KXAcq0"), while they step lines and look at the
// board.
#include <cstdint>
#include <memory>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/wdm/DriverHost.h"
#include "simulators/board/KXAcqBoard.h"

namespace sim {

class KXAcqRig {
public:
    // `folder`: serve in that runtime folder (beside another rig's driver) instead of one of
    // its own.
    explicit KXAcqRig(const KXAcqBoardSettings& settings = KXAcqBoardSettings(),
                      const std::string& folder = "");
    ~KXAcqRig();

    bool Started() const { return started_; }
    KXAcqBoard& board() { return *board_; }
    wdm::DriverHost& host() { return *host_; }
    const std::string& folder() const { return folder_; }
    void Stop();
    // Loads a small FPGA image through the driver, as the board library does at its start
    // (also into a driver that runs as a process of its own).
    static bool BootFpga();
    // Leaves the record of a passed cable compensation in the driver, so the board library's
    // next start-up with this clock and port count skips its line-interface test.
    bool RecordCableCompensation(uint32_t lifClockMHz, uint32_t ports);

    static constexpr const char* kDevicePath = "\\\\.\\KXAcq0";

private:
    testsupport::ScratchFolder scratch_{"kxacq-rig"};
    std::string folder_;
    std::unique_ptr<KXAcqBoard> board_;
    std::unique_ptr<wdm::DriverHost> host_;
    bool started_ = false;
};

}  // namespace sim
