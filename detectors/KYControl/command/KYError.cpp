#include "detectors/KYControl/command/KYError.h"

namespace {

const char* const kKYMessages[] = {
        "Success",
        "Unknown command channel type",
        "Unknown image channel type",
        "No image channel",
        "Command channel is not open",
        "USB device open failed",
        "USB command send failed",
        "USB command receive failed",
        "USB image channel open failed",
        "USB image channel receive failed",
        "Net command channel connect failed",
        "Net image channel connect failed",
        "Net command channel send failed",
        "Net command channel receive failed",
        "Net image channel receive failed",
        "Serial port open failed",
        "Serial command channel return time out",
        "Command channel return error",
        "Frame buffer allocate failed",
        "No image object",
        "KYP packet length error",
        "None KYP packet ",
        "Packet Memory allocate Failed",
        "Frame Memory allocate Failed",
        "dual energy packet check error",
        "Net Connection Lost",
        "MENDRIK Command analysis Failed.",
        "Illegal command for Mendrik",
        "Target address is missing",
        "Operands are missing",
        "Redundant operands",
        "Target device is unreadable",
        "Target device is not writeable",
        "Target device does not exist",
        "Command length dismatch",
        "Gig net command channel connect failed",
        "Gig net image channel connect failed",
        "Gig net command channel send failed",
        "Gig net command channel receive failed",
        "Gig net image channel receive failed",
};

}  // namespace

const char* KYErrorMessage(long id) {
    constexpr long count = static_cast<long>(sizeof kKYMessages / sizeof kKYMessages[0]);
    return id >= 0 && id < count ? kKYMessages[id] : "ErrorHappen";
}

CKYException::CKYException(long errorId) : id(errorId), message(KYErrorMessage(errorId)) {}
