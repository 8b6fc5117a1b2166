/*
 * Drives a SerialComm over a pty pair: the test writes and reads raw bytes on the far side while
 * the port's reader thread runs the callbacks on the near side. Callbacks are set before Open and
 * get their state through a user pointer, so everything shared with the test thread is an atomic,
 * an event or guarded by a mutex. The cases cover the open results, time-outs, framing, signals,
 * hang-ups and the way Close waits for a running callback. Where something must not happen, the
 * test waits a short fixed time before it checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/peripherals/SerialComm.h"
#include "platform/serial/SerialPort.h"
#include "simulators/modbus/ModbusRig.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::WaitUntil;

// A COM port on the A side of a pty pair; the test talks through the B side.
class SerialCommTest : public ::testing::Test {
protected:
    // The port map has to exist before a test calls Open on port 4. The far side is opened and
    // configured here, so bytes can be sent as soon as the near side is open.
    void SetUp() override {
        ASSERT_TRUE(pair.Start(folder.Path().string()));
        pair.MapPort(4);
        ASSERT_TRUE(far.Open(pair.B()));
        ASSERT_TRUE(far.Configure(plat::SerialLineSettings{}));
        comm.port = 4;
        comm.baudRate = 9600;
    }
    void SendFromFar(const std::string& bytes) {
        size_t n = 0;
        ASSERT_EQ(far.Write(bytes.data(), bytes.size(), &n, 1000), plat::SerialResult::Ok);
    }

    testsupport::ScratchFolder folder{"serialcomm"};
    sim::PtyPair pair;
    plat::SerialPort far;
    SerialComm comm;
};

TEST_F(SerialCommTest, OpenResults) {
    comm.port = 0;
    EXPECT_EQ(comm.Open(), SC_ILLEGALPORT);
    comm.port = 4;
    EXPECT_EQ(comm.Open(), SC_OK);
    EXPECT_EQ(comm.openFlag, 1);
    // A second Open is refused without harm to the first connection: openFlag stays 1.
    EXPECT_EQ(comm.Open(), SC_ALREADYCONNECTED);
    EXPECT_EQ(comm.openFlag, 1);

    SerialComm missing;
    missing.port = 9;  // not in the map: /dev/ttyS8, absent in the test machine or busy
    pair.MapPort(9);
    // Replaces the map just written, so that COM9 points at a path that does not exist. That makes
    // the failure a certain ENOENT, whatever ports the test machine has.
    sim::WriteTextFile(folder.Path().string() + "/serialports",
                       "COM9=" + folder.Path().string() + "/nothing\n");
    EXPECT_EQ(missing.Open(), SC_INVALIDHANDLE);
    EXPECT_EQ(missing.lastError, ENOENT);
    // Close after a failed Open releases what Open made; a second Open fails the same way.
    EXPECT_EQ(missing.Close(), SC_OK);
    EXPECT_EQ(missing.Open(), SC_INVALIDHANDLE);
    EXPECT_EQ(missing.Close(), SC_OK);
    EXPECT_EQ(comm.Close(), SC_OK);
    EXPECT_EQ(comm.openFlag, 0);
}

TEST_F(SerialCommTest, AShortReadTimesOutPurgesAndLeavesTheReaderRunning) {
    struct Reader {
        SerialComm* comm;
        std::atomic<int> status{-1};
        std::atomic<int> got{0};
        std::atomic<int> calls{0};
        std::atomic<long> elapsedMs{0};
    } r{&comm};
    // This constant is the larger part of the 205 ms expected below; the time for four characters
    // adds only 5 ms.
    comm.timeoutConstant = 200;
    comm.SetReceiveCallback(
            [](void* user, int) {
                auto* r = static_cast<Reader*>(user);
                char buf[4];
                int n = 0;
                const auto start = Clock::now();
                r->status = r->comm->Read(buf, 4, &n);
                r->elapsedMs =
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                                .count();
                r->got = n;
                // Counted last: once the test sees the new count, status, got and elapsedMs of
                // that call are already stored.
                ++r->calls;
            },
            &r);
    ASSERT_EQ(comm.Open(), SC_OK);
    // Three of the four bytes asked for. Read hands over the three with SC_TIMEOUT, and they do
    // not turn up in the next message, which is read as exactly four.
    SendFromFar("abc");
    ASSERT_TRUE(WaitUntil([&] { return r.calls >= 1; }));
    EXPECT_EQ(r.status, SC_TIMEOUT);
    EXPECT_EQ(r.got, 3);
    // (int)(4 x 1000/1200 x 1.5) + 200 = 205 ms.
    EXPECT_GE(r.elapsedMs, 205);
    EXPECT_LT(r.elapsedMs, 2000);
    EXPECT_EQ(comm.lastError, -1);
    // The reader goes on: a new full message is read whole.
    SendFromFar("wxyz");
    ASSERT_TRUE(WaitUntil([&] { return r.calls >= 2; }));
    EXPECT_EQ(r.status, SC_OK);
    EXPECT_EQ(r.got, 4);
    comm.Close();
}

TEST_F(SerialCommTest, FramedModeHandsOverWholeFrames) {
    struct Frames {
        SerialComm* comm;
        std::mutex m;
        std::vector<std::string> frames;
    } f{&comm, {}, {}};
    comm.framedMode = 1;
    comm.SetReceiveCallback(
            [](void* user, int) {
                auto* f = static_cast<Frames*>(user);
                std::lock_guard<std::mutex> lock(f->m);
                // The frame is copied out inside the callback, with frameLength as its size,
                // because receiveBuffer belongs to the port and is used again for the next frame.
                f->frames.emplace_back(reinterpret_cast<char*>(f->comm->receiveBuffer),
                                       f->comm->frameLength);
            },
            &f);
    ASSERT_EQ(comm.Open(), SC_OK);
    // The literal is split because a hex escape takes every hex digit that follows, and a, b, c, d
    // and e are hex digits. The xx before the start byte is dropped, and the open frame with de
    // must be held back until its end byte arrives.
    SendFromFar("xx\x02"
                "abc\x03\x02"
                "de");
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(f.m);
        return !f.frames.empty();
    }));
    // Gives a wrongly delivered second frame time to show up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> lock(f.m);
        ASSERT_EQ(f.frames.size(), 1u);
        EXPECT_EQ(f.frames[0], "\x02"
                               "abc\x03");
    }
    SendFromFar("f\x03zz");
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(f.m);
        return f.frames.size() == 2;
    }));
    {
        std::lock_guard<std::mutex> lock(f.m);
        EXPECT_EQ(f.frames[1], "\x02"
                               "def\x03");
    }
    comm.Close();
}

// One signal may wait while another is being handled. The first is taken by the reader and held in
// the callback, the second waits, and the third gets SC_SIGNALPENDING.
TEST_F(SerialCommTest, SignalRunsOnTheReaderAndASecondPendingSignalIsRefused) {
    struct Signals {
        plat::EventObject entered{false, false};
        plat::EventObject release{false, false};
        std::atomic<int> count{0};
    } s;
    comm.SetReceiveCallback([](void*, int) {}, nullptr);
    comm.SetSignalCallback(
            [](void* user) {
                auto* s = static_cast<Signals*>(user);
                ++s->count;
                s->entered.Set();
                // The limit lets the reader go on by itself if the test fails before it sets the
                // event.
                s->release.Wait(5000);
            },
            &s);
    ASSERT_EQ(comm.Open(), SC_OK);
    // Hold the reader in the first signal's callback: the next one stays pending.
    EXPECT_EQ(comm.Signal(), SC_OK);
    ASSERT_EQ(s.entered.Wait(3000), plat::WAIT_OBJECT_0);
    EXPECT_EQ(comm.Signal(), SC_OK);
    EXPECT_EQ(comm.Signal(), SC_SIGNALPENDING);
    s.release.Set();
    ASSERT_TRUE(WaitUntil([&] { return s.count == 2; }));
    // The second callback has counted itself but still waits; without this, Close would have to
    // wait for its time limit.
    s.release.Set();
    comm.Close();
}

// Only a line that goes away by itself is reported. The first Close leaves the count at 0; ending
// the pair raises it to 1, and the port still has to be closed by its owner.
TEST_F(SerialCommTest, AHangUpCallsTheErrorCallbackOnceAndAStopNever) {
    std::atomic<int> errors{0};
    comm.SetReceiveCallback([](void*, int) {}, nullptr);
    comm.SetErrorCallback([](void* user) { ++*static_cast<std::atomic<int>*>(user); }, &errors);
    ASSERT_EQ(comm.Open(), SC_OK);
    comm.Close();
    EXPECT_EQ(errors, 0);

    ASSERT_EQ(comm.Open(), SC_OK);
    far.Close();
    pair.Stop();
    ASSERT_TRUE(WaitUntil([&] { return errors >= 1; }));
    // The reader would call the error callback again within this time if it kept running on the
    // dead line.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(errors, 1);
    EXPECT_NE(comm.lastError, 0);
    int n = 0;
    EXPECT_EQ(comm.Write("a", 1, &n), SC_COMMERROR);
    EXPECT_EQ(comm.Close(), SC_OK);
}

TEST_F(SerialCommTest, WritesAndTimeoutMultipliers) {
    // Open raises a read multiplier of 1.0 to 1.5 in the public field itself, while a write
    // multiplier of 0 is left as it is.
    comm.readTimeoutMultiplier = 1.0;
    comm.writeTimeoutMultiplier = 0;
    ASSERT_EQ(comm.Open(), SC_OK);
    EXPECT_EQ(comm.readTimeoutMultiplier, 1.5);
    EXPECT_EQ(comm.writeTimeoutMultiplier, 0);
    int n = 0;
    EXPECT_EQ(comm.Write("hello", 5, &n), SC_OK);
    EXPECT_EQ(n, 5);
    char buf[5];
    size_t got = 0;
    EXPECT_EQ(far.Read(buf, 5, &got, 1000), plat::SerialResult::Ok);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // Without a reader, Read waits only its own time-out: nothing arrives, 10.
    char c;
    EXPECT_EQ(comm.Read(&c, 1, &n), SC_TIMEOUT);
    comm.Close();
}

}  // namespace

// A handler still busy when the port closes is waited for: the port object may be freed
// right after the close.
TEST_F(SerialCommTest, ACloseWaitsForAHandlerBusyBeyondTheStopTime) {
    struct Handler {
        plat::EventObject entered{false, false};
        plat::EventObject release{false, false};
        std::atomic<bool> finished{false};
    } h;
    comm.SetReceiveCallback([](void*, int) {}, nullptr);
    comm.SetSignalCallback(
            [](void* user) {
                auto* h = static_cast<Handler*>(user);
                h->entered.Set();
                h->release.Wait(10000);
                h->finished = true;
            },
            &h);
    ASSERT_EQ(comm.Open(), SC_OK);
    ASSERT_EQ(comm.Signal(), SC_OK);
    ASSERT_EQ(h.entered.Wait(3000), plat::WAIT_OBJECT_0);
    std::atomic<bool> closed{false};
    // Close blocks while the handler runs, so it needs a thread of its own; the test thread has to
    // stay free to release the handler.
    std::thread closer([&] {
        comm.Close();
        closed = true;
    });
    // Released only once the close has given up its first wait.
    ASSERT_TRUE(WaitUntil(
            [&] { return testsupport::HasTraceContaining("waiting for its handler"); }, 5000));
    EXPECT_FALSE(closed);
    h.release.Set();
    closer.join();
    // Close has returned by now, so the handler must have run to its end. It writes to h, which is
    // gone when this test returns.
    EXPECT_TRUE(h.finished);
}
