#include "simulators/board/Tavo3Rig.h"

#include <cstdlib>

#include "XP-Driver/Tavo3/Tavo3Driver.h"

namespace sim {

Tavo3Rig::Tavo3Rig(const Tavo3BoardSettings& settings) : folder_(scratch_.Path().string()) {
    setenv("TESSARO_RUNTIME_DIR", folder_.c_str(), 1);
    board_ = std::make_unique<Tavo3Board>(settings);
    host_ = std::make_unique<wdm::DriverHost>("Tavo3", *board_);
    started_ = wdm::NT_SUCCESS(host_->Start(tavo3::DriverEntry));
}

Tavo3Rig::~Tavo3Rig() {
    Stop();
    host_.reset();
    board_.reset();
}

void Tavo3Rig::Stop() {
    if (host_) host_->Stop();
}

}  // namespace sim
