// The editing lock that every editing panel holds, against a stand-in of the core's editing.
#include <gtest/gtest.h>

#include <thread>

#include "gui/host/testsupport/HostFakes.h"
#include "gui/setup/EditorLock.h"

namespace {

using hostfake::Told;

// Each panel's lock tells the core once on entering and once on leaving, however often either
// is called, and gives the client lock back.
TEST(EditingLock, TellsTheCoreOnceEachWayAndGivesTheClientLockBack) {
    hostfake::FakeCoreEditing editing;
    {
        EditorLock lock;
        lock.Enter();
        lock.Enter();
        EXPECT_EQ(GetOpenEditorCount(), 1);
        lock.Leave();
        lock.Leave();
        EXPECT_EQ(GetOpenEditorCount(), 0);
        lock.Enter();
    }  // left by its end
    EXPECT_EQ(editing.told,
              (Told{"editing begins", "editing ends", "editing begins", "editing ends"}));
    EXPECT_EQ(GetOpenEditorCount(), 0);
    bool free = false;
    std::thread([&] {
        free = editing.clientLock.TryEnter();
        if (free) editing.clientLock.Leave();
    }).join();
    EXPECT_TRUE(free);
}

}  // namespace
