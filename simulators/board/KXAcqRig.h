#pragma once
// A KXAcqWdm driver served from this process on a stepped simulated second-generation board,
// in a runtime folder of its own: tests and benchmarks reach it through the client calls
// exactly as the board library does ("\\.\KXAcq0"), while they step lines and look at the
// board.
#include <memory>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/wdm/DriverHost.h"
#include "simulators/board/KXAcqBoard.h"

namespace sim {

class KXAcqRig {
public:
    explicit KXAcqRig(const KXAcqBoardSettings& settings = KXAcqBoardSettings());
    ~KXAcqRig();

    bool Started() const { return started_; }
    KXAcqBoard& board() { return *board_; }
    wdm::DriverHost& host() { return *host_; }
    const std::string& folder() const { return folder_; }
    void Stop();
    // Loads a small FPGA image through the driver, as the board library does at its start.
    bool BootFpga();

    static constexpr const char* kDevicePath = "\\\\.\\KXAcq0";

private:
    testsupport::ScratchFolder scratch_{"kxacq-rig"};
    std::string folder_;
    std::unique_ptr<KXAcqBoard> board_;
    std::unique_ptr<wdm::DriverHost> host_;
    bool started_ = false;
};

}  // namespace sim
