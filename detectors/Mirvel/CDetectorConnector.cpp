#include "detectors/Mirvel/CDetectorConnector.h"

#include <cstring>
#include <sstream>
#include <vector>

#include "detectors/Mirvel/CTCPDetector.h"

namespace mirvel {

CDetectorConnector::CDetectorConnector(const char* connection) {
    for (int& k : kinds_) k = kKindUsbBoard;
    if (!connection || std::strlen(connection) >= 256) {
        usbEntries = 4;
    } else {
        std::vector<std::string> pieces;
        std::stringstream in(connection);
        std::string piece;
        while (std::getline(in, piece, ',') && pieces.size() < 4)
            if (!piece.empty()) pieces.push_back(piece);
        for (size_t i = 0; i < pieces.size(); ++i) {
            const std::string& p = pieces[i];
            if (p == "USB") {
                ++usbEntries;
            } else if (p.compare(0, 3, "TCP") == 0) {
                kinds_[i] = kKindNetwork;
                const size_t colon = p.find(':');
                if (colon != std::string::npos) {
                    // the text after the first ":" up to the next one, empty pieces skipped
                    std::stringstream rest(p.substr(colon + 1));
                    std::string option;
                    while (std::getline(rest, option, ':'))
                        if (!option.empty()) {
                            options_[i] = option;
                            break;
                        }
                }
                ++tcpEntries;
            } else if (p == "MX6USB") {
                kinds_[i] = kKindUsbSerial;
                ++mx6usbEntries;
            }
        }
    }
    // The board and USB serial transports are not part of this build: their slots exist in
    // the string's count but hold no object, so they never attach.
    for (int i = 0; i < 4; ++i)
        if (kinds_[i] == kKindNetwork) slots_[i] = std::make_unique<CTCPDetector>(i, options_[i]);
}

CDetectorConnector::~CDetectorConnector() { Stop(); }

int CDetectorConnector::EnumerateSerialDetectors() { return 0; }

void CDetectorConnector::Stop() {
    for (auto& slot : slots_)
        if (slot) slot->Detach();
    for (auto& slot : slots_) slot.reset();
}

}  // namespace mirvel
