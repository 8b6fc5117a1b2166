/*
 * Turns an object image into one fixed-size display message and passes it to the machine's marquee
 * connection. DoProcess decides whether an image is shown, gathers and sorts the operators'
 * printable values and calls Compose, which writes a header, the text fields listed in the
 * settings file, the values and the closing bytes. Each piece of text is built in a PrintText,
 * which cuts it to its own size, and then goes to Message, which takes a piece whole or drops it.
 * ReadSettings, DoProcess and Reset share their state under lock_; Compose takes no lock and
 * relies on its caller for that.
 */
#include "tessaro/stages/MarqueeProcessor.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Base/Trace.h"
#include "IOBMachine/devices/MarqueeConnection.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "tessaro/core/config/GraphIfc.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/stages/DatabaseProcessor.h"
#include "tessaro/stages/StatisticProcessor.h"

namespace {

// Windows-1252 bytes 0x80..0x9F.
const char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Maps one wide character to one byte, so the length of a text does not change in conversion.
char ToCp1252(wchar_t c) {
    // Compose uses control bytes and 0x7F as framing and separators, so a configured text or
    // barcode must not be able to carry them into the message.
    if (c < 0x20 || c == 0x7F) return '_';
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    // The euro sign U+20AC stands at index 0 and becomes 0x80. Zero entries mark unassigned bytes
    // and are skipped; the test against 0xFFFF keeps a wider character such as 0x120AC from
    // matching by its low 16 bits.
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] != 0 && kCp1252High[i] == static_cast<char16_t>(c) && c <= 0xFFFF)
            return static_cast<char>(0x80 + i);
    return '?';
}

// The message under construction: the content stops 6 bytes short of the end so that the
// closing bytes always fit.
class Message {
public:
    // Clears the whole buffer, so the bytes after the closing sequence are zero whatever the
    // caller's array held.
    explicit Message(uint8_t* bytes) : bytes_(bytes) {
        std::memset(bytes_, 0, MarqueeProcessor::kMessageSize);
    }
    void Byte(uint8_t b) {
        // A byte beyond the content limit is dropped silently; size_ therefore never passes
        // kContent before Close.
        if (size_ < kContent) bytes_[size_++] = b;
    }
    // All or nothing.
    void Text(const char* text, size_t n) {
        // A text that would be cut is left out completely, so the display shows no half number. A
        // later, shorter text may still fit.
        if (size_ + int(n) > kContent) return;
        std::memcpy(bytes_ + size_, text, n);
        size_ += int(n);
    }
    // Call it once, last: it writes without a check and relies on the 6 bytes that kContent holds
    // back.
    void Close() {
        static const uint8_t closing[6] = {0x03, 'F', 'F', 'F', 'F', 0x04};
        std::memcpy(bytes_ + size_, closing, sizeof closing);
        size_ += 6;
    }
    int Size() const { return size_; }

private:
    // 256 - 1 - 6 = 249 bytes of content. After Close at most 255 are used, so the last byte of
    // the buffer stays zero.
    static constexpr int kContent = MarqueeProcessor::kMessageSize - 1 - 6;
    uint8_t* bytes_;
    int size_ = 0;
};

// The StatisticFetch that DoProcess hands to Compose; context is the Pipe. It returns false when
// the pipe has no StatisticProcessor or that one has no statistic for the id, and the value is
// then not printed.
bool FetchFromPipe(void* context, int32_t id, bool previousRun, StatisticInfo& info) {
    auto* statistic =
            dynamic_cast<StatisticProcessor*>(static_cast<Pipe*>(context)->GetStatisticProcessor());
    if (!statistic) return false;
    return previousRun ? statistic->GetLastRunStatistic(id, info)
                       : statistic->GetStatistic(id, info);
}

}  // namespace

// Cuts at max characters, which equals max bytes because each character gives one byte.
size_t DeviceTextTo(std::wstring_view text, char* out, size_t max) {
    const size_t n = std::min(text.size(), max);
    for (size_t i = 0; i < n; ++i) out[i] = ToCp1252(text[i]);
    return n;
}

