// Serves one simulated photon-counting detector on ADDRESS (a loopback address of its own)
// until stopped (SIGINT or SIGTERM), for whole-program runs: ten imaging units (5120 pixels,
// 2560 lines in 4x4 binning), a ready detector with housekeeping values on its boards, a
// humidity that rises by 0.1 % every second and a master board that reports status bits
// 0, 8 and 9. Prints "zvdetector ready" once it listens.
//   zvdetector-serve ADDRESS
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <ctime>

#include "simulators/zvdetector/ZvDetectorSim.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zvdetector-serve ADDRESS\n");
        return 2;
    }
    // The signals wait for sigwait here; the simulator's threads never take them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    sim::ZvDetectorSim detector(argv[1]);
    if (!detector.Started()) {
        std::fprintf(stderr, "zvdetector-serve: cannot listen on %s\n", argv[1]);
        return 1;
    }
    detector.SetGeometry(10, 64, 256, 2);
    detector.SetPixels([](int, int r, int x, uint16_t& a, uint16_t& b) {
        b = static_cast<uint16_t>(2000 + 10 * r);
        a = static_cast<uint16_t>(b + 3000 + x);
    });
    detector.SetRegister(1, 0x50000F60, 1);  // ready
    detector.SetCanFloat(1, 30, 20.0f);      // target temperature
    detector.SetCan(1, 197, 0x0109);         // firmware 1.9
    detector.SetCanFloat(1, 22, 350.0f);     // high voltage
    detector.SetCanFloat(2, 137, 4500.0f);   // maximum Peltier voltage, mV
    for (unsigned board = 1; board <= 8; ++board) {
        detector.SetCanFloat(board, 2, 1.8f);  // ASIC voltage
        detector.SetCanFloat(board, 6, 3.2f);  // Peltier voltage
        detector.SetCanFloat(board, 8, 0.9f);  // ASIC current
        detector.SetCanFloat(board, 9, 1.1f);  // Peltier current
        detector.SetCanFloat(board, 23, 2400.0f);  // fan
        for (unsigned asic = 0; asic < 6; ++asic) detector.SetCanFloat(board, 24 + asic, 21.5f);
    }
    detector.SetCan(1, 33, 0x00301);  // master: bits 0, 8 and 9
    std::printf("zvdetector ready\n");
    std::fflush(stdout);

    const timespec second{1, 0};
    for (int tick = 0;; ++tick) {
        detector.SetCanFloat(1, 4, 40.0f + 0.1f * static_cast<float>(tick % 500));
        siginfo_t info;
        if (sigtimedwait(&stop, &info, &second) > 0) break;
    }
    return 0;
}
