#pragma once
// The whole description of a network detector sent back to it (an HTTP PUT to the address its
// discovery gave), as the configuration dialog and the firmware update end.
#include <string>

#include "tools/Probix/access/Detector.h"

namespace ViewModel {

// True exactly when the status text begins with "200".
bool StatusIs200(const std::string& status);
// The detector's description put to its description address; false for a detector that is
// not a network one and for every reply that is not "200".
bool HttpStatusIs200(CVNQ::Detector* detector);

}  // namespace ViewModel
