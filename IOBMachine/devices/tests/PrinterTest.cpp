#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "IOBMachine/devices/InkjetPrinter.h"
#include "IOBMachine/devices/MarqueeConnection.h"
#include "IniManager/IniManager.h"

using namespace devicetest;

namespace {

std::unique_ptr<char[]> Text(const std::string& s) {
    std::unique_ptr<char[]> t(new char[s.size() + 1]);
    std::memcpy(t.get(), s.c_str(), s.size() + 1);
    return t;
}

std::string Hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// The last event of this code, with its actions.
testsupport::EventRecord LastEvent(int code) {
    testsupport::EventRecord found{};
    for (const auto& e : testsupport::Events())
        if (e.code == code) found = e;
    return found;
}

// Arrival times (seconds) of the recorder's chunks.
std::vector<double> ArrivalTimes(const sim::SerialDevice& device) {
    std::vector<double> times;
    for (const std::string& line : device.Log()) {
        const size_t at = line.find("\"t\": ");
        if (at != std::string::npos) times.push_back(std::stod(line.substr(at + 5)));
    }
    return times;
}

// --- inkjet printers ----------------------------------------------------------------------

constexpr int kPrinterPort = 3;

class InkjetTest : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        StartDevice("recorder", kPrinterPort, "{}", 9600);
    }
    void Start(int distance) {
        InkjetPrinterSettings s;
        s.comPort = kPrinterPort;
        s.baudRate = 9600;
        s.distance = distance;
        printer.StartPrinter(s);
    }
    InkjetPrinter printer;
};

TEST_F(InkjetTest, ImmediatePrintsSegmentsAndBusy) {
    // Ports 0 and 11 are no printers; a second start on port 3 is ignored (its distance too).
    for (int port : {0, 11}) {
        InkjetPrinterSettings s;
        s.comPort = port;
        printer.StartPrinter(s);
        printer.Print(100, port, Text("lost"));
    }
    Start(0);
    Start(500);
    // Two segments, each ended by GS, 250 ms apart; the tail after the last GS is not sent.
    // The sender holds the text until it is done, so a print meanwhile is busy.
    // The peer stamps arrivals on the same monotonic clock; a late reader only delays them.
    const double called =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                    .count();
    printer.Print(7, kPrinterPort,
                  Text("AB\x1d"
                       "CD\x1d"
                       "EF"));
    printer.Print(8, kPrinterPort, Text("lost too"));
    EXPECT_TRUE(HasTraceContaining("Printer busy, can't print, string will be discarded"));
    ASSERT_TRUE(WaitUntil([&] { return Received(peer) == Hex("ABCD"); })) << Received(peer);
    EXPECT_TRUE(HasTraceContaining("Sending String: AB"));
    EXPECT_TRUE(HasTraceContaining("Sending String: CD"));
    const std::vector<double> t = ArrivalTimes(peer);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_LE(t[0], t[1]);
    EXPECT_GE(t[1] - called, 0.2);
    // Once the pending text is done, the next print goes out whole.
    ASSERT_TRUE(WaitUntil([&] {
        printer.Print(9, kPrinterPort, Text("Z"));
        return Received(peer).size() > Hex("ABCD").size();
    }));
    EXPECT_EQ(Received(peer).substr(0, Hex("ABCDZ").size()), Hex("ABCDZ"));
}

TEST_F(InkjetTest, AQueuedPrintLandsAtItsOwnRowAcrossTheWrap) {
    Start(500);
    printer.AdvanceBeltPosition(15800);
    // 16300 + 500 = 16800: row 416.
    printer.Print(16300 + 500, kPrinterPort, Text("X1"));
    printer.Print(15800 + 500, kPrinterPort, Text("Y"));
    printer.AdvanceBeltPosition(16380);
    ASSERT_TRUE(WaitUntil([&] { return Received(peer) == Hex("Y"); }));
    // The wrap to 420 takes rows 16381..16383 and 0..420 with it.
    printer.AdvanceBeltPosition(420);
    ASSERT_TRUE(WaitUntil([&] { return Received(peer) == Hex("YX1"); })) << Received(peer);
    EXPECT_FALSE(HasTraceContaining("Printer busy"));
    // A newer text in the same row replaces the older; a cleared queue sends nothing.
    printer.Print(600, kPrinterPort, Text("old"));
    printer.Print(600 + 16384, kPrinterPort, Text("new"));
    printer.AdvanceBeltPosition(700);
    ASSERT_TRUE(WaitUntil([&] { return Received(peer) == Hex("YX1new"); })) << Received(peer);
    printer.Print(800, kPrinterPort, Text("gone"));
    printer.ClearQueue();
    printer.AdvanceBeltPosition(900);
    printer.Print(0, kPrinterPort, Text("-"));  // a distance printer queues it; row 0 is past
    printer.Reset();
    EXPECT_EQ(Received(peer), Hex("YX1new"));
}

