// The record writers of the trace feed: size the record, take a buffer entry, fill it.
#include <cstring>
#include <string_view>

#include "tessaro/pipe/TraceFeed.h"

using namespace trace;

namespace {

// Makes null an empty view. The view doesn't own its characters, which is enough here because
// records are filled before the writer returns.
std::wstring_view Text(const wchar_t* s) { return s ? std::wstring_view(s) : std::wstring_view(); }

// Bytes of a text as UTF-16LE with its terminator.
uint32_t TextSize(std::wstring_view s) {
    // Starts at 1 for the terminator, so an empty text still takes 2 bytes. A character above
    // 0xFFFF needs a surrogate pair: "A" followed by U+1F600 makes 1 + 1 + 2 = 4 units, or 8
    // bytes. The result must match what Filler::Utf16 writes, because entries are sized with it.
    uint32_t units = 1;
    for (wchar_t c : s) units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    return 2 * units;
}

// Windows-1252 for the characters 0x80 to 0x9F that differ from Latin-1.
uint8_t ToCp1252(wchar_t c) {
    // These ranges have the same codes in Windows-1252 and Latin-1 and pass through unchanged.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<uint8_t>(c);
    static const char16_t high[32] = {
            0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
            0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
            0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    // The position in the table gives the byte: U+20AC stands at index 0 and becomes 0x80, U+0178
    // at index 31 becomes 0x9F. Zero entries are codes without a character and are skipped. What
    // isn't found becomes '?', so each character still yields exactly one byte.
    for (int i = 0; i < 32; ++i)
        if (high[i] && static_cast<wchar_t>(high[i]) == c) return static_cast<uint8_t>(0x80 + i);
    return '?';
}

// Writes the parts of a record one after another into a buffer entry. It doesn't check bounds: the
// caller must have acquired at least as many bytes as its calls write, and the order of the calls
// must match the offsets stored in the record.
class Filler {
public:
    explicit Filler(uint8_t* p) : p_(p) {}
    uint32_t Pos() const { return pos_; }
    template <class T>
    void Put(const T& value) {
        // Copied as raw bytes, so T must be trivially copyable, and the target may have any
        // alignment, as after a text or an image of odd length.
        std::memcpy(p_ + pos_, &value, sizeof value);
        pos_ += sizeof value;
    }
    void Bytes(const void* data, uint32_t size) {
        // With size 0 the data pointer may be null; memcpy is skipped then because it must not be
        // given a null pointer even for no bytes.
        if (size) std::memcpy(p_ + pos_, data, size);
        pos_ += size;
    }
    void Utf16(std::wstring_view s) {
        for (wchar_t c : s) {
            uint32_t v = static_cast<uint32_t>(c);
            if (v > 0xFFFF) {
                // Splits the character into a surrogate pair. For U+1F600 the rest is 0xF600, its
                // upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
                v -= 0x10000;
                Unit(0xD800 + (v >> 10));
                v = 0xDC00 + (v & 0x3FF);
            }
            Unit(v);
        }
        Unit(0);
    }
    // One byte per character plus the terminator, so the space needed is size() + 1 and not
    // TextSize.
    void Ansi(std::wstring_view s) {
        for (wchar_t c : s) p_[pos_++] = ToCp1252(c);
        p_[pos_++] = 0;
    }

private:
    // Low byte first by shifting, which gives UTF-16LE on any host.
    void Unit(uint32_t v) {
        p_[pos_++] = static_cast<uint8_t>(v);
        p_[pos_++] = static_cast<uint8_t>(v >> 8);
    }
    uint8_t* p_;
    uint32_t pos_ = 0;
};

// The length covers the whole record with its variable part. For the records nested in another one
// it is the length of that nested record alone.
TraceRecordHeader Header(uint32_t length, TraceRecordType type) {
    return TraceRecordHeader{length, type, kTraceFormatVersion, 0};
}

// The record is value-initialised, so a field that a writer doesn't set goes out as zero.
template <class R>
R Fixed(uint32_t length, TraceRecordType type, const TraceUuid& uuid) {
    R r{};
    r.header = Header(length, type);
    r.uuid = uuid;
    return r;
}

SYSTEMTIME Now() {
    SYSTEMTIME st;
    plat::GetLocalTime(st);
    return st;
}

// Writes each result as a complete record with its own header. Callers reserve results.size() *
// sizeof(ResultRecord) bytes for this.
void PutResults(Filler& f, const std::vector<TraceResult>& results) {
    for (const TraceResult& r : results) {
        ResultRecord s{};
        s.header = Header(sizeof s, DT_RESULT);
        s.valueId = r.valueId;
        s.value = r.value;
        s.second = r.second;
        f.Put(s);
    }
}

}  // namespace

// The buffer is unlocked even when no entry was obtained, because AcquireEntry leaves it locked in
// both cases. The fill runs under that lock, so it should only copy, as other writers and the
// sender wait meanwhile. The sender is woken after a failure too: sending frees entries and makes
// room for later records. As a template defined in this file, it serves only the writers here.
template <class Fill>
bool TraceFeed::Write(uint64_t size, int mode, Fill&& fill) {
    uint8_t* entry = buffer_.AcquireEntry(size, mode);
    if (entry) fill(entry);
    buffer_.Unlock();
    data_.Set();
    return entry != nullptr;
}

// Shows the pattern of the records with text: compute the full length first, acquire that much,
// then write the fixed part and the texts behind it. Offsets count from the start of the record,
// so the first text lies at sizeof r.
void TraceFeed::SendLane(const TraceUuid& uuid, int32_t laneId, const wchar_t* name,
                         int32_t startingPixel, int32_t endingPixel) {
    if (!Running()) return;
    const uint32_t length = sizeof(LaneRecord) + TextSize(Text(name));
    Write(length, SendBuffer::HardGrowth, [&](uint8_t* p) {
        auto r = Fixed<LaneRecord>(length, DT_LANE, uuid);
        r.laneId = laneId;
        r.startingPixel = startingPixel;
        r.endingPixel = endingPixel;
        r.nameOffset = sizeof r;
        Filler f(p);
        f.Put(r);
        f.Utf16(Text(name));
    });
}

void TraceFeed::SendMachineState(const TraceUuid& uuid, uint32_t state) {
    if (!Running()) return;
    // With NoGrowth a state that finds no free slot is dropped, and the caller isn't told.
    Write(sizeof(MachineStateRecord), SendBuffer::NoGrowth, [&](uint8_t* p) {
        auto r = Fixed<MachineStateRecord>(sizeof(MachineStateRecord), DT_MACHINESTATE, uuid);
        r.state = state;
        std::memcpy(p, &r, sizeof r);
    });
}

void TraceFeed::SendMachine(const TraceUuid& uuid, const wchar_t* name, int32_t type,
                            const wchar_t* note, const wchar_t* serialNumber) {
    if (!Running()) return;
    // The sizes are kept because they also place the later texts. With the name "AB" (6 bytes) and
    // a null note (2 bytes), the note starts at sizeof r + 6 and the serial number at sizeof r +
    // 8.
    const uint32_t t1 = TextSize(Text(name)), t2 = TextSize(Text(note));
    const uint32_t length = sizeof(MachineRecord) + t1 + t2 + TextSize(Text(serialNumber));
    Write(length, SendBuffer::HardGrowth, [&](uint8_t* p) {
        auto r = Fixed<MachineRecord>(length, DT_MACHINE, uuid);
        r.machineType = type;
        r.nameOffset = sizeof r;
        r.noteOffset = sizeof r + t1;
        r.serialOffset = sizeof r + t1 + t2;
        Filler f(p);
        f.Put(r);
        f.Utf16(Text(name));
        f.Utf16(Text(note));
        f.Utf16(Text(serialNumber));
    });
}

// Acquires and fills its entry without Write, because a failed attempt may be followed by a second
// one without the image. Behind the fixed part come barcode, image, results, marks, reasons and
// setup name, in this order. Returns true once the object is queued, which doesn't mean it was
// sent.
bool TraceFeed::SendObject(const TraceUuid& uuid, int32_t laneId, int32_t setupId,
                           int32_t productId, int32_t throughput, const wchar_t* barcode,
                           int32_t rejectBank, const SYSTEMTIME& timeStamp, const uint8_t* image,
                           uint32_t imageLength, const std::vector<TraceResult>& results,
                           const std::vector<TraceMarkCount>& marks, const FILETIME& batchStart,
                           int32_t batchNumber, const std::vector<TraceRejectReason>& reasons,
                           const wchar_t* setupName) {
    // While no sender runs, objects are counted as dismissed and not queued, except one with
    // throughput 1, which goes on to the buffer.
    if (!Running() && throughput != 1) {
        CountDismissed();
        return false;
    }
    // A length without an image would reserve and announce bytes that are never written.
    if (!image) imageLength = 0;
    const uint32_t t = TextSize(Text(barcode));
    const uint32_t subRecords = static_cast<uint32_t>(results.size() * sizeof(ResultRecord) +
                                                      marks.size() * sizeof(DisplayRecord) +
                                                      reasons.size() * sizeof(RejectReasonRecord));
    // The setup name takes one byte per character plus its terminator, as Filler::Ansi writes it,
    // unlike the UTF-16 barcode measured by TextSize.
    const uint32_t rest = t + subRecords + static_cast<uint32_t>(Text(setupName).size()) + 1;
    const uint32_t fixed = sizeof(ObjectRecord);
    uint8_t* entry = buffer_.AcquireEntry(fixed + rest + imageLength, SendBuffer::SoftGrowth);
    if (!entry && throughput == 1) {
        // The first object after a count reset goes without its image rather than not at all.
        buffer_.Unlock();
        // Everything below derives from imageLength, so setting it to 0 removes the image from the
        // length, the offsets and the copy alike. The image offset then equals the result offset.
        imageLength = 0;
        entry = buffer_.AcquireEntry(fixed + rest, SendBuffer::HardGrowth);
    }
    // Reached with the buffer locked by the last failed attempt, hence the unlock. An object that
    // failed both attempts is counted once.
    if (!entry) {
        buffer_.Unlock();
        data_.Set();
        CountDismissed();
        return false;
    }
    // Computed only now, because the image may have been dropped above; the value must equal the
    // size of the entry that was acquired.
    const uint32_t length = fixed + rest + imageLength;
    auto r = Fixed<ObjectRecord>(length, DT_OBJECT, uuid);
    r.laneId = laneId;
    r.setupId = setupId;
    r.productId = productId;
    r.throughput = throughput;
    r.rejectBank = rejectBank;
    r.timeStamp = timeStamp;
    // Each offset is the previous one plus the size of the part before it. With the barcode "123"
    // (8 bytes), an image of 1000 bytes and 2 results, the image starts at fixed + 8, the results
    // at fixed + 1008 and the marks at fixed + 1008 + 2 * sizeof(ResultRecord).
    r.barcodeOffset = fixed;
    r.imageOffset = fixed + t;
    r.resultOffset = r.imageOffset + imageLength;
    r.resultCount = static_cast<uint32_t>(results.size());
    r.displayOffset = r.resultOffset + r.resultCount * sizeof(ResultRecord);
    r.displayCount = static_cast<uint32_t>(marks.size());
    r.batchStart = plat::FileTimeToUInt64(batchStart);
    r.batchNumber = batchNumber;
    r.reasonOffset = r.displayOffset + r.displayCount * sizeof(DisplayRecord);
    r.reasonCount = static_cast<uint32_t>(reasons.size());
    r.setupNameOffset = r.reasonOffset + r.reasonCount * sizeof(RejectReasonRecord);
    // The calls from here to the setup name must keep the order of the offsets above; swapping two
    // of them would leave the offsets pointing into the wrong part.
    Filler f(entry);
    f.Put(r);
    f.Utf16(Text(barcode));
    f.Bytes(image, imageLength);
    PutResults(f, results);
    for (const TraceMarkCount& m : marks) {
        DisplayRecord d{};
        d.header = Header(sizeof d, DT_DISPLAY);
        d.kind = m.kind;
        d.count = m.count;
        f.Put(d);
    }
    for (const TraceRejectReason& k : reasons) {
        RejectReasonRecord s{};
        s.header = Header(sizeof s, DT_REJECTREASON);
        s.key = k.key;
        s.flag = k.flag;
        s.count = k.count;
        f.Put(s);
    }
    f.Ansi(Text(setupName));
    // Unlocked only when the record is complete, so the sender can't pick up a half-filled entry.
    buffer_.Unlock();
    data_.Set();
    return true;
}

void TraceFeed::SendPhysValue(const TraceUuid& uuid, int32_t laneId, int32_t setupId,
                              int32_t productId, int32_t valueId, int32_t setupPage, int32_t type,
                              const wchar_t* name, const double limits[6], int32_t decimalPlaces,
                              const wchar_t* unit) {
    if (!Running()) return;
    const uint32_t t1 = TextSize(Text(name));
    const uint32_t length = sizeof(PhysValueRecord) + t1 + TextSize(Text(unit));
    // Taken before the buffer is locked, so the time is that of the call and not of the moment the
    // lock was obtained.
    const SYSTEMTIME now = Now();
    Write(length, SendBuffer::HardGrowth, [&](uint8_t* p) {
        auto r = Fixed<PhysValueRecord>(length, DT_PHYSVALUE, uuid);
        r.laneId = laneId;
        r.setupId = setupId;
        r.productId = productId;
        r.valueId = valueId;
        r.setupPage = setupPage;
        r.type = type;
        // The parameter is a plain pointer despite its [6]; the caller must supply six values.
        for (int i = 0; i < 6; ++i) r.limits[i] = limits[i];
        r.decimalPlaces = decimalPlaces;
        r.written = now;
        r.nameOffset = sizeof r;
        r.unitOffset = sizeof r + t1;
        Filler f(p);
        f.Put(r);
        f.Utf16(Text(name));
        f.Utf16(Text(unit));
    });
}

namespace {
// For records whose only variable part is one text directly behind the fixed part. The caller sets
// the text's offset to sizeof r, which is where this puts it.
template <class R>
void PutNamed(uint8_t* p, const R& r, const wchar_t* name) {
    Filler f(p);
    f.Put(r);
    f.Utf16(Text(name));
}
}  // namespace

void TraceFeed::SendOperator(const TraceUuid& uuid, int32_t laneId, int32_t setupId,
                             int32_t productId, int32_t operatorId, const wchar_t* name) {
    if (!Running()) return;
    const uint32_t length = sizeof(OperatorRecord) + TextSize(Text(name));
    Write(length, SendBuffer::HardGrowth, [&](uint8_t* p) {
        auto r = Fixed<OperatorRecord>(length, DT_OPERATOR, uuid);
        r.laneId = laneId;
        r.setupId = setupId;
        r.productId = productId;
        r.id = operatorId;
        r.nameOffset = sizeof r;
        PutNamed(p, r, name);
    });
}

// Uses the same record layout as SendOperator, with the setup code in the id field; only the type
// in the header tells the two apart.
void TraceFeed::SendProduct(const TraceUuid& uuid, int32_t laneId, int32_t setupId,
                            int32_t productId, const wchar_t* name, int32_t modbusSetupCode) {
    if (!Running()) return;
    const uint32_t length = sizeof(OperatorRecord) + TextSize(Text(name));
    Write(length, SendBuffer::HardGrowth, [&](uint8_t* p) {
        auto r = Fixed<OperatorRecord>(length, DT_PRODUCT, uuid);
        r.laneId = laneId;
        r.setupId = setupId;
        r.productId = productId;
        r.id = modbusSetupCode;
        r.nameOffset = sizeof r;
        PutNamed(p, r, name);
    });
}

void TraceFeed::SendRejectSystem(const TraceUuid& uuid, int32_t laneId, int32_t bank,
                                 const wchar_t* name) {
    if (!Running()) return;
    const uint32_t length = sizeof(RejectSystemRecord) + TextSize(Text(name));
    Write(length, SendBuffer::HardGrowth, [&](uint8_t* p) {
        auto r = Fixed<RejectSystemRecord>(length, DT_REJECTSYSTEM, uuid);
        r.laneId = laneId;
        r.bank = bank;
        r.nameOffset = sizeof r;
        PutNamed(p, r, name);
    });
}

void TraceFeed::SendRejecter(const TraceUuid& uuid, int32_t laneId, int32_t setupId,
                             int32_t productId, int32_t bank, int32_t distance) {
    if (!Running()) return;
    // There is no text or other variable part, so the length is the size of the record and one
    // memcpy fills the entry.
    Write(sizeof(RejecterRecord), SendBuffer::HardGrowth, [&](uint8_t* p) {
        auto r = Fixed<RejecterRecord>(sizeof(RejecterRecord), DT_REJECTER, uuid);
        r.laneId = laneId;
        r.setupId = setupId;
        r.productId = productId;
        r.bank = bank;
        r.distance = distance;
        std::memcpy(p, &r, sizeof r);
    });
}

// Doesn't ask whether the sender runs, so an event can be queued before Start or after Stop and
// wait in the buffer for a connection. The UUID comes as four words and is brought into the
// record's form by FromWords.
void TraceFeed::SendEvent(int32_t code, const std::wstring& text, const uint32_t uuid[4],
                          int32_t first, int32_t second, int32_t third, int32_t fourth,
                          double fifth) {
    const uint32_t length = sizeof(EventRecord) + TextSize(text);
    const SYSTEMTIME now = Now();
    // Only the machine-state codes 0 and 1 may grow the buffer; other events take a free slot.
    Write(length, code > 1 ? SendBuffer::NoGrowth : SendBuffer::HardGrowth, [&](uint8_t* p) {
        EventRecord r{};
        r.header = Header(length, DT_EVENT);
        r.code = code;
        r.written = now;
        r.uuid = TraceUuid::FromWords(uuid);
        r.values[0] = first;
        r.values[1] = second;
        r.values[2] = third;
        r.values[3] = fourth;
        r.fifth = fifth;
        r.textOffset = sizeof r;
        Filler f(p);
        f.Put(r);
        f.Utf16(text);
    });
}

void TraceFeed::SendSavedImage(const TraceUuid& uuid, int32_t laneId, int32_t setupId,
                               int32_t productId, const uint8_t* image, int32_t imageLength) {
    if (!Running()) return;
    // A null image or a length of zero or less gives a record without image bytes, which is still
    // queued. Testing the sign before the cast matters, as a negative length would turn into a
    // huge unsigned one.
    const uint32_t bytes = image && imageLength > 0 ? static_cast<uint32_t>(imageLength) : 0;
    const uint32_t length = sizeof(SavedImageRecord) + bytes;
    const SYSTEMTIME now = Now();
    Write(length, SendBuffer::HardGrowth, [&](uint8_t* p) {
        auto r = Fixed<SavedImageRecord>(length, DT_SAVEDIMAGE, uuid);
        r.laneId = laneId;
        r.setupId = setupId;
        r.productId = productId;
        r.written = now;
        r.imageOffset = sizeof r;
        Filler f(p);
        f.Put(r);
        f.Bytes(image, bytes);
    });
}

// Queued whether or not the sender runs. The statistic blocks follow the fixed part as nested
// records, and the charge number comes last.
void TraceFeed::SendCloseBatch(const TraceUuid& uuid, int32_t laneId, int32_t setupId,
                               int32_t productId, const std::vector<BatchStatisticBlock>& blocks,
                               int32_t batchNumber, const FILETIME& batchStart,
                               const wchar_t* chargeNumber) {
    const uint32_t results = static_cast<uint32_t>(blocks.size() * sizeof(BatchResultRecord));
    const uint32_t length = sizeof(CloseBatchRecord) + results + TextSize(Text(chargeNumber));
    const SYSTEMTIME now = Now();
    Write(length, SendBuffer::HardGrowth, [&](uint8_t* p) {
        auto r = Fixed<CloseBatchRecord>(length, DT_CLOSEBATCH, uuid);
        r.laneId = laneId;
        r.setupId = setupId;
        r.productId = productId;
        r.written = now;
        r.resultOffset = sizeof r;
        r.resultCount = static_cast<uint32_t>(blocks.size());
        r.batchNumber = batchNumber;
        r.batchStart = plat::FileTimeToUInt64(batchStart);
        // Holds only if the header and the block written per entry below add up to exactly
        // sizeof(BatchResultRecord); otherwise the charge number would not lie at this offset.
        r.chargeOffset = sizeof r + results;
        Filler f(p);
        f.Put(r);
        for (const BatchStatisticBlock& b : blocks) {
            f.Put(Header(sizeof(BatchResultRecord), DT_BATCHRESULT));
            f.Put(b);
        }
        f.Utf16(Text(chargeNumber));
    });
}

// Queued whether or not the sender runs, unlike the other setup names written by SendOperator and
// SendProduct.
void TraceFeed::SendObjectReason(const TraceUuid& uuid, int32_t laneId, int32_t setupId,
                                 int32_t productId, int32_t index, const wchar_t* name) {
    const uint32_t length = sizeof(ObjectReasonRecord) + TextSize(Text(name));
    Write(length, SendBuffer::HardGrowth, [&](uint8_t* p) {
        auto r = Fixed<ObjectReasonRecord>(length, DT_OBJECTREASON, uuid);
        r.laneId = laneId;
        r.setupId = setupId;
        r.productId = productId;
        r.index = index;
        r.nameOffset = sizeof r;
        PutNamed(p, r, name);
    });
}

bool TraceFeed::SendValidationImage(const TraceUuid& uuid, int32_t laneId, int32_t setupId,
                                    int32_t productId, int32_t number, const wchar_t* barcode,
                                    int32_t rejectBank, const uint8_t* image, uint32_t imageLength,
                                    const std::vector<TraceResult>& results,
                                    const FILETIME& batchStart, int32_t batchNumber,
                                    const wchar_t* name) {
    // Returns false without adding to the dismissed count; that count only rises below, when the
    // buffer has no room.
    if (!Running()) return false;
    if (!image) imageLength = 0;
    const uint32_t t1 = TextSize(Text(barcode));
    const uint32_t resultBytes = static_cast<uint32_t>(results.size() * sizeof(ResultRecord));
    const uint32_t length =
            sizeof(ValidationImageRecord) + t1 + imageLength + resultBytes + TextSize(Text(name));
    const SYSTEMTIME now = Now();
    // SoftGrowth as for objects, but with a single attempt: if the record doesn't fit with its
    // image, it is dropped whole.
    const bool queued = Write(length, SendBuffer::SoftGrowth, [&](uint8_t* p) {
        auto r = Fixed<ValidationImageRecord>(length, DT_VALIDATIONIMAGE, uuid);
        r.laneId = laneId;
        r.setupId = setupId;
        r.productId = productId;
        r.number = number;
        r.rejectBank = rejectBank;
        r.written = now;
        r.barcodeOffset = sizeof r;
        // Parts follow in the order barcode, image, results, name. Without an image, imageLength
        // is 0 and the results start where the image would.
        r.imageOffset = sizeof r + t1;
        r.resultOffset = r.imageOffset + imageLength;
        r.resultCount = static_cast<uint32_t>(results.size());
        r.batchStart = plat::FileTimeToUInt64(batchStart);
        r.batchNumber = batchNumber;
        r.nameOffset = r.resultOffset + resultBytes;
        Filler f(p);
        f.Put(r);
        f.Utf16(Text(barcode));
        f.Bytes(image, imageLength);
        PutResults(f, results);
        f.Utf16(Text(name));
    });
    if (!queued) CountDismissed();
    return queued;
}

// Both times come from the caller and go out unchanged. The record is queued even while no sender
// runs.
void TraceFeed::SendInputSignal(const TraceUuid& uuid, const SYSTEMTIME& start,
                                const SYSTEMTIME& end) {
    Write(sizeof(InputSignalRecord), SendBuffer::HardGrowth, [&](uint8_t* p) {
        auto r = Fixed<InputSignalRecord>(sizeof(InputSignalRecord), DT_INPUTSIGNAL, uuid);
        r.start = start;
        r.end = end;
        std::memcpy(p, &r, sizeof r);
    });
}

void TraceFeed::SendGvQualityLog(const TraceUuid& uuid, const SYSTEMTIME& time,
                                 const wchar_t* laneName, bool calibration, double lowTarget,
                                 double lowAverage, double highTarget, double highAverage,
                                 double offset, double slope, bool recommended) {
    const uint32_t length = sizeof(GvQualityLogRecord) + TextSize(Text(laneName));
    Write(length, SendBuffer::HardGrowth, [&](uint8_t* p) {
        auto r = Fixed<GvQualityLogRecord>(length, DT_GVQUALITYLOG, uuid);
        r.time = time;
        // Flags go out as 1 or 0 in a field of fixed size, so the layout doesn't depend on how
        // bool is stored.
        r.calibration = calibration ? 1 : 0;
        r.lowTarget = lowTarget;
        r.lowAverage = lowAverage;
        r.highTarget = highTarget;
        r.highAverage = highAverage;
        r.offset = offset;
        r.slope = slope;
        r.recommended = recommended ? 1 : 0;
        r.laneNameOffset = sizeof r;
        PutNamed(p, r, laneName);
    });
}

// Also the target of the sink set in BindMachineEvents, which passes a zero UUID and the local
// time. The groups pointer must lead to four entries.
void TraceFeed::SendMeasuredDiodes(const TraceUuid& uuid, const SYSTEMTIME& time, bool noDefect,
                                   const wchar_t* defects, const DiodeGroup groups[4]) {
    const uint32_t length = sizeof(MeasuredDiodesRecord) + TextSize(Text(defects));
    Write(length, SendBuffer::HardGrowth, [&](uint8_t* p) {
        auto r = Fixed<MeasuredDiodesRecord>(length, DT_MEASUREDDIODES, uuid);
        r.time = time;
        r.noDefect = noDefect ? 1 : 0;
        for (int i = 0; i < 4; ++i) r.groups[i] = groups[i];
        r.textOffset = sizeof r;
        PutNamed(p, r, defects);
    });
}

void TraceFeed::SendUps(const TraceUuid& uuid, const SYSTEMTIME& time, bool replaceBattery,
                        int32_t runTime, const double readings[11], uint8_t charge, uint8_t year,
                        uint8_t month, uint8_t day) {
    Write(sizeof(UpsRecord), SendBuffer::HardGrowth, [&](uint8_t* p) {
        auto r = Fixed<UpsRecord>(sizeof(UpsRecord), DT_UPS, uuid);
        r.time = time;
        r.replaceBattery = replaceBattery ? 1 : 0;
        r.runTime = runTime;
        // The caller must supply eleven readings; their order is kept as given.
        for (int i = 0; i < 11; ++i) r.readings[i] = readings[i];
        // Packs four bytes into one word, charge on top and day at the bottom. Charge 100, year
        // 24, month 5 and day 17 give 0x64180511. The casts come before the shifts because a
        // uint8_t would be promoted to a signed int, and a charge of 128 or more shifted by 24
        // would reach its sign bit.
        r.chargeAndDate =
                uint32_t(charge) << 24 | uint32_t(year) << 16 | uint32_t(month) << 8 | day;
        std::memcpy(p, &r, sizeof r);
    });
}
