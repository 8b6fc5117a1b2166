// The modules' loopback self-test: each front-end module (32 pixels of a line) is switched
// into a test mode in which it sends a known pattern, its echoed settings are checked and
// corrected, and it is switched back.
#include <cstdio>
#include <cstring>
#include <new>

#include "detectors/KYControl/image/KYControl.h"

namespace {

constexpr unsigned long kModulePixels = 32;

}  // namespace

// Replaces any earlier set. The entries aren't initialised, so SetLoopbackParameters must fill
// each index before ConfLoopback uses it. A count of 0 still allocates one entry, so that the null
// test reports only a lack of memory.
int CKYImage::CreateLoopbackParameters(long count) {
    DeleteLoopbackParameters();
    if (count < 0) return 0;
    const size_t n = static_cast<size_t>(count ? count : 1);
    moduleAddress_ = new (std::nothrow) uint32_t[n];
    gain0_ = new (std::nothrow) uint32_t[n];
    gain1_ = new (std::nothrow) uint32_t[n];
    loopbackCount_ = count;
    return moduleAddress_ && gain0_ && gain1_ ? 1 : 0;
}

// Ignored when the index lies outside the created set or an array is missing. A gain of 0 tells
// ConfLoopback not to check that gain.
void CKYImage::SetLoopbackParameters(long index, long address, long gain0, long gain1) {
    if (index < 0 || index >= loopbackCount_ || !moduleAddress_ || !gain0_ || !gain1_) return;
    moduleAddress_[index] = static_cast<uint32_t>(address);
    gain0_[index] = static_cast<uint32_t>(gain0);
    gain1_[index] = static_cast<uint32_t>(gain1);
}

void CKYImage::DeleteLoopbackParameters() {
    delete[] moduleAddress_;
    delete[] gain0_;
    delete[] gain1_;
    moduleAddress_ = gain0_ = gain1_ = nullptr;
    loopbackCount_ = 0;
}

void CKYImage::FreeResults() {
    delete[] modeCheck_;
    delete[] gainCheck_;
    delete[] connectCheck_;
    delete[] modeChangeCheck_;
    modeCheck_ = gainCheck_ = connectCheck_ = modeChangeCheck_ = nullptr;
}

