// The road of a line: the simulated front end's word stream, the reader and its ring, the
// TCP and serial data channels, and a host reading records with Python's struct.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Brisal/src/BoardPaths.h"
#include "Brisal/src/COMPortData.h"
#include "Brisal/src/I2C.h"
#include "Brisal/src/Settings.h"
#include "Brisal/src/TCPServerData.h"
#include "Brisal/src/XillyBus.h"
#include "Brisal/tests/ConsoleTap.h"
#include "simulators/frontend/FrontEnd.h"

namespace {

using sim::FrontEnd;
using Words = std::vector<uint32_t>;

// Sends words through the whole line path and compares what a host receives. Words written to the
// simulated stream are framed by XillyBus into records in its ring, and TCPServerData or
// COMPortData sends them on. PyClient runs the Python host and turns its printed lines back into
// Record objects, while the serial tests read raw bytes from a pseudo-terminal. The LineRoad
// fixture builds this chain in Open and takes it down in Close. A record is six header bytes, made
// of sync, line number and value count, followed by 16-bit values, low byte first.
struct Record {
    std::string header;
    int number = 0;
    std::vector<uint16_t> values;
};

// The host: line_client.py on the data port, started before the lines come.
class PyClient {
public:
    // Returns after the client's first output line, so a test that checks Connected() can write
    // words knowing the host is there. A negative firstSeconds means the first record gets the
    // same wait as the others.
    PyClient(int port, int count, double idleSeconds, int pauseAfter = -1,
             double pauseSeconds = 0, double firstSeconds = -1) {
        std::ostringstream cmd;
        cmd << "python3 " << BRISAL_LINE_CLIENT << " " << port << " " << count << " " << idleSeconds
            << " " << pauseAfter << " " << pauseSeconds << " "
            << (firstSeconds < 0 ? idleSeconds : firstSeconds) << " 2>&1";
        pipe_ = popen(cmd.str().c_str(), "r");
        char line[256];
        // The client's stderr shares the pipe, so an error printed first doesn't match and leaves
        // connected_ false.
        connected_ = pipe_ && fgets(line, sizeof line, pipe_) && std::string(line) == "CONNECTED\n";
    }
    ~PyClient() {
        // Finish sets pipe_ to null after its own pclose, so the pipe is closed once.
        if (pipe_) pclose(pipe_);
    }
    bool Connected() const { return connected_; }
    // Blocks until the client closes its output, then parses all of it. It can be called once,
    // since it gives up the pipe.
    std::vector<Record> Finish() {
        std::vector<Record> out;
        std::string text;
        char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe_)) > 0) text.append(chunk, n);
        pclose(pipe_);
        pipe_ = nullptr;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            Record r;
            fields >> r.header;
            // These lines tell how the client ended. They are kept for Tail() and don't count as
            // records.
            if (r.header == "END" || r.header == "STOPPED" || r.header == "BADSYNC") {
                end_ += line + "\n";
                continue;
            }
            int length = 0, v;
            // The values are read as int and then narrowed, since the client prints them as
            // decimal numbers up to 65535.
            fields >> r.number >> length;
            while (fields >> v) r.values.push_back(static_cast<uint16_t>(v));
            EXPECT_EQ(static_cast<int>(r.values.size()), length);
            out.push_back(std::move(r));
        }
        return out;
    }
    const std::string& Tail() const { return end_; }

private:
    FILE* pipe_ = nullptr;
    bool connected_ = false;
    std::string end_;
};

// The defaults let a test name just what matters: {4, 8} is four modules of eight diodes on a
// 16-bit bus at 800 lines a second, and {8, 8, 0, 32, 2} adds a 32-bit bus and two energy bands.
struct Geometry {
    int modules, diodes, references = 0, bus = 16, bands = 0, rate = 800;
};

