// Lines fed on one thread while another reads the last line under LineLock and the statistics
// thread closes its seconds (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "Base/testsupport/WaitUntil.h"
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
    std::atomic<size_t> seen{0};  // lines the reader found
    std::thread reader([&] {
        while (!done) {
            const auto line = d->CopyLastLine();
            if (!line.empty()) {
                EXPECT_EQ(line.size(), 136u);
                ++seen;
            }
            d->DiodeStatistics.CopyResults();
            std::this_thread::yield();
        }
    });
    const auto closedWithLines = [&] {
        const auto records = d->DiodeStatistics.CopyResults();
        return std::any_of(records.begin(), records.end(), [](const DiodeSecond& r) { return r.Lines > 0; });
    };
    std::thread feeder([&] {
        Detector::DiodeLineReceiver receiver;
        Feed feed{d};
        receiver.NewLine.Subscribe(&feed, &Feed::OnLine);
        // 1300 ms, and on while a loaded machine has not yet let every thread do its part
        const auto start = std::chrono::steady_clock::now();
        const auto fed = [&](std::chrono::milliseconds length) {
            return std::chrono::steady_clock::now() - start >= length;
        };
        while (!fed(std::chrono::milliseconds(1300)) ||
               (!(d->Counters.TotalLines > 200 && seen > 0 && closedWithLines()) &&
                !fed(testsupport::kWaitLimit)))
            receiver.Receive(stream.data(), int32_t(stream.size()));
        done = true;
    });
    feeder.join();
    reader.join();
    EXPECT_GT(seen.load(), 0u) << "timed out waiting for the reader to find a line";
    EXPECT_GT(d->Counters.TotalLines, 200u) << "timed out waiting for 200 lines";
    // the statistics thread closed at least one second with lines
    EXPECT_TRUE(closedWithLines()) << "timed out waiting for a closed second with lines";
}

}  // namespace
