#include "tools/Probix/app/NetworkConfiguration.h"

#include "platform/net/Ipv4.h"
#include "platform/text/Text.h"
#include "tools/Probix/access/Detector.h"
#include "tools/Probix/utils/WriteLog.h"

namespace Probix {

namespace {

const wchar_t* const AreYouSure = L"Are you sure you want to do this?";

}  // namespace

bool ReachableFrom(const Utils::NetworkAdapterInfo& adapter, const std::string& address) {
    uint32_t a = 0;
    if (!plat::net::ParseIpv4(address.c_str(), a)) return false;
    return (a & adapter.mask) == (adapter.address & adapter.mask);
}

bool ApplyNetworkConfiguration(CVNQ::Detector* detector, const MX6USB::ConfigurationForm& form,
                               const Utils::NetworkAdapterInfo& adapter, const ConfigurationPrompts& prompts,
                               const std::function<bool(CVNQ::Detector*)>& send) {
    if (!detector || !detector->Properties) return true;
    bool confirmed = false;
    if (form.AutomaticIp && !adapter.dhcp) {
        if (!prompts.Confirm(L"There is no DHCP server present to automatically assign an IP address.\n\n"
                             L"OK to make this change in any case?",
                             AreYouSure, true))
            return true;
        confirmed = true;
    }
    MX6USB::EntryError error;
    const bool valid = MX6USB::CheckForm(form, error);
    // The serial number and the address come first; the reachability question stands between
    // them and the other entries.
    if (!valid && (error.Focus == 2001 || error.Focus == 2003)) {
        prompts.Warn(plat::Utf8ToWide(error.Message), L"Invalid Entry", error.Focus);
        return false;
    }
    if (!form.AutomaticIp && !ReachableFrom(adapter, form.IpAddress)) {
        if (!prompts.Confirm(L"The chosen IP Address is NOT reachable from this PC.\nThis means this PC will NOT be "
                             L"able to communicate with this detector once applied.\n\nOK to make this change?",
                             AreYouSure, true))
            return true;
        confirmed = true;
    }
    if (!valid) {
        prompts.Warn(plat::Utf8ToWide(error.Message), L"Invalid Entry", error.Focus);
        return false;
    }
    if (!confirmed && !prompts.Confirm(L"OK to send settings to the detector?", L"Configuration Update", false))
        return true;
    PropertyMap& map = detector->Properties->Properties;
    const PropertyMap before = map;
    MX6USB::ApplyForm(form, map);
    CVNQ::IInterface* io = detector->Interface;
    const bool wasConnected = io && io->IsConnected(detector);
    if (io) io->Disconnect(detector);
    if (!send(detector)) {
        // Not taken: the detector still runs on its old description, and so does the tool.
        map = before;
        if (io && wasConnected) io->Connect(detector);
        WriteLog(2, "DETECTOR", "%s: the new configuration was not taken", detector->Info.Name.c_str());
        prompts.Warn(L"Oops, something went wrong!\n\nCouldn't apply the updated configuration...",
                     L"Configuration Update Failed", 0);
    }
    return true;
}

}  // namespace Probix