// Owns one chain of settings, reader with ring, and TCP server. The later parts get raw pointers
// to the earlier ones, so the order in Open and Close matters. After Close, or before the first
// Open, the three pointers are null.
class LineRoad : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = boardPaths();
        ASSERT_TRUE(frontEnd_.Start());
        boardPaths().streamDevice = frontEnd_.StreamPath();
        boardPaths().listenAddress = "127.0.0.1";
    }
    void TearDown() override {
        // The chain goes first, while the simulator it reads from is still running and the paths
        // are still the test's.
        Close();
        frontEnd_.Stop();
        boardPaths() = saved_;
    }
    // Ends any previous chain and builds a new one, so a test can call it in a loop. The ASSERT
    // inside leaves just this function: after a failure the calling test carries on.
    void Open(const Geometry& g, bool withServer = true, bool testMode = false, int graph = 1) {
        Close();
        settings_ = std::make_unique<Settings>();
        settings_->NumberOfModules = g.modules;
        settings_->DiodesPerModule = g.diodes;
        settings_->ReferenceDiodesPerModule = g.references;
        settings_->BusWidth = g.bus;
        settings_->EnergyBands = g.bands;
        settings_->ScanRate = g.rate;
        settings_->TestMode = testMode;  // before the reader runs: a pass reads them once
        settings_->nTestGraph = graph;
        // Built after the settings are filled in, because the ring takes its size from them at
        // construction, before any thread runs.
        bus_ = std::make_unique<XillyBus>(settings_.get());
        settings_->IsScanning = true;
        bus_->StartThread();
        if (!withServer) return;
        // Port 0 lets the system pick a free port; tests ask BoundPort() for it.
        server_ = std::make_unique<TCPServerData>(0, "TCP_DATA", settings_.get(), bus_.get());
        server_->bIsActive = true;
        server_->StartThread();
        // Without this wait a client could connect before the server listens and be refused.
        ASSERT_TRUE(server_->WaitListening(5000));
    }
    void Close() {
        // The reverse of the building order: the server uses the ring and the settings, and the
        // ring uses the settings.
        server_.reset();
        bus_.reset();
        settings_.reset();
    }
    // The client is connected before the first word is written; otherwise records could be sent
    // with no host to take them. The count is how many records the client is asked to collect.
    std::vector<Record> Receive(int count, const Words& words) {
        PyClient client(server_->BoundPort(), count, 5);
        EXPECT_TRUE(client.Connected());
        EXPECT_TRUE(frontEnd_.WriteWords(words));
        return client.Finish();
    }

    testsupport::ScratchFolder scratch_{"brisal-road"};
    // Needs scratch_'s path at construction, hence the order of these two members.
    FrontEnd frontEnd_{scratch_.Path().string()};
    BoardPaths saved_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<XillyBus> bus_;
    std::unique_ptr<TCPServerData> server_;
};

