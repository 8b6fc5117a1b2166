#pragma once
// A Tavo3 driver served from this process on a stepped simulated board, in a runtime folder
// of its own: tests and benchmarks reach it through the client calls exactly as the board
// library does, while they step lines and look at the board.
#include <cstdint>
#include <memory>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/wdm/DriverHost.h"
#include "simulators/board/Tavo3Board.h"

namespace sim {

class Tavo3Rig {
public:
    explicit Tavo3Rig(const Tavo3BoardSettings& settings = Tavo3BoardSettings());
    ~Tavo3Rig();

    bool Started() const { return started_; }
    Tavo3Board& board() { return *board_; }
    wdm::DriverHost& host() { return *host_; }
    const std::string& folder() const { return folder_; }
    // Stops serving (as the driver process exiting).
    void Stop();
    // The device path the board library finds through the device interface; empty when the
    // device is not there.
    std::string DevicePath() const;
    // Leaves the cable compensation record that a board library which passed the test with
    // these settings leaves in the driver: the next board start-up with them skips its
    // line-interface test of about three seconds.
    bool RecordCableCompensation(uint32_t ports, uint32_t lifClockMHz, uint32_t maxBoardsOnPort);

private:
    testsupport::ScratchFolder scratch_{"tavo3-rig"};
    std::string folder_;
    std::unique_ptr<Tavo3Board> board_;
    std::unique_ptr<wdm::DriverHost> host_;
    bool started_ = false;
};

}  // namespace sim
