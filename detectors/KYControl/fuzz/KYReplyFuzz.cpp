// Feeds arbitrary bytes to the readers of the command channel's replies: byte 0 picks the
// form (even: bracket replies as they come off a socket or the serial line, cut into pieces;
// odd: a register frame answer of a register-based detector, at most the receive buffer's
// 200 bytes). A collected reply is one bracket text within the reply buffer; its status and
// fields read from it alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "detectors/KYControl/command/KYDetector.h"

namespace {

void Fields(const char* reply) {
    (void)CKYDetector::ReplyStatus(reply);
    for (long n = 0; n < 8; ++n) (void)CKYDetector::GetNumber(reply, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool registers = data[0] & 1;
    const uint8_t piece = static_cast<uint8_t>((data[0] >> 1) + 1);
    ++data;
    --size;
    if (registers) {
        const int n = static_cast<int>(size < CKYDetector::kReplySize ? size : CKYDetector::kReplySize);
        const std::string text = CKYDetector::RegisterAnswerText(data, n);
        if (text.size() >= CKYDetector::kReplySize || text.size() < 3 || text.front() != '[' ||
            text.back() != ']')
            std::abort();
        Fields(text.c_str());
        return 0;
    }
    // Replies one after another, as the channel reads them in pieces of the given size.
    char reply[CKYDetector::kReplySize];
    std::memset(reply, 0, sizeof reply);
    CKYDetector::ReplyCollector collect{reply, sizeof reply};
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        if (collect.Add(reinterpret_cast<const char*>(data + at), n)) {
            // A NUL inside is the detector's byte; the text ends where it ends.
            if (collect.have >= sizeof reply || reply[0] != '[' || reply[collect.have - 1] != ']' ||
                reply[collect.have] != '\0')
                std::abort();
            Fields(reply);
            std::memset(reply, 0, sizeof reply);
            collect = CKYDetector::ReplyCollector{reply, sizeof reply};
        } else if (collect.overflow) {
            std::memset(reply, 0, sizeof reply);
            collect = CKYDetector::ReplyCollector{reply, sizeof reply};
        }
    }
    return 0;
}
