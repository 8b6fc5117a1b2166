#pragma once
// OK of the configuration dialog for a network detector: the entries checked with the two
// questions about the address, written into the detector's property map and sent to it as its
// new description. A description the detector did not take leaves the map as it was.
#include <functional>
#include <string>

#include "tools/Probix/net/MX6USBConfiguration.h"
#include "tools/Probix/utils/NetworkAdapters.h"

namespace CVNQ {
class Detector;
}

namespace Probix {

struct ConfigurationPrompts {
    // An OK/Cancel question with a warning or question icon; true on OK.
    std::function<bool(const std::wstring& text, const std::wstring& title, bool warning)> Confirm;
    // A warning box; `focus` the control to put the focus on afterwards (0 none).
    std::function<void(const std::wstring& text, const std::wstring& title, int focus)> Warn;
};

// False while the dialog is to stay open (an entry refused).
bool ApplyNetworkConfiguration(CVNQ::Detector* detector, const MX6USB::ConfigurationForm& form,
                               const Utils::NetworkAdapterInfo& adapter, const ConfigurationPrompts& prompts,
                               const std::function<bool(CVNQ::Detector*)>& send);

// The address's network part under the adapter's mask is the adapter's.
bool ReachableFrom(const Utils::NetworkAdapterInfo& adapter, const std::string& address);

}  // namespace Probix