// The pipe thread prints while the line thread walks the belt: every text is either sent or
// reported busy, none freed twice (the sanitizers watch) and none lost.
TEST_F(InkjetTest, PrintsAndTheBeltWalkRunTogetherWithoutLosingAText) {
    Start(64);
    constexpr int kTexts = 200, kStep = 8, kAhead = 64;
    std::atomic<int> belt{0}, printed{0};
    std::thread pipe([&] {
        for (int i = 0; i < kTexts; ++i) {
            while (belt.load() < i * kStep) std::this_thread::yield();
            char text[8];
            std::snprintf(text, sizeof text, "T%03d;", i);
            printer.Print(i * kStep + kAhead, kPrinterPort, Text(text));
            printed = i + 1;
        }
    });
    for (int pos = 1; pos <= kTexts * kStep + kAhead; ++pos) {
        // Every text due up to here has been queued.
        const int due = pos >= kAhead ? (pos - kAhead) / kStep + 1 : 0;
        while (printed.load() < std::min(due, kTexts)) std::this_thread::yield();
        printer.AdvanceBeltPosition(pos);
        belt = pos;
    }
    pipe.join();
    auto sent = [&] {
        const std::string all = Received(peer);
        size_t n = 0;
        for (size_t at = all.find("3b"); at != std::string::npos; at = all.find("3b", at + 2))
            if (at % 2 == 0) ++n;
        return n;
    };
    EXPECT_TRUE(WaitUntil([&] {
        return sent() + CountTraceContaining("Printer busy, can't print") == size_t(kTexts);
    })) << sent()
        << " sent, " << CountTraceContaining("Printer busy") << " busy";
}

TEST_F(InkjetTest, AWriteFailureAsksTheOperatorRetryReconnectsCancelDisables) {
    Start(0);
    printer.Print(0, kPrinterPort, Text("one"));
    ASSERT_TRUE(WaitUntil([&] { return Received(peer) == Hex("one"); }));
    peer.Stop();
    pair.Stop();
    printer.Print(0, kPrinterPort, Text("two"));
    ASSERT_TRUE(WaitUntil([&] { return LastEvent(EVENT_COM_PORT_CONNECTION_ERROR).code != 0; }));
    EXPECT_TRUE(
            HasTraceContaining("ERROR: Failed to send string to inkjet-printer for COM-Port: 3."));
    testsupport::EventRecord e = LastEvent(EVENT_COM_PORT_CONNECTION_ERROR);
    EXPECT_EQ(e.flags, 42);
    ASSERT_NE(e.second, nullptr);
    ASSERT_NE(e.third, nullptr);

    // Retry with the printer back: the next print goes out.
    ASSERT_TRUE(pair.Start(folder.Path().string()));
    ASSERT_TRUE(peer.Start("recorder", pair, folder.Path().string(), "{}", 9600));
    e.second(e.context);
    ASSERT_TRUE(WaitUntil([&] {
        printer.Print(0, kPrinterPort, Text("three"));
        return Received(peer).find(Hex("three")) != std::string::npos;
    }));

    // Gone again; Cancel ends the sender, and the printer stays busy until stopped. The old
    // event goes first: a "three" still queued may be the first to fail, as soon as the pair
    // is gone, and the sender then waits for the answer to that event.
    testsupport::ClearEvents();
    peer.Stop();
    pair.Stop();
    printer.Print(0, kPrinterPort, Text("four"));
    ASSERT_TRUE(WaitUntil([&] { return LastEvent(EVENT_COM_PORT_CONNECTION_ERROR).code != 0; }));
    e = LastEvent(EVENT_COM_PORT_CONNECTION_ERROR);
    e.third(e.context);
    EXPECT_TRUE(HasTraceContaining("Inkjet-Printer on COM-Port 3 disabled!"));
    printer.StopPrinters();
}

// --- marquee ------------------------------------------------------------------------------

