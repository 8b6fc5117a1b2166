#include "tools/Probix/viewmodel/DescriptionUpload.h"

#include "tools/Probix/net/Description.h"
#include "tools/Probix/utils/WriteLog.h"

namespace ViewModel {

bool StatusIs200(const std::string& status) { return status.substr(0, 3) == "200"; }

bool HttpStatusIs200(CVNQ::Detector* detector) {
    auto* where = detector ? dynamic_cast<CVNQ::TCP::ConnectionProperties*>(detector->Properties) : nullptr;
    if (!where || where->DescriptionLocation.empty()) return false;
    std::string host, path;
    uint16_t port = 80;
    ParseUrl(where->DescriptionLocation, host, port, path);
    std::string body = detector->BuildDescriptionXml();
    const std::string status = WebRequest(host, port, path, body);
    if (!StatusIs200(status)) WriteLog(2, "DETECTOR", "%s: description upload answered %s", detector->Info.Name.c_str(), status.c_str());
    return StatusIs200(status);
}

}  // namespace ViewModel
