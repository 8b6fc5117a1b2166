// Lines fed on one thread while another reads the last line under LineLock and the statistics
// thread closes its seconds (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "detectors/link/DiodeLineReceiver.h"
#include "tools/Probix/testsupport/FakeInterface.h"

namespace {

struct Feed {
    CVNQ::Detector* detector;
    void OnLine(Detector::DiodeLineReceiver*, Detector::NewLineEventArgs* args) {
        detector->OnNewLine(args->LineId, *args->Diodes);
    }
};

TEST(DetectorConcurrencyTest, FeedReadAndCloseSecondsTogether) {
    probixtest::RecordingSink sink;
    probixtest::FakeInterface interface(&sink);
    CVNQ::Detector* d = interface.Add();
    d->Info.NumberOfModules = 2;
    d->Info.DiodesPerModule = 68;
    d->Info.ApplyModuleGeometry();
    d->CollectChannelHistory = true;

    std::vector<uint8_t> stream;
    for (uint16_t id = 0; id < 200; ++id) {
        const uint8_t header[] = {0x55, 0xAA, uint8_t(id), 0, 136, 0};
        stream.insert(stream.end(), header, header + 6);
        for (int k = 0; k < 136; ++k) {
            stream.push_back(uint8_t(id + k));
            stream.push_back(0x01);
        }
    }
    std::atomic<bool> done{false};
    std::thread reader([&] {
        size_t seen = 0;
        while (!done) {
            const auto line = d->CopyLastLine();
            if (!line.empty()) {
                EXPECT_EQ(line.size(), 136u);
                ++seen;
            }
            d->DiodeStatistics.CopyResults();
            std::this_thread::yield();
        }
        EXPECT_GT(seen, 0u);
    });
    std::thread feeder([&] {
        Detector::DiodeLineReceiver receiver;
        Feed feed{d};
        receiver.NewLine.Subscribe(&feed, &Feed::OnLine);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1300);
        while (std::chrono::steady_clock::now() < end)
            receiver.Receive(stream.data(), int32_t(stream.size()));
        done = true;
    });
    feeder.join();
    reader.join();
    EXPECT_GT(d->Counters.TotalLines, 200u);
    // the statistics thread closed at least one second with lines
    const auto records = d->DiodeStatistics.CopyResults();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const DiodeSecond& r) { return r.Lines > 0; }));
}

}  // namespace