// Puts lines back to back, as the stream carries them, without adding any separator of its own.
Words Join(std::initializer_list<Words> parts) {
    Words out;
    for (const Words& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The values of line n in the order of the given positions (module order of the front end).
std::vector<uint16_t> ValuesAt(uint32_t n, const std::vector<int>& positions, uint16_t pec = 0) {
    std::vector<uint16_t> v;
    for (int p : positions) v.push_back(FrontEnd::Value(n, p));
    // The first value keeps 14 bits, and the two above them carry the PEC flags. With pec 0 they
    // must come out as zero, whatever the diode's value was.
    v[0] = static_cast<uint16_t>((v[0] & 0x3FFF) | pec);
    return v;
}

// Half open: Range(0, 32) ends at 31.
std::vector<int> Range(int from, int to) {
    std::vector<int> r;
    for (int p = from; p < to; ++p) r.push_back(p);
    return r;
}

TEST_F(LineRoad, SixteenBitExampleOnTheWire) {
    Open({4, 8});
    // A zero word separates the lines, and the low bits of the next word hold line number 5.
    Words words = {0, 0x80000005u};
    // On the 16-bit bus just the low half of a word is a value, so 0x1234 must not show up in the
    // record. The first value is 0xFFFF to show that its top two bits are cleared.
    for (uint32_t k = 0; k < 32; ++k) words.push_back(0x12340000u | (k == 0 ? 0xFFFFu : k * 100));
    ConsoleTap tap;
    const auto records = Receive(1, words);
    ASSERT_EQ(records.size(), 1u);
    // Sync bytes 55 aa, line number 5 as 05 00, and 32 values as 20 00.
    EXPECT_EQ(records[0].header, "55aa05002000");
    std::vector<uint16_t> expected = {0x3FFF};
    for (uint16_t k = 1; k < 32; ++k) expected.push_back(k * 100);
    EXPECT_EQ(records[0].values, expected);
    // Counting starts at 0, so a first line numbered 5 means that 0 to 4 were missed.
    EXPECT_TRUE(tap.WaitFor("LinesDropped: [0..4]\n"));
}

TEST_F(LineRoad, FramingAndOrderOfTheRecord) {
    // With 2 reference diodes in a module of 64 they sit 32 apart: 0 and 32 in the first module,
    // 64 and 96 in the second. The other diodes follow in their usual order.
    std::vector<int> reference = {0, 32, 64, 96};
    for (int p : Range(0, 128))
        if (p % 32 != 0) reference.push_back(p);
    std::vector<int> dualModules;
    // The upper pair of each group of four modules comes first, then the lower pairs; within a
    // module the diodes keep their order.
    for (int m : {2, 3, 6, 7, 0, 1, 4, 5})
        for (int d : Range(0, 8)) dualModules.push_back(m * 8 + d);
    std::vector<uint16_t> graph2, graph3, dummy0, dummy1, raw, drift;
    for (int k = 0; k < 32; ++k) {
        graph2.push_back(static_cast<uint16_t>(k + k % 16));
        graph3.push_back(static_cast<uint16_t>(k % 64 + 64));
        dummy0.push_back(static_cast<uint16_t>(k % 128 + 1000));
        dummy1.push_back(static_cast<uint16_t>((1 + k) % 128 + 1000));
        // A raw word gives two values, low half first: 0xB000A000 comes out as A000, then B000.
        raw.push_back(static_cast<uint16_t>(k % 2 ? 0xB000 + k / 2 : 0xA000 + k / 2));
        // Added as unsigned, because 2^31 - 1 plus 1 would overflow an int. The low 16 bits are
        // FFFF at k = 0, then 0000, 0001 and so on.
        drift.push_back(static_cast<uint16_t>(0x7FFFFFFFu + static_cast<uint32_t>(k)));
    }
    drift[0] &= 0x3FFF;  // the first value's top bits carry the PEC flags
    Words rawWords;
    for (uint32_t k = 0; k < 16; ++k) rawWords.push_back((0xB000u + k) << 16 | (0xA000u + k));
    // The expected list holds line numbers with their values. An empty value list means that just
    // the number is checked.
    const struct Case {
        const char* name;
        Geometry geometry;
        bool testMode;
        int graph;
        Words words;
        std::vector<std::pair<int, std::vector<uint16_t>>> expected;
    } cases[] = {
            {"32-bit bus: modules side by side come out in module order",
             {4, 8, 0, 32},
             false,
             1,
             FrontEnd::LineWords(7, 0, 4, 8, false),
             {{7, ValuesAt(7, Range(0, 32))}}},
            {"two reference diodes of 64 lead the record",
             {2, 64, 2, 16},
             false,
             1,
             FrontEnd::LineWords(1, 0, 2, 64, true),
             {{1, ValuesAt(1, reference)}}},
            {"two energy bands order the modules 2, 3, 6, 7, 0, 1, 4, 5",
             {8, 8, 0, 32, 2},
             false,
             1,
             FrontEnd::LineWords(2, 0, 8, 8, false),
             {{2, ValuesAt(2, dualModules)}}},
            {"PEC 1, 1 sets bits 15 and 14 of the first value",
             {4, 8},
             false,
             1,
             FrontEnd::LineWords(4, 3, 4, 8, true),
             {{4, ValuesAt(4, Range(0, 32), 0xC000)}}},
            {"two zero words lose the line, one or three do not",
             {4, 8},
             false,
             1,
             Join({FrontEnd::LineWords(0, 0, 4, 8, true, 1),
                   FrontEnd::LineWords(1, 0, 4, 8, true, 2),
                   FrontEnd::LineWords(2, 0, 4, 8, true, 3)}),
             {{0, ValuesAt(0, Range(0, 32))}, {2, ValuesAt(2, Range(0, 32))}}},
            // The short line takes the next line's first words (nothing in the stream tells a
            // diode word from a separator); the line after it is lost, the next one is whole.
            {"a short line takes the start of the next, which is lost",
             {4, 8},
             false,
             1,
             Join({FrontEnd::LineWords(0, 0, 4, 8, true, 1, 3),
                   FrontEnd::LineWords(1, 0, 4, 8, true), FrontEnd::LineWords(2, 0, 4, 8, true)}),
             {{0, {}}, {2, ValuesAt(2, Range(0, 32))}}},
            {"test graph 2", {4, 8}, true, 2, FrontEnd::LineWords(0, 0, 4, 8, true), {{0, graph2}}},
            {"test graph 3", {4, 8}, true, 3, FrontEnd::LineWords(0, 0, 4, 8, true), {{0, graph3}}},
            // "Harnel" takes any int: at one line a second the pattern starts at 2^31 - 1.
            {"test graph 2147483647 drifts past int",
             {4, 8, 0, 16, 0, 1},
             true,
             2147483647,
             FrontEnd::LineWords(0, 0, 4, 8, true),
             {{0, drift}}},
            {"test graph 9: dummy lines without the FPGA",
             {4, 8},
             false,
             9,
             {},
             {{0, dummy0}, {1, dummy1}}},
            {"test graph 11: the raw word stream as lines",
             {4, 8},
             false,
             11,
             rawWords,
             {{0, raw}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new chain for each case, so neither the ring nor the line count carries over from the
        // case before.
        Open(c.geometry, true, c.testMode, c.graph);
        const auto records = Receive(static_cast<int>(c.expected.size()), c.words);
        // Asserted before the loop, which uses the same index for both lists.
        ASSERT_EQ(records.size(), c.expected.size());
        for (size_t k = 0; k < records.size(); ++k) {
            EXPECT_EQ(records[k].number, c.expected[k].first);
            // Empty for the short line, whose record mixes its own values with words of the next
            // line.
            if (!c.expected[k].second.empty()) {
                EXPECT_EQ(records[k].values, c.expected[k].second);
            }
        }
    }
}

TEST_F(LineRoad, LineNumberJumpsAreReportedOnce) {
    Open({4, 8});
    ConsoleTap tap;
    const auto records = Receive(
            3, Join({FrontEnd::LineWords(10, 0, 4, 8, true), FrontEnd::LineWords(13, 0, 4, 8, true),
                     FrontEnd::LineWords(14, 0, 4, 8, true)}));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].number, 13);
    EXPECT_EQ(tap.Occurrences("LinesDropped:"), 2u);
    EXPECT_NE(tap.Text().find("LinesDropped: [0..9]\n"), std::string::npos);
    EXPECT_NE(tap.Text().find("LinesDropped: [11..12]\n"), std::string::npos);
}

TEST_F(LineRoad, RingSizeFollowsTheScanRate) {
    // The ring holds ten seconds of lines but at least 100 slots: 150 gives 1500, while 5 would
    // give 50 and gets 100. The number of lines per read grows with the rate, from 1 at 199 to 40
    // at 3200, and is still 40 at 5000.
    const struct {
        int rate, perRead, slots;
    } cases[] = {{150, 1, 1500}, {800, 10, 8000},   {5000, 40, 50000},
                 {5, 1, 100},    {3200, 40, 32000}, {199, 1, 1990}};
    for (const auto& c : cases) {
        Open({4, 8, 0, 16, 0, c.rate}, false);
        EXPECT_EQ(settings_->receiveBlockLength, c.perRead) << c.rate;
        EXPECT_EQ(bus_->Capacity(), c.slots) << c.rate;
        // Six header bytes plus 32 values of two bytes, whatever the rate.
        EXPECT_EQ(bus_->ElementSize(), 6 + 64);
    }
}

TEST_F(LineRoad, GeometriesThatCannotBeFramedAreRefusedByName) {
    // Each geometry breaks one rule, and the message must name the setting at fault with its
    // value. Two modules of 40000 diodes would make 80000 values, more than the record's 16-bit
    // count can hold.
    const struct {
        Geometry geometry;
        const char* key;
    } cases[] = {
            {{3, 8, 0, 32}, "NumberOfModules 3"},
            {{6, 8, 0, 16, 2}, "NumberOfModules 6"},
            {{4, 8, 8, 16}, "ReferenceDiodesPerModule 8"},
            {{0, 8}, "NumberOfModules 0"},
            {{4, 0}, "DiodesPerModule 0"},
            {{2, 40000}, "DiodesPerModule 40000"},
    };
    for (const auto& c : cases) {
        ConsoleTap tap;
        Open(c.geometry, false);
        EXPECT_TRUE(bus_->bHasError);
        EXPECT_NE(tap.Text().find(std::string("cannot frame lines: ") + c.key), std::string::npos)
                << tap.Text();
        // A well-formed line is handed straight to the reader: after the refusal it must put
        // nothing in the ring.
        const Words words = FrontEnd::LineWords(0, 0, 4, 8, true);
        bus_->ProcessWords(words.data(), words.size());
        EXPECT_FALSE(bus_->HasItems());
    }
    Open({4, 8}, false);  // a good geometry again
    EXPECT_FALSE(bus_->bHasError);
}

TEST_F(LineRoad, FullRingIsToldFromEmptyAndKeepsItsRecordsInOrder) {
    // This ring is used without its thread, so the test alone adds and takes records and the
    // counts are exact.
    Settings s;
    s.NumberOfModules = 1;
    s.DiodesPerModule = 2;
    s.ScanRate = 5;
    XillyBus ring(&s);
    ASSERT_EQ(ring.Capacity(), 100);
    ConsoleTap tap;
    const uint16_t line[2] = {1, 2};
    // Ids 0 to 99 fill the 100 slots; 100 to 104 find the ring full and are dropped, leaving the
    // older records untouched.
    for (uint16_t id = 0; id < 105; ++id) ring.Add(id, line);
    EXPECT_TRUE(ring.isFull);
    EXPECT_TRUE(ring.HasItems());
    EXPECT_EQ(ring.Count(), 100);
    for (uint16_t id = 0; id < 100; ++id) {
        const uint8_t* record = ring.GetNext();
        ASSERT_NE(record, nullptr);
        // Bytes 2 and 3 of a record are the line number, low byte first.
        EXPECT_EQ(record[2] | record[3] << 8, id);
    }
    // Taking the records out empties the ring but doesn't reset isFull; that needs Clear.
    EXPECT_FALSE(ring.HasItems());
    ring.Add(105, line);  // still refused until the ring is cleared
    EXPECT_EQ(ring.Count(), 0);
    ring.Clear();
    EXPECT_FALSE(ring.isFull);
    ring.Add(106, line);
    EXPECT_EQ(ring.Count(), 1);
    // The drops are told as one range, and it includes 105, which was refused by a ring already
    // empty.
    EXPECT_NE(tap.Text().find("LinesDropped: [100..105]\n"), std::string::npos);
}

TEST_F(LineRoad, HostThatStopsReadingGetsEveryRecordThenScanningEnds) {
    // Scan rate 5 gives the smallest ring, 100 slots, and 16 times 1024 values make large records,
    // so a host that pauses soon blocks the sender and fills the ring.
    Open({16, 1024, 0, 16, 0, 5});  // 100 records of 32 KB
    ConsoleTap tap;
    // A loaded machine may take its time over the first record.
    PyClient client(server_->BoundPort(), 100000, 3, 1, 3, 30);
    ASSERT_TRUE(client.Connected());
    // Fed from a second thread, so that the client's output can be read while the 250 lines are
    // being written.
    std::thread feed([this] {
        Words all;
        for (uint32_t n = 0; n < 250; ++n) {
            const Words line = FrontEnd::LineWords(n, 0, 16, 1024, true);
            all.insert(all.end(), line.begin(), line.end());
        }
        frontEnd_.WriteWords(all);
    });
    const auto records = client.Finish();
    // The feeder may still be writing when the client has finished, so the simulator is stopped
    // before the join.
    frontEnd_.Stop();
    feed.join();
    // At least the ring's 100 records must arrive, yet fewer than the 250 fed, because scanning
    // ends when the ring overflows.
    ASSERT_GE(records.size(), 100u);
    EXPECT_LT(records.size(), 250u);
    for (size_t k = 0; k < records.size(); ++k) ASSERT_EQ(records[k].number, static_cast<int>(k));
    EXPECT_TRUE(tap.WaitFor("[TCP_DATA] Lost connection to host. Pulling plug on future scanning. "
                            "[IsScanning = false].\n"));
    EXPECT_FALSE(settings_->IsScanning);
}

// The caller owns the returned socket and must close it. EXPECT is used because ASSERT can't stand
// in a function that returns a value.
int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return fd;
}

TEST_F(LineRoad, NewestClientWinsAndClosesAreAbortive) {
    Open({4, 8});
    // With scanning off no record reaches the clients, so the recv below sees the end of the
    // connection and not line data.
    settings_->IsScanning = false;
    ConsoleTap tap;
    const int first = Connect(server_->BoundPort());
    // The first client must be accepted before the second connects, or it would be unclear which
    // is the newest.
    ASSERT_TRUE(tap.WaitFor("New ReadAndWrite connection"));
    const int second = Connect(server_->BoundPort());
    ASSERT_TRUE(tap.WaitFor("[TCP_DATA] Connection dropped(sd:["));
    EXPECT_TRUE(tap.WaitFor("Client closed, sd:["));
    char byte;
    pollfd p{first, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    // Shut down, then closed with a zero linger time: the end is followed by a reset.
    EXPECT_EQ(recv(first, &byte, 1, 0), 0);
    // Gives the reset time to arrive; a send before it could still succeed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // After an orderly end the client could still send; after the reset it cannot.
    EXPECT_EQ(send(first, "x", 1, MSG_NOSIGNAL), -1);
    // Which of the two errors comes depends on whether the reset has already been reported on this
    // socket.
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
    close(first);
    // A client that closes at once is read as gone and disconnected.
    close(second);
    EXPECT_TRUE(tap.WaitFor("!ReadFromClient(ReadAndWrite)"));
    // The disconnect is written just after the failed read.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return tap.Occurrences("Client disconnecting") >= 2;
    })) << "timed out waiting for the second client's disconnect";
    // One for the replaced client and one for the client that left, with no disconnect told twice.
    EXPECT_EQ(tap.Occurrences("Client disconnecting"), 2u);
}