constexpr int kMarqueePort = 5;

class MarqueeTest : public DeviceFixture {
protected:
    std::wstring WriteIni(const std::string& keys) {
        testsupport::WriteBytes(folder / "marquee.ini",
                                testsupport::IniBytes("[MarqueeConnection]\nCOM-Port=5\n"
                                                      "Baud-Rate=9600\n" +
                                                      keys));
        return testsupport::SystemFolder(folder.Path()) + L"marquee.ini";
    }
    static std::vector<uint8_t> Message(const std::string& head) {
        std::vector<uint8_t> m(MarqueeConnection::kMessageSize, 'x');
        std::memcpy(m.data(), head.data(), head.size());
        return m;
    }
};

TEST_F(MarqueeTest, SendsTheMessageUpToItsFirstEot) {
    StartDevice("recorder", kMarqueePort, "{}", 9600);
    MarqueeConnection marquee(WriteIni("Verbose=1\n"));
    ASSERT_TRUE(WaitUntil([&] { return HasTraceContaining("Marquee-connection opened on COM5"); }));
    marquee.SetMessage(Message("AB\x04").data());
    ASSERT_TRUE(WaitUntil([&] { return Received(peer) == "414204"; })) << Received(peer);
    EXPECT_TRUE(HasTraceContaining("MQ: AB<4> [3]"));
    marquee.SetMessage(Message("\x04").data());
    ASSERT_TRUE(WaitUntil([&] { return Received(peer) == "41420404"; })) << Received(peer);
    marquee.SetMessage(Message("\x01Z\x04").data());
    ASSERT_TRUE(WaitUntil([&] { return HasTraceContaining("MQ: <1>Z<4> [3]"); }));
}

TEST_F(MarqueeTest, DisabledIgnoresMessagesAndRunsNoSender) {
    StartDevice("recorder", kMarqueePort, "{}", 9600);
    MarqueeConnection marquee(WriteIni("Enabled=0\n"));
    EXPECT_FALSE(marquee.IsSenderRunning());
    marquee.SetMessage(Message("AB\x04").data());
    EXPECT_FALSE(HasTraceContaining("Marquee-connection opened"));
    EXPECT_EQ(Received(peer), "");
}

TEST_F(MarqueeTest, AGoneDisplayRaisesTheEventRetryReconnectsCancelEnds) {
    StartDevice("recorder", kMarqueePort, "{}", 9600);
    MarqueeConnection marquee(WriteIni(""));
    ASSERT_TRUE(WaitUntil([&] { return HasTraceContaining("Marquee-connection opened on COM5"); }));
    peer.Stop();
    pair.Stop();
    marquee.SetMessage(Message("A\x04").data());
    ASSERT_TRUE(WaitUntil([&] { return LastEvent(EVENT_MARQUEE_COM_PORT_ERROR).code != 0; }));
    EXPECT_TRUE(HasTraceContaining("ERROR: Failed to send string to marquee for COM-port: 5."));
    testsupport::EventRecord e = LastEvent(EVENT_MARQUEE_COM_PORT_ERROR);
    EXPECT_EQ(e.flags, 42);
    // The reconnect finds no display: the event again.
    ASSERT_TRUE(WaitUntil([&] { return CountEvents(EVENT_MARQUEE_COM_PORT_ERROR, 42) >= 2; }));

    ASSERT_TRUE(pair.Start(folder.Path().string()));
    ASSERT_TRUE(peer.Start("recorder", pair, folder.Path().string(), "{}", 9600));
    testsupport::ClearTrace();
    e.second(e.context);
    ASSERT_TRUE(WaitUntil([&] { return HasTraceContaining("Marquee-connection opened on COM5"); }));
    EXPECT_TRUE(HasTraceContaining("Retry connecting marquee COM-port"));
    marquee.SetMessage(Message("B\x04").data());
    ASSERT_TRUE(WaitUntil([&] { return Received(peer) == "4204"; })) << Received(peer);

    e.third(e.context);
    ASSERT_TRUE(
            WaitUntil([&] { return HasTraceContaining("Marquee COM-port reconnect canceled"); }));
    ASSERT_TRUE(
            WaitUntil([&] { return CountEvents(EVENT_MARQUEE_COM_PORT_ERROR, EVENT_CLEAR) == 1; }));
    marquee.SetMessage(Message("C\x04").data());
    EXPECT_EQ(Received(peer), "4204");
}

}  // namespace