// Returns 0 when all modules pass, -1 when every module fails a phase, otherwise the phase in
// which some failed: 1 disconnected, 2 test mode not entered, 3 wrong settings, 4 normal mode not
// resumed. The check arrays hold 1 for pass and 0 for fail per module, and stay until FreeResults
// or the next run.
int CKYImage::ConfLoopback(long modules, long tries) {
    if (modules < 0) modules = 0;
    if (modules > loopbackCount_) modules = loopbackCount_;  // only modules with parameters
    FreeResults();
    const size_t n = static_cast<size_t>(modules ? modules : 1);
    modeCheck_ = new int[n];
    gainCheck_ = new int[n];
    connectCheck_ = new int[n];
    modeChangeCheck_ = new int[n];
    for (size_t i = 0; i < n; ++i) modeCheck_[i] = gainCheck_[i] = connectCheck_[i] = modeChangeCheck_[i] = 1;

    char reply[CKYDetector::kReplySize + 56] = {};
    // The typed parameters turn int and uint32_t arguments into the unsigned long that %lX and %lu
    // expect.
    auto send = [&](const char* format, unsigned long a = 0, unsigned long b = 0, unsigned long c = 0) {
        char command[100];
        std::snprintf(command, sizeof command, format, a, b, c);
        // Cleared so that GetNumber can't pick up the answer to an earlier command.
        std::memset(reply, 0, sizeof reply);
        Command(command, reply);
    };
    // Only the first line of the frame is examined.
    auto pixel = [&](unsigned long x) { return imageObject_ ? imageObject_->GetPixel(x, 0) : 0xFFFFFFFFul; };
    // Zero is taken as the sign of the test pattern. Module 2, for example, covers pixels 64 to
    // 95.
    auto moduleXor = [&](long i) {
        unsigned long x = 0;
        for (unsigned long k = 0; k < kModulePixels; ++k) x ^= pixel(kModulePixels * i + k);
        return x;
    };
    auto allTo = [&](unsigned long mode) {
        for (long i = 0; i < modules; ++i) send("[DT,%lX,%lu]", moduleAddress_[i], mode);
    };

    send("[CS,R]");
    // Read before the three switches are turned off, since these values are written back at the
    // end.
    const unsigned long gainOn = CKYDetector::GetNumber(reply, 1);
    const unsigned long offsetOn = CKYDetector::GetNumber(reply, 2);
    const unsigned long baselineOn = CKYDetector::GetNumber(reply, 3);
    send("[CS,W,G,0]");
    send("[CS,W,O,0]");
    send("[CS,W,B,0]");
    allTo(7);

    // Into the test mode.
    long disconnected = 0;
    for (int pass = 0; pass < 3; ++pass) {
        Snap();
        long failed = 0, counted = 0;
        for (long i = 0; i < modules; ++i) {
            connectCheck_[i] = modeChangeCheck_[i] = 1;
            // A non-zero XOR means the module isn't sending the pattern yet; the mode command is
            // sent again, and the next pass snaps a new frame to see whether it took.
            if (moduleXor(i) != 0) {
                ++failed, ++counted;
                modeChangeCheck_[i] = 0;
                send("[DT,%lX,%lu]", moduleAddress_[i], 7);
                continue;
            }
            // 32 equal pixels also XOR to zero, so a line stuck at its top value would pass the
            // test above; the last pixel tells the two apart.
            const unsigned long last = pixel(kModulePixels * i + kModulePixels - 1);
            if (last == 0xFFFFF || last == 0xFFFF) {
                ++disconnected, ++counted;
                connectCheck_[i] = 0;
            }
        }
        if (counted == 0) break;
        // Disconnection ends the test in the pass that finds it, without a retry, and is reported
        // ahead of modules that merely failed to switch.
        if (disconnected > 0) {
            if (disconnected == modules) return -1;
            allTo(0);
            return 1;
        }
        if (pass == 2) {
            if (failed == modules) return -1;
            allTo(0);
            return 2;
        }
    }

    // The settings the modules echo in their first pixel.
    if (tries > 0) {
        send("[DA,R]");
        // The mode setting is two bits wide, like the field echoed in the pixel.
        const unsigned long expected = CKYDetector::GetNumber(reply, 1) & 3;
        for (long pass = 0; pass < tries; ++pass) {
            Snap();
            bool allPassed = true;
            for (long i = 0; i < modules; ++i) {
                modeCheck_[i] = gainCheck_[i] = 1;
                const unsigned long p = pixel(kModulePixels * i);
                // The first pixel packs gain 0 in bits 0 to 5, gain 1 in bits 6 to 11 and the mode
                // in bits 12 and 13. 0x2A85 reads as gain 0 = 5, gain 1 = 0x2A, mode 2.
                if ((p >> 12 & 3) != expected) modeCheck_[i] = 0;
                if (gain0_[i] != 0 && (p & 0x3F) != gain0_[i]) {
                    gainCheck_[i] = 0;
                    send("[SG,W,%lX,0,%lX]", moduleAddress_[i], gain0_[i]);
                    plat::Sleep(100);
                }
                if (gain1_[i] != 0 && (p >> 6 & 0x3F) != gain1_[i]) {
                    gainCheck_[i] = 0;
                    send("[SG,W,%lX,1,%lX]", moduleAddress_[i], gain1_[i]);
                    plat::Sleep(100);
                }
                allPassed = allPassed && modeCheck_[i] && gainCheck_[i];
            }
            if (allPassed) break;
            // Sent once for all modules, after the gains have been corrected one by one; the
            // effect shows only in the next pass's frame.
            send("[DA,W,%lX]", expected);
            plat::Sleep(100);
        }
        long bad = 0;
        // Counts from the last frame snapped, so a module that was corrected in an earlier pass
        // and then echoed the right values is not bad.
        for (long i = 0; i < modules; ++i) bad += !(modeCheck_[i] && gainCheck_[i]);
        if (bad > 0) {
            allTo(0);
            return bad == modules ? -1 : 3;
        }
    }

    // Back to normal mode.
    allTo(0);
    for (int pass = 0; pass < 3; ++pass) {
        Snap();
        long still = 0;
        for (long i = 0; i < modules; ++i) {
            modeChangeCheck_[i] = 1;
            // The test is reversed here: a zero XOR means the module still sends the pattern, so
            // it is told again to leave the test mode.
            if (moduleXor(i) == 0) {
                ++still;
                modeChangeCheck_[i] = 0;
                send("[DT,%lX,%lu]", moduleAddress_[i], 0);
            }
        }
        if (still == 0) break;
        if (pass == 2) return still == modules ? -1 : 4;
    }
    send("[CS,W,G,%lX]", gainOn);
    send("[CS,W,O,%lX]", offsetOn);
    send("[CS,W,B,%lX]", baselineOn);
    return 0;
}