TEST_F(LineRoad, SerialChannelCarriesTheLinesWhileTcpStaysSilent) {
    int host = -1, gadget = -1;
    char path[128];
    // The test reads the host end, and the program opens the other end by its path.
    ASSERT_EQ(openpty(&host, &gadget, path, nullptr, nullptr), 0);
    Open({4, 8});
    // The server goes on listening, so the TCP client can connect, but it must get no records.
    server_->bIsActive = false;
    ConsoleTap tap;
    ASSERT_TRUE(COMPort::InitDevice(settings_.get(), bus_.get(), path, O_RDWR | O_NOCTTY));
    // Closed after InitDevice has opened the path: on Linux, reading the host end fails with EIO
    // while nobody holds the other end.
    close(gadget);
    {
        // The block ends the serial channel before its terminal is closed and before TearDown
        // destroys the ring it reads.
        COMPortData serial;
        serial.Init("COM_DATA");
        serial.bIsActive = true;
        serial.StartThread();
        PyClient tcp(server_->BoundPort(), 1, 1.5);
        ASSERT_TRUE(tcp.Connected());
        Words words;
        for (uint32_t n = 0; n < 20; ++n) {
            const Words line = FrontEnd::LineWords(n, 0, 4, 8, true);
            words.insert(words.end(), line.begin(), line.end());
        }
        ASSERT_TRUE(frontEnd_.WriteWords(words));
        std::string bytes;
        // 20 records of 6 + 32 * 2 = 70 bytes.
        const size_t want = 20 * 70;
        // A read may return part of a record or several at once, so the bytes are gathered first
        // and split afterwards.
        while (bytes.size() < want) {
            pollfd p{host, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 3000), 1);
            char chunk[4096];
            const ssize_t n = read(host, chunk, sizeof chunk);
            ASSERT_GT(n, 0);
            bytes.append(chunk, static_cast<size_t>(n));
        }
        ASSERT_EQ(bytes.size(), want);
        for (int n = 0; n < 20; ++n) {
            const auto* r = reinterpret_cast<const uint8_t*>(bytes.data()) + n * 70;
            EXPECT_EQ(r[0], 0x55);
            EXPECT_EQ(r[1], 0xAA);
            EXPECT_EQ(r[2] | r[3] << 8, n);
            EXPECT_EQ(r[4] | r[5] << 8, 32);
            // Bytes 8 and 9 are the second value; the first isn't compared, as its top bits are
            // replaced by flags.
            EXPECT_EQ(r[6 + 2] | r[7 + 2] << 8, FrontEnd::Value(n, 1));
        }
        EXPECT_TRUE(tcp.Finish().empty());
    }
    close(host);
}

