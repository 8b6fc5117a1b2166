#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/sync/Sync.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/system/Lane.h"
#include "tessaro/system/Tessaro.h"
#include "tessaro/system/tests/SystemTestSupport.h"

using systest::CoreTest;
using systest::LaneSpec;

// Blocks flow and images pass the lane loops while other threads switch setups, save the
// main ini file (which rebuilds every lane) and send lane commands. Clients take the core's
// client lock around what they do with lanes, as the GUI does. Nothing may deadlock, and
// every image must go back to its pool exactly once.
TEST_F(CoreTest, LinesImagesSetupSwitchesAndSavesTogether) {
    WriteMachine();
    std::vector<LaneSpec> lanes;
    for (int l = 0; l < 2; ++l) {
        LaneSpec lane("Lane" + std::to_string(l) + "\\Lane.ini", l * 160, l * 160 + 160, 1, true);
        lane.extraLane = "CurrentSetup=0\n";
        lanes.push_back(lane);
    }
    WriteTree(lanes);
    // A second setup per lane, the same as the first.
    for (int l = 0; l < 2; ++l) {
        const std::string lane = "Lane" + std::to_string(l);
        Write(lane + "/Lane.ini",
              "[Lane]\nName=" + lane + "\nUniqueID=" + std::to_string(l) +
                      "\n[LanePosition]\nStartingPixel=" + std::to_string(l * 160) +
                      "\nEndingPixel=" + std::to_string(l * 160 + 160) +
                      "\n[Setup]\nSetup0=Setup0\\Setup.ini\n"
                      "Setup1=Setup0\\Setup.ini\n");
    }
    Tessaro core(Folder());
    ASSERT_EQ(core.GetLanes().size(), 2u);
    core.SetAcquisitionRunning(true);
    TessaroResourceServer& pools = *core.GetResourceServer();

    std::atomic<bool> stop{false};
    std::atomic<int> produced{0}, switches{0}, saves{0}, commands{0};
    std::vector<std::thread> threads;
    // The line thread: blocks of lines and the start and stop notices.
    threads.emplace_back([&] {
        std::vector<uint16_t> low(4 * 320, 900), high(4 * 320, 700);
        uint32_t positions[4] = {}, flags[4] = {2, 2, 2, 2};
        uint32_t position = 0;
        for (int i = 0; !stop; ++i) {
            for (uint32_t& p : positions) p = (position++) & 0x3FFF;
            Tessaro::OnLineData(reinterpret_cast<uint64_t>(&core), low.data(), high.data(), 4,
                                positions, 0, flags, nullptr, nullptr);
            if (i % 50 == 0) {
                uint32_t code = 1 + (i / 50) % 2;
                Tessaro::OnLineData(reinterpret_cast<uint64_t>(&core), nullptr, nullptr, 0, &code,
                                    0, nullptr, nullptr, nullptr);
            }
            // Blocks come at the belt's pace, not back to back: a tight loop would hold the
            // core lock nearly all the time and keep the other threads waiting for seconds.
            plat::Sleep(1);
        }
    });
    // Finished images into the lanes' queues, under the core lock as the acquisition does.
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            ImageInfo* image = pools.GetImageInfoWithImages(1, 8, 4, 2, true);
            if (!image) continue;
            {
                plat::CriticalSectionLock guard(core.GetCoreLock());
                const auto& all = core.GetLanes();
                if (!all.empty()) {
                    all[size_t(i) % all.size()]->GetFIFO().Put(image);
                    ++produced;
                }
            }
            image->Release();
            if (i % 8 == 0) plat::Sleep(1);
        }
    });
    // Setup switches.
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            {
                plat::CriticalSectionLock client(core.GetClientLock());
                if (core.SwitchLaneSetup(i % 2, (i / 2) % 2)) ++switches;
            }
            // The client lock is not fair: back-to-back switches would keep the saves and
            // commands waiting for it.
            plat::Sleep(1);
        }
    });
    // Saves of the main ini file with notification: every lane is rebuilt.
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            {
                plat::CriticalSectionLock client(core.GetClientLock());
                IniFile* main = GetIniManager()->OpenFile(Folder() + L"\\Tessaro.ini");
                main->WriteFile(true, nullptr);
                GetIniManager()->ReleaseFile(Folder() + L"\\Tessaro.ini");
            }
            ++saves;
            plat::Sleep(20);
        }
    });
    // Lane commands.
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            core.SetLaneTestMark(i % 2, i % 3 == 0);
            core.ResetLanePipe(i % 2, 0);
            core.SetLanesImageMode(i % 3);
            core.GetMaxQueueSize();
            core.SetAcquisitionRunning(i % 5 != 0);
            {
                plat::CriticalSectionLock client(core.GetClientLock());
                core.GetLanePipeImageEvent(i % 2, 0);
            }
            ++commands;
            plat::Sleep(1);
        }
    });

    // Bounded only against a hang (the thread checker on a busy machine is slow); the threads
    // stop either way.
    EXPECT_TRUE(testsupport::Eventually(
            [&] { return saves >= 6 && switches >= 20 && produced >= 300; },
            "six saves, twenty switches and 300 products", std::chrono::minutes(10),
            std::chrono::milliseconds(10)));
    stop = true;
    for (std::thread& t : threads) t.join();

    core.SetAcquisitionRunning(true);
    core.WaitForIdleLanes();
    // The GUI stages keep the latest images of their pipes; rebuilt lanes let them go.
    {
        IniFile* main = GetIniManager()->OpenFile(Folder() + L"\\Tessaro.ini");
        main->WriteFile(true, nullptr);
        GetIniManager()->ReleaseFile(Folder() + L"\\Tessaro.ini");
    }
    core.WaitForIdleLanes();
    EXPECT_EQ(pools.ImageInfos().GetFreeCount(), pools.ImageInfos().GetObjectCount());
    EXPECT_EQ(pools.Images().GetFreeCount(), pools.Images().GetObjectCount());
    EXPECT_FALSE(testsupport::HasTraceContaining("ERROR: Release RefCntObject"));
    EXPECT_GT(commands.load(), 0);
}
