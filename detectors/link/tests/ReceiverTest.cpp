/*
 * Checks how DiodeLineReceiver turns a byte stream into numbered diode lines, and what it counts
 * and logs on the way. Record builds the wire bytes, Receive takes them in pieces, and Collector
 * gathers the lines that the NewLine event hands out synchronously. Framing cases are compared as
 * one Framed value for each way of cutting the stream; the other tests look at gaps in the
 * numbering, empty lines, the mask, resets and random input. Log text passes through a
 * process-wide sink into one shared vector, so a LogCapture must be alive while the receiver runs.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "detectors/link/DiodeLineReceiver.h"
#include "detectors/link/LinkLog.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Line {
    uint16_t id;
    std::vector<uint16_t> diodes;
    bool operator==(const Line&) const = default;
};

struct Collector {
    std::vector<Line> lines;
    // Copies the diodes instead of keeping the pointer, because the receiver fills the same buffer
    // again for the next line of equal length.
    void OnLine(Detector::DiodeLineReceiver*, Detector::NewLineEventArgs* args) {
        lines.push_back({args->LineId, *args->Diodes});
    }
};

// Wire form of one line: 0x55 0xAA, then number, value count and values, each 16 bits with the low
// byte first. Record(6, {7}) gives 55 AA 06 00 01 00 07 00. The count field holds at most 65535
// values.
Bytes Record(uint16_t id, const std::vector<uint16_t>& values) {
    Bytes b{0x55, 0xAA, uint8_t(id), uint8_t(id >> 8), uint8_t(values.size()), uint8_t(values.size() >> 8)};
    for (uint16_t v : values) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The log lines written while the test runs, as "source::text".
std::vector<std::string> logged;
// The sink is a plain function pointer with no object behind it, hence the namespace-level vector.
void Capture(int, const char* source, const char* text) {
    logged.push_back(std::string(source) + "::" + text);
}
class LogCapture {
public:
    LogCapture() {
        logged.clear();
        dlink::SetLogSink(&Capture);
    }
    // Takes the sink out again so that later tests do not write into this capture. Captures must
    // not overlap: a second one would clear the first one's messages, and its end would stop both.
    ~LogCapture() { dlink::SetLogSink(nullptr); }
    std::vector<std::string> Messages() const { return logged; }
};

// What a receiver of a sync rule made of a stream.
struct Framed {
    std::vector<Line> lines;
    int skipped, syncErrors;
    bool operator==(const Framed&) const = default;
};

// Used by gtest when a comparison fails. It prints line numbers but not diode values, so two
// results that differ only in values print alike.
std::ostream& operator<<(std::ostream& out, const Framed& f) {
    out << f.lines.size() << " lines (";
    for (const Line& l : f.lines) out << " " << l.id;
    return out << " ), " << f.skipped << " skipped, " << f.syncErrors << " sync errors";
}

// Feeds the bytes whole, one byte per call, and split in two at every point, each way to a
// fresh receiver of the rule; checks that every way gives `want`.
void ExpectFramedEveryWay(const Bytes& bytes, Detector::SyncRule rule, const Framed& want,
                          const std::string& name) {
    // Entry 0 stays empty (one whole piece), entry 1 collects every position (one byte per call),
    // and each further entry holds a single split. An 11-byte stream is thus fed in 12 ways.
    std::vector<std::vector<size_t>> cuts{{}, {}};
    for (size_t i = 1; i < bytes.size(); ++i) {
        cuts[1].push_back(i);
        cuts.push_back({i});
    }
    for (const auto& at : cuts) {
        Detector::DiodeLineReceiver receiver;
        receiver.Sync = rule;
        Collector got;
        receiver.NewLine.Subscribe(&got, &Collector::OnLine);
        size_t from = 0;
        for (size_t cut : at) {
            receiver.Receive(bytes.data() + from, int32_t(cut - from));
            from = cut;
        }
        // The piece after the last cut, or the whole stream when there are no cuts.
        receiver.Receive(bytes.data() + from, int32_t(bytes.size() - from));
        EXPECT_EQ((Framed{got.lines, receiver.SkippedBytes, receiver.SyncErrors}), want)
                << name << " in " << at.size() + 1 << " pieces";
    }
}

TEST(DiodeLineReceiverTest, FramesTheSameWayWhereverTheStreamIsCut) {
    struct Case {
        const char* name;
        Bytes bytes;
        Framed framed;
    };
    // In "broken sync" the bytes are 55 55 AA 06 00 01 00 07 00. The first 0x55 is not followed by
    // 0xAA, so both 0x55 go as one sync error, and the 7 bytes left count as skipped.
    const Case cases[] = {
            {"leading byte", {0x00, 0x55, 0xAA, 0x05, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00},
             {{{5, {1, 2}}}, 1, 0}},
            {"broken sync", Bytes{0x55} + Record(6, {7}), {{}, 7, 1}},
            {"broken sync then a record", Bytes{0x55, 0x55, 0xAA} + Record(6, {7}), {{{6, {7}}}, 1, 1}},
            {"two records and noise", Record(1, {10, 11, 12}) + Bytes{0x13, 0x37} + Record(2, {0xFFFF}),
             {{{1, {10, 11, 12}}, {2, {0xFFFF}}}, 2, 0}},
    };
    for (const Case& c : cases)
        ExpectFramedEveryWay(c.bytes, Detector::SyncRule::DropByteAfterLone55, c.framed, c.name);
    Detector::DiodeLineReceiver receiver;
    // A null pointer or a negative length must be ignored. Had 0x12 been read, it would have
    // counted as a skipped byte.
    receiver.Receive(nullptr, 5);
    const uint8_t byte = 0x12;
    receiver.Receive(&byte, -1);
    EXPECT_EQ(receiver.SkippedBytes, 0);
}

// The two sync rules on the same bytes: the diagnostics tool's and the USB-serial processor's
// drops the byte after a lone 0x55, the network data ports' seeks 0x55 followed by 0xAA.
TEST(DiodeLineReceiverTest, AStray55LosesNoLineWhereTheRuleSeeksThePattern) {
    struct Case {
        const char* name;
        Bytes bytes;
        Framed dropping, seeking;
    };
    // With three 0x55 before a record there are four in a row. Dropping removes them in two pairs,
    // 2 errors, and skips the other 7 bytes of the record; seeking gives up one 0x55 at a time, 3
    // errors, and the fourth opens the record. The byte dropped with a lone 0x55 is not counted as
    // skipped.
    const Case cases[] = {
            // 0x55 0x55 0xAA ...: the second 0x55 begins line 2
            {"a stray 0x55 before a record", Record(1, {1}) + Bytes{0x55} + Record(2, {2}) + Record(3, {3}),
             {{{1, {1}}, {3, {3}}}, 7, 1}, {{{1, {1}}, {2, {2}}, {3, {3}}}, 0, 1}},
            {"three 0x55 before a record", Bytes{0x55, 0x55, 0x55} + Record(5, {5}),
             {{}, 7, 2}, {{{5, {5}}}, 0, 3}},
            {"a lone 0x55 and another byte", Bytes{0x55, 0x01} + Record(4, {4}),
             {{{4, {4}}}, 0, 1}, {{{4, {4}}}, 0, 1}},
            // seeking, 0x55 0xAA is a header wherever it stands: this one takes the record's
            // sync bytes as its line number and waits for the 6 values it announces
            {"0x55 0x55 0xAA before a record", Bytes{0x55, 0x55, 0xAA} + Record(6, {7}),
             {{{6, {7}}}, 1, 1}, {{}, 0, 1}},
    };
    for (const Case& c : cases) {
        ExpectFramedEveryWay(c.bytes, Detector::SyncRule::DropByteAfterLone55, c.dropping,
                             std::string(c.name) + ", dropping");
        ExpectFramedEveryWay(c.bytes, Detector::SyncRule::SeekPattern, c.seeking,
                             std::string(c.name) + ", seeking");
    }
    // The rule outlives the resets.
    Detector::DiodeLineReceiver receiver;
    receiver.Sync = Detector::SyncRule::SeekPattern;
    receiver.ResetCounters();
    receiver.NewStream();
    EXPECT_EQ(receiver.Sync, Detector::SyncRule::SeekPattern);
}

TEST(DiodeLineReceiverTest, CountsAndLogsGapsInTheLineNumbers) {
    struct Case {
        std::vector<uint16_t> ids;
        uint32_t errors;
        std::vector<std::string> log;
    };
    // A gap is one error however many lines it spans, and the logged range ends one before the
    // number received. After 7 and 9 the receiver expects 10, so a 5 is reported as 10..4.
    const Case cases[] = {
            {{7, 8, 9}, 0, {}},
            {{7, 9}, 1, {"DIODES::LINE ERROR[1] LINE DROPPED[8]"}},
            {{7, 12}, 1, {"DIODES::LINE ERROR[1] DROPPED LINES[8..11]"}},
            {{7, 0}, 1, {}},  // a restarted numbering
            {{7, 9, 5}, 2, {"DIODES::LINE ERROR[1] LINE DROPPED[8]", "DIODES::LINE ERROR[2] DROPPED LINES[10..4]"}},
            {{0xFFFE, 3}, 0, {}},  // 0xFFFF means: nothing expected
            {{0xFFFF, 0, 1}, 0, {}},
            {{0xFFFF, 2}, 1, {"DIODES::LINE ERROR[1] DROPPED LINES[0..1]"}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Detector::DiodeLineReceiver receiver;
        Collector got;
        receiver.NewLine.Subscribe(&got, &Collector::OnLine);
        Bytes stream;
        // Each line carries one value, since an empty one would add an error of its own.
        for (uint16_t id : c.ids) stream = stream + Record(id, {id});
        receiver.Receive(stream.data(), int32_t(stream.size()));
        EXPECT_EQ(got.lines.size(), c.ids.size());
        EXPECT_EQ(receiver.LineErrors, c.errors) << c.ids[0] << "," << c.ids[1];
        EXPECT_EQ(log.Messages(), c.log) << c.ids[0] << "," << c.ids[1];
        EXPECT_EQ(receiver.LastLineId, c.ids.back());
    }
}

TEST(DiodeLineReceiverTest, EmptyLineIsAnErrorWithoutEventAndMaskApplies) {
    LogCapture log;
    Detector::DiodeLineReceiver receiver;
    Collector got;
    receiver.NewLine.Subscribe(&got, &Collector::OnLine);
    const Bytes stream = Record(1, {}) + Record(2, {0xC123, 0x3FFF});
    receiver.Receive(stream.data(), int32_t(stream.size()));
    EXPECT_EQ(receiver.LineErrors, 1u);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"DIODES::ZERO LENGTH LINE"});
    ASSERT_EQ(got.lines.size(), 1u);
    EXPECT_EQ(got.lines[0], (Line{2, {0xC123, 0x3FFF}}));  // 0xFFFF: no mask

    // The mask is ANDed onto each value and may change between records: 0xC123 becomes 0x0123.
    receiver.Mask = 0x3FFF;
    const Bytes next = Record(3, {0xC123, 0x8001});
    receiver.Receive(next.data(), int32_t(next.size()));
    EXPECT_EQ(got.lines.back(), (Line{3, {0x0123, 0x0001}}));
}

TEST(DiodeLineReceiverTest, ResetDropsTheRecordInProgressAndKeepsItsBuffers) {
    Detector::DiodeLineReceiver receiver;
    Collector got;
    receiver.NewLine.Subscribe(&got, &Collector::OnLine);
    const Bytes first = Record(40, {1, 2, 3, 4});
    receiver.Receive(first.data(), int32_t(first.size()));
    const uint16_t* buffer = receiver.Diodes.data();
    // Nine bytes are the 6-byte header and one and a half values. Without the reset, the missing 5
    // bytes would be taken from the next record.
    receiver.Receive(first.data(), 9);  // the connection breaks inside a line
    receiver.ResetCounters();
    // 0xFFFF means no number is expected, so the jump from 40 to 90 is no error.
    EXPECT_EQ(receiver.ExpectedLineId, 0xFFFF);
    const Bytes after = Record(90, {5, 6, 7, 8}) + Record(91, {9, 10, 11, 12});
    receiver.Receive(after.data(), int32_t(after.size()));
    EXPECT_EQ(got.lines, (std::vector<Line>{{40, {1, 2, 3, 4}}, {90, {5, 6, 7, 8}}, {91, {9, 10, 11, 12}}}));
    EXPECT_EQ(receiver.LineErrors, 0u);
    EXPECT_EQ(receiver.Diodes.data(), buffer);  // same length: the same buffer
}

// Random bytes and records, cut anywhere: every event is as long as its header says.
TEST(DiodeLineReceiverTest, RandomStreamsNeverGiveALineOfAnotherLength) {
    // The fixed seed makes every run repeat the same streams. The environment variable must give a
    // positive count, as zero rounds would fail the last check.
    std::mt19937 random(103);
    const int rounds = std::getenv("PROBIX_FUZZ_ROUNDS") ? std::atoi(std::getenv("PROBIX_FUZZ_ROUNDS")) : 200;
    uint64_t lines = 0;
    for (int round = 0; round < rounds; ++round) {
        Bytes stream;
        while (stream.size() < 4000) {
            if (random() % 3 == 0) {
                std::vector<uint16_t> values(random() % 40);
                for (auto& v : values) v = uint16_t(random());
                stream = stream + Record(uint16_t(random()), values);
            } else {
                // About a quarter of the noise is forced to 0x55 to exercise the sync handling
                // often.
                for (int i = random() % 20; i > 0; --i) stream.push_back(uint8_t(random() % 4 ? random() : 0x55));
            }
        }
        struct Check {
            uint64_t lines = 0, bad = 0;
            void OnLine(Detector::DiodeLineReceiver* r, Detector::NewLineEventArgs* args) {
                ++lines;
                // DiodeCount is the length the header announced; a record announcing zero must
                // raise no event.
                if (args->Diodes->size() != r->DiodeCount || r->DiodeCount == 0) ++bad;
            }
        } check;
        Detector::DiodeLineReceiver receiver;
        receiver.Sync = round % 2 ? Detector::SyncRule::SeekPattern : Detector::SyncRule::DropByteAfterLone55;
        receiver.NewLine.Subscribe(&check, &Check::OnLine);
        for (size_t at = 0; at < stream.size();) {
            // The piece may be 0 bytes long, so empty calls are covered too.
            const size_t n = std::min<size_t>(stream.size() - at, random() % 64);
            receiver.Receive(stream.data() + at, int32_t(n));
            at += n;
        }
        EXPECT_EQ(check.bad, 0u);
        lines += check.lines;
    }
    EXPECT_GT(lines, uint64_t(rounds));  // a broken header may swallow a round, not all
}

}  // namespace