TEST_F(LineRoad, QuitEndsReaderAndChannelWhileTheStreamStallsAndTheRingIsResized) {
    frontEnd_.SetGeometry(8, 64, false);
    frontEnd_.StartLines();
    Open({8, 64, 0, 32, 2});
    PyClient client(server_->BoundPort(), 1000000, 2);
    ASSERT_TRUE(client.Connected());
    // Resizes the ring ten times while the reader fills it and the server empties it.
    std::thread resizer([this] {
        for (int k = 0; k < 10; ++k) {
            bus_->InitBuffer();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    resizer.join();
    frontEnd_.Stall(true);
    // Time for the threads to run into the stalled stream, so that Close meets them waiting for
    // data.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto before = std::chrono::steady_clock::now();
    Close();
    // Close ends the server and the reader; neither may wait for another word from the stream.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
    const auto records = client.Finish();
    EXPECT_GT(records.size(), 0u);
    // 8 modules of 64 diodes. The line numbers aren't compared; what counts is that no record was
    // torn by a resize.
    for (const Record& r : records) ASSERT_EQ(r.values.size(), 512u);
}

}  // namespace

namespace {

TEST_F(LineRoad, StreamEndIsToldOnceAndTheStreamReopened) {
    Open({4, 8});
    ConsoleTap tap;
    // The client's 8 seconds must outlast the gap of almost 3 seconds between the two lines.
    PyClient client(server_->BoundPort(), 2, 8);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(frontEnd_.WriteWords(FrontEnd::LineWords(0, 0, 4, 8, true)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    frontEnd_.WriterGone();
    ASSERT_TRUE(tap.WaitFor("[XillyBus] end of stream on "));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // two reopen periods
    EXPECT_EQ(tap.Occurrences("end of stream"), 1u);
    ASSERT_TRUE(frontEnd_.WriterBack());
    ASSERT_TRUE(frontEnd_.WriteWords(FrontEnd::LineWords(1, 0, 4, 8, true)));
    const auto records = client.Finish();
    ASSERT_EQ(records.size(), 2u);
    // The reopened stream goes to the client that was connected all along.
    EXPECT_EQ(records[1].number, 1);
    EXPECT_EQ(records[1].values, ValuesAt(1, Range(0, 32)));
}

TEST_F(LineRoad, FrontEndStreamsAtTheProgrammedLinePeriod) {
    boardPaths().i2cBusPattern = frontEnd_.I2CPattern();
    I2CConfig config;
    ASSERT_TRUE(config.Init());
    // The rate reaches the simulator over the I2C registers, as in use; StartLines then sends at
    // that period.
    config.SetScanRate(800);
    frontEnd_.SetGeometry(6, 64, false);
    Open({6, 64, 0, 32});
    PyClient client(server_->BoundPort(), 400, 5);
    ASSERT_TRUE(client.Connected());
    // Taken before StartLines, so the measured time can't come out too short.
    const auto start = std::chrono::steady_clock::now();
    frontEnd_.StartLines();
    const auto records = client.Finish();
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(records.size(), 400u);
    EXPECT_GT(seconds, 0.4);  // 400 lines at 1250 us are half a second
    EXPECT_LT(seconds, 3.0);
    for (size_t k = 0; k < records.size(); ++k) ASSERT_EQ(records[k].number, static_cast<int>(k));
    // Position order is the module order, so the values of 6 times 64 diodes must run from 0 to
    // 383.
    EXPECT_EQ(records[399].values, ValuesAt(399, Range(0, 384)));
}

TEST_F(LineRoad, GadgetReopenedWhileLinesFlowKeepsEveryRecordWhole) {
    int host = -1, gadget = -1;
    char path[128];
    ASSERT_EQ(openpty(&host, &gadget, path, nullptr, nullptr), 0);
    frontEnd_.SetGeometry(4, 8, true);
    Open({4, 8}, false);
    ConsoleTap tap;
    ASSERT_TRUE(COMPort::InitDevice(settings_.get(), bus_.get(), path, O_RDWR | O_NOCTTY));
    {
        COMPortData serial;
        serial.Init("COM_DATA");
        serial.bIsActive = true;
        serial.StartThread();
        frontEnd_.StartLines();
        std::string bytes;
        // Collects host bytes for the given time. It polls in steps of 50 ms, so a quiet port
        // doesn't hold it past the end for long.
        const auto drain = [&](int ms) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (std::chrono::steady_clock::now() < until) {
                pollfd p{host, POLLIN, 0};
                if (poll(&p, 1, 50) == 1) {
                    char chunk[4096];
                    const ssize_t n = read(host, chunk, sizeof chunk);
                    if (n > 0) bytes.append(chunk, static_cast<size_t>(n));
                }
            }
        };
        drain(300);
        // Reopened on another thread while this one goes on reading the host end, so that lines
        // keep flowing.
        std::thread reopen([&serial] { EXPECT_TRUE(serial.ReopenAfterHangUp()); });
        drain(1800);
        reopen.join();
        drain(500);
        frontEnd_.StopLines();
        // The records still on their way, however slow a loaded machine is to send them: until
        // the port has been quiet for half a second.
        for (size_t before = bytes.size() + 1; before != bytes.size();) {
            before = bytes.size();
            drain(500);
        }
        // The first message comes from InitDevice, the second from the reopen.
        EXPECT_EQ(tap.Occurrences("Opened COM port OK for read-write."), 2u);
        ASSERT_GT(bytes.size(), 70u * 100);
        // The reopen flushes what the host had not read yet (a new host session must not get
        // the tail of the last one): records may be missing there, and the host may have read
        // the first part of the record cut off. Everything else is whole records in order, and
        // the stream goes on in whole records after the reopen.
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        const auto number = [&](size_t at) { return data[at + 2] | data[at + 3] << 8; };
        // True for a complete record at this byte with a higher number than the one given. The
        // length is tested first, so the header is not read past the end.
        const auto recordAt = [&](size_t at, int after) {
            return at + 70 <= bytes.size() && (data[at] | data[at + 1] << 8) == 0xAA55 &&
                   number(at) > after;
        };
        int last = -1, breaks = 0;
        // At the top of each round, at is where a record should begin and last is the number
        // before it, or -1 at the start, where any number will do.
        for (size_t at = 0; at < bytes.size();) {
            if (recordAt(at, last) && (last < 0 || number(at) == last + 1)) {
                last = number(at);
                at += 70;
                continue;
            }
            ASSERT_EQ(breaks++, 0) << "a second break in the stream at byte " << at;
            // The first record after the flush: one that a whole record follows, or the last.
            size_t next = at;
            // Sync bytes can also occur among the values, so a match counts only if the next
            // record follows 70 bytes later with the next number, or if the data ends there.
            while (next < bytes.size() &&
                   !(recordAt(next, last) &&
                     (next + 70 == bytes.size() ||
                      (recordAt(next + 70, number(next)) &&
                       number(next + 70) == number(next) + 1))))
                ++next;
            ASSERT_LT(next, bytes.size()) << "no whole record after byte " << at;
            // A whole record is 70 bytes, so a cut one leaves at most 69.
            ASSERT_LT(next - at, 70u) << "more than a cut record before byte " << next;
            at = next;
            // Set one lower, so the next round takes the record found here as the regular
            // successor.
            last = number(at) - 1;
        }
        EXPECT_GT(last, 100);
    }
    close(gadget);
    close(host);
}

}  // namespace

namespace {

TEST_F(LineRoad, FailedAcceptIsLoggedAndTheServerListensOn) {
    Open({4, 8});
    settings_->IsScanning = false;
    ConsoleTap tap;
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    // No descriptor left for the accepted socket: accept fails with EMFILE.
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    const int probe = open("/dev/null", O_RDONLY);  // the lowest free descriptor
    close(probe);
    rlimit tight = saved;
    // New descriptors must be below the limit. With probe at 12, for example, 0 to 11 are in use
    // and 12 is refused, while those already open keep working.
    tight.rlim_cur = static_cast<rlim_t>(probe);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(server_->BoundPort()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Succeeds although accept fails: the kernel completes the connection from the listen queue.
    const int connected = connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // The limit stays tight until the server has tried (the tap reads without a descriptor).
    const bool refused = connected == 0 && tap.WaitFor("accept: Too many open files");
    // Put back before the ASSERT below, so that a failure can't leave the process short of
    // descriptors. The client is still in the listen queue and can be accepted now.
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(connected, 0);
    EXPECT_TRUE(refused) << "timed out waiting for the accept's failure on the console";
    // the same client, once a descriptor is free
    EXPECT_TRUE(tap.WaitFor("New ReadAndWrite connection"));
    close(client);
}

}  // namespace