std::string DeviceText(const std::wstring& text, size_t max) {
    std::string out(std::min(text.size(), max), '\0');
    DeviceTextTo(text, out.data(), out.size());
    return out;
}

std::set<PhysicalValueDescription*> CollectPrintValues(Pipe* pipe) {
    std::set<PhysicalValueDescription*> values;
    ImageProcessor* processor = pipe ? pipe->GetImageProcessor() : nullptr;
    if (!processor) return values;
    for (int32_t i = 0; i < processor->GetOperatorCount(); ++i)
        if (Operator* op = processor->GetOperator(i)) op->CollectValueDescriptions(values);
    return values;
}

// Fills a vector the caller keeps between images, so clear() retains its capacity. A null pipe or
// a missing image processor leaves the list empty.
void CollectPrintValues(Pipe* pipe, std::vector<PhysicalValueDescription*>& values) {
    values.clear();
    ImageProcessor* processor = pipe ? pipe->GetImageProcessor() : nullptr;
    if (!processor) return;
    for (int32_t i = 0; i < processor->GetOperatorCount(); ++i)
        if (Operator* op = processor->GetOperator(i))
            for (const OperatorNodeIfc* node : op->GetNodes())
                for (PhysicalValueDescription* d : node->GetValueDescriptions())
                    values.push_back(d);
    // Each description once, as a set would hold them.
    std::sort(values.begin(), values.end());
    // unique removes only neighbouring duplicates, which is why the pointers are sorted first. The
    // resulting address order means nothing for printing; SortPrintValues must follow.
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

// Descending, the values (priority 3, "A"), (1, "B"), (3, "C") come out as C, A, B.
void SortPrintValues(std::vector<PhysicalValueDescription*>& list, bool descending) {
    // A total order (the address last), so that no buffer is needed for a stable sort.
    std::sort(list.begin(), list.end(),
              [descending](const PhysicalValueDescription* a, const PhysicalValueDescription* b) {
                  if (a->PrintPriority != b->PrintPriority)
                      return descending ? a->PrintPriority > b->PrintPriority
                                        : a->PrintPriority < b->PrintPriority;
                  if (a->Name != b->Name) return descending ? a->Name > b->Name : a->Name < b->Name;
                  // The address breaks full ties upwards in both directions, so a descending list
                  // is not an exact mirror of an ascending one when priority and name are equal.
                  return a < b;
              });
}

std::vector<PhysicalValueDescription*>
OrderPrintValues(const std::set<PhysicalValueDescription*>& values, bool descending) {
    std::vector<PhysicalValueDescription*> list(values.begin(), values.end());
    SortPrintValues(list, descending);
    return list;
}

// Cases 1 and 2 come from the image's own result, 3 to 8 from the statistic. A null statistic or
// an unknown printResult gives 0.0.
double PrintNumber(int32_t printResult, int32_t setupPage, double value, double auxValue,
                   const StatisticInfo* s) {
    // These setup pages switch cases 6 to 8 to the weighted means; the sums are the same for all
    // pages.
    const bool weighted = setupPage == 5 || setupPage == 6 || setupPage == 7 || setupPage == 11;
    switch (printResult) {
    case 1: return value;
    case 2: return auxValue;
    case 3: return s ? s->sumAll : 0.0;
    case 4: return s ? s->sumAccepted : 0.0;
    case 5: return s ? s->sumRejected : 0.0;
    case 6: return s ? (weighted ? s->weightedMeanAll : s->meanAll) : 0.0;
    case 7: return s ? (weighted ? s->weightedMeanAccepted : s->meanAccepted) : 0.0;
    case 8: return s ? (weighted ? s->weightedMeanRejected : s->meanRejected) : 0.0;
    default: return 0.0;
    }
}

// The product file names the settings file: the value of the first key in its Marquee section is
// taken as a file name in the same folder. The product file is needed just for that lookup and
// released again.
MarqueeProcessor::MarqueeProcessor(const std::wstring& folder, const std::wstring& productFile,
                                   PipeCoreIfc* core, Pipe* pipe)
    : Processor(folder, core), pipe_(pipe) {
    name_ = L"MarqueeProcessor";
    IniManager* manager = GetIniManager();
    const std::wstring productPath = folder_ + productFile;
    std::wstring value;
    if (IniFile* product = manager->OpenFile(productPath)) {
        if (product->GetKeyCount(L"Marquee") > 0) {
            const wchar_t* key = product->GetKeyName(L"Marquee", 0);
            const wchar_t* text = key ? product->ReadString(L"Marquee", key, L"") : nullptr;
            // Copied into an own string before the product file is released, so the name does not
            // depend on that file staying open.
            if (text) value = text;
        }
        manager->ReleaseFile(productPath);
    }
    settingsPath_ = folder_ + value;
    // Without a name settings_ stays null: the defaults apply, the stage is enabled, and messages
    // carry no text fields but still the printable values.
    if (!value.empty()) settings_ = manager->OpenFile(settingsPath_, this);
    iniFile_ = settings_;
    ReadSettings();
}

MarqueeProcessor::~MarqueeProcessor() {
    // Releases with the same path and listener that OpenFile was given, so settingsPath_ must not
    // change in between.
    if (settings_) GetIniManager()->ReleaseFile(settingsPath_, this);
    settings_ = nullptr;
    // Aliases settings_, so it is cleared too; the base destructor runs after this body and must
    // not find the released file.
    iniFile_ = nullptr;
}

void MarqueeProcessor::OnIniFileChanged(IniFile*, void*) { ReadSettings(); }

// Caches the switches that DoProcess tests. The text fields are not cached: Compose reads them
// from settings_ for each message.
void MarqueeProcessor::ReadSettings() {
    plat::CriticalSectionLock guard(lock_);
    if (!settings_) return;
    verbose_ = settings_->ReadInt(L"Marquee", L"Verbose", 0) != 0;
    enabled_ = settings_->ReadInt(L"Marquee", L"Enabled", 1) != 0;
    displayCondition_ = settings_->ReadInt(L"Marquee", L"DisplayCondition", 0);
}

// Size 0 with style 2 gives 'G', size 1 with style 0 gives 'S'. Size 2 has one code for all
// styles, and other combinations fall back to 'A'.
char MarqueeProcessor::FontCode(int32_t size, int32_t style) {
    static const char codes[2][4] = {{'E', 'F', 'G', 'H'}, {'S', 'T', 'U', 'V'}};
    if (size == 2) return 'X';
    if ((size == 0 || size == 1) && style >= 0 && style <= 3) return codes[size][style];
    return 'A';
}

// Colours 0 to 4 index the table, so 1 gives 'B'; a value outside it gives 'h' and is never used
// as an index.
char MarqueeProcessor::ColourCode(int32_t colour) {
    static const char codes[5] = {'j', 'B', 'G', 'C', 'M'};
    return colour >= 0 && colour <= 4 ? codes[colour] : 'h';
}

// Holds the lock from the checks to SetMessage, so a settings change cannot fall into the middle
// of a message.
void MarqueeProcessor::DoProcess(ImageInfo* image) {
    plat::CriticalSectionLock guard(lock_);
    if (!image || !enabled_ || image->testImage || image->reprocessedCopy) return;
    // Condition 3 shows one message per Reset, made from the first image that gets this far. Test
    // images and reprocessed copies return above and leave the pending reset for the next image.
    if (displayCondition_ == 3 && !resetPending_) return;
    resetPending_ = false;
    Machine* machine = GetMachine();
    if (!machine) {
        TraceText("ERROR: MarqueeProcessor: Machine not found!");
        return;
    }
    uint8_t message[kMessageSize];
    // The pipe may have a new image stage since the last image: collected anew, into storage
    // that keeps its size.
    CollectPrintValues(pipe_, values_);
    // Highest priority first, so the most important values are written while the message still has
    // room.
    SortPrintValues(values_, true);
    // pipe_ may be null as context: the value list is then empty and the fetch is not called.
    Compose(image, values_, FetchFromPipe, pipe_, message);
    MarqueeConnection* marquee = machine->GetMarqueeConnection();
    if (!marquee) {
        TraceText("ERROR: No MarqueeConnection in machine configured!");
        return;
    }
    marquee->SetMessage(message);
}

// Builds the message in the order header, text fields, values, closing bytes. bytes must hold
// kMessageSize bytes and image must not be null.
void MarqueeProcessor::Compose(ImageInfo* image,
                               const std::vector<PhysicalValueDescription*>& values,
                               StatisticFetch statistic, void* context, uint8_t* bytes) {
    Message m(bytes);
    static const uint8_t header[46] = {0,   0,   0,   0,   0,   1,   'F',  'F',  '0', '0', 2,   'A',
                                       '0', 'C', '1', '9', '7', 'F', '2',  '0',  '1', '0', '0', '1',
                                       '0', '1', '2', '1', '0', '0', '1',  '2',  '3', '1', '0', '0',
                                       '0', '0', '2', '3', '5', '9', 0xFF, 0xFF, '1', '1'};
    // The header takes 46 of the 249 content bytes, which leaves 203 for fields and values.
    for (uint8_t b : header) m.Byte(b);
    // Starts a field: 0x0F is followed by the font code and 0x10 by the colour code.
    const auto head = [&](int32_t size, int32_t style, int32_t colour) {
        m.Byte(0x0F);
        m.Byte(static_cast<uint8_t>(FontCode(size, style)));
        m.Byte(0x10);
        m.Byte(static_cast<uint8_t>(ColourCode(colour)));
    };

    // Each key of MarqueeString names the section that describes one field, and key order is
    // display order.
    const int fields = settings_ ? settings_->GetKeyCount(L"MarqueeString") : 0;
    Machine* machine = GetMachine();
    MachineConfig* config = machine ? machine->GetMachineConfig() : nullptr;
    for (int i = 0; i < fields; ++i) {
        if (i > 0) m.Byte(0x7F);
        const wchar_t* key = settings_->GetKeyName(L"MarqueeString", i);
        const std::wstring_view section = key ? key : L"";
        const int32_t type = settings_->ReadInt(section, L"DisplayType", 0);
        head(settings_->ReadInt(section, L"MarqueeTextSize", 0),
             settings_->ReadInt(section, L"MarqueeTextStyle", 0),
             settings_->ReadInt(section, L"MarqueeTextColor", 0));
        const wchar_t* prefixText = settings_->ReadString(section, L"DisplayString", L"");
        const std::wstring_view p = prefixText ? prefixText : L"";
        const SYSTEMTIME& t = image->processingTime;
        const SYSTEMTIME& b = image->batchStartTime;
        PrintText text;
        // The prefix goes before the content of types 1 to 3 and 5 to 14 and stands alone for type
        // 0. Types 4, 15 and unknown ones stay empty, and 16 shows its number without a prefix.
        // Even an empty field keeps its font and colour bytes.
        if (type != 16 && type >= 0 && type <= 15 && type != 4 && type != 15) text.Add(p);
        switch (type) {
        case 1: text.Add("%d", image->productCount); break;
        // Accepted products: 120 counted and 5 rejected print 115.
        case 2: text.Add("%d", image->productCount - image->rejectCount); break;
        case 3: text.Add("%d", image->rejectCount); break;
        case 5: text.Add(image->barcode); break;
        case 6: text.Add("%04d/%02d/%02d", t.wYear, t.wMonth, t.wDay); break;
        case 7: text.Add("%02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond); break;
        case 8:
            text.Add("%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                     t.wSecond);
            break;
        case 9: text.Add("%d", image->batchNumber); break;
        case 10:
            // Zero padding makes this 17 digits in any case, down to the milliseconds.
            text.Add("%04d%02d%02d%02d%02d%02d%03d", b.wYear, b.wMonth, b.wDay, b.wHour, b.wMinute,
                     b.wSecond, b.wMilliseconds);
            break;
        case 11:
            if (config) text.Add(config->GetMachineName());
            break;
        case 12: {
            const TraceUuid u = DatabaseProcessor::MachineUuid();
            text.Add("%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", u.data1, u.data2, u.data3,
                     u.data4[0], u.data4[1], u.data4[2], u.data4[3], u.data4[4], u.data4[5],
                     u.data4[6], u.data4[7]);
            break;
        }
        case 13:
            if (config) text.Add(config->GetSerialNumber());
            break;
        case 14: text.Add(image->productName); break;
        case 16: {
            StatisticIfc* s = pipe_ ? pipe_->GetStatisticProcessor() : nullptr;
            if (s) text.Add(s->GetChargeNumber(), 127);
            break;
        }
        default: break;
        }
        m.Text(text.bytes, text.size);
    }

    bool first = true;
    for (const PhysicalValueDescription* d : values) {
        if (d->PrintResult == 0) continue;
        const ResultInfo* result = nullptr;
        // The first result with the value's id is taken. A value without a result in this image is
        // skipped before its separator is written.
        for (const ResultInfo* r : image->GetResultInfos())
            if (r->valueId == d->UniqueID) {
                result = r;
                break;
            }
        if (!result) continue;
        // A separator precedes each value except the first one of a message without text fields,
        // where nothing stands before it.
        if (!(first && fields == 0)) m.Byte(0x7F);
        first = false;
        StatisticInfo info;
        // Results 1 and 2 need no statistic, so they print even when none can be fetched. Under
        // display condition 3 the statistic of the previous run is requested, since the message is
        // composed after the reset.
        const bool needStatistic = d->PrintResult > 2;
        if (needStatistic &&
            !(statistic && statistic(context, d->UniqueID, displayCondition_ == 3, info)))
            continue;
        const double number = PrintNumber(d->PrintResult, d->SetupPage, result->value,
                                          result->secondValue, needStatistic ? &info : nullptr);
        head(d->MarqueeTextSize, d->MarqueeTextStyle, d->MarqueeTextColor);
        PrintText text;
        if (d->PrintName) {
            // Cut to 126 bytes so that the colon still fits into the 127 sent below.
            text.Add(d->Name, 126);
            text.Add(":");
        }
        // With one decimal place 12.345 prints as 12.3. A negative precision counts as not given,
        // which means six places.
        text.Add("%.*f", d->PrintDecimalPlaces, number);
        m.Text(text.bytes, std::min<size_t>(text.size, 127));
        PrintText unit;
        if (d->PrintUnit) unit.Add(d->Unit, 127);
        // Added separately from the number: if the unit no longer fits, the number stays.
        m.Text(unit.bytes, unit.size);
    }
    m.Close();
    if (verbose_) TraceFormat("MarqueeProcessor: %d bytes composed.", m.Size());
}

void PrintText::Add(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(bytes + size, sizeof bytes - size, format, args);
    va_end(args);
    // vsnprintf returns the length it would have needed. With size 250 and 20 characters to add it
    // writes 5 and returns 20, so the sum 270 is limited to 255; a negative error result adds
    // nothing.
    size = std::min(size + size_t(std::max(n, 0)), sizeof bytes - 1);
}

// Writes no terminator, so readers must go by size and not treat bytes as a C string.
void PrintText::Add(std::wstring_view wide, size_t max) {
    size += DeviceTextTo(wide, bytes + size, std::min(max, sizeof bytes - 1 - size));
}

void PrintText::Bytes(const char* text, size_t n) {
    n = std::min(n, sizeof bytes - 1 - size);
    std::memcpy(bytes + size, text, n);
    size += n;
}
