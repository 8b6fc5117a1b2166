/*
 * Builds a print string for each image that passes the configured conditions and hands it, with a
 * belt position, to the inkjet printer device. A negative printer type prints one value through
 * SingleValue; the other types go through Compose, which lays out labels and measured values with
 * a Composer. Settings come from a file named in the product file, the printers from one named in
 * the lane file, and ReadSettings reloads both under the lock that DoProcess and Reset also take.
 * The last image stays referenced so that Reset can still print it as the end of its batch. Reset
 * calls DoProcess with the lock held, so the lock has to be re-entrant.
 */
#include "tessaro/stages/InkjetPrinterProcessor.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Base/Trace.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/time/Time.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/InfoContainer.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/stages/DatabaseProcessor.h"
#include "tessaro/stages/MarqueeProcessor.h"
#include "tessaro/stages/StatisticProcessor.h"

namespace {

const wchar_t* const kInkjet = L"InkjetPrinter";

std::string Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Print(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full text would have had, or a negative value on failure.
    // The clamp below turns these into at most 1023 characters and an empty string.
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return std::string(text, size_t(std::clamp(n, 0, int(sizeof text) - 1)));
}

// Only the position of the key counts, not its name: the value of the section's first key is
// returned. A missing file, an empty section or a missing value gives an empty string.
std::wstring WideFirstValue(IniFile* file, const wchar_t* section) {
    if (!file || file->GetKeyCount(section) < 1) return {};
    const wchar_t* key = file->GetKeyName(section, 0);
    const wchar_t* value = key ? file->ReadString(section, key, L"") : nullptr;
    return value ? value : L"";
}

// Keeps the trailing separator, so a file name can be appended directly. A path without a
// separator gives an empty folder.
std::wstring InkjetFolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

const InfoContainer* FirstBank(ImageInfo* image) {
    for (const InfoContainer* c : image->GetInfoContainers())
        if (c->kind == InfoContainer::KindRejectBank) return c;
    return nullptr;
}

// Stops after 256 characters, so a name without a terminating zero does not run on.
size_t BankNameLength(const InfoContainer* c) {
    size_t n = 0;
    while (n < 256 && c->payload.rejectBank.name[n]) ++n;
    return n;
}

std::wstring BankName(const InfoContainer* c) {
    const size_t n = BankNameLength(c);
    return std::wstring(c->payload.rejectBank.name, c->payload.rejectBank.name + n);
}

// The current run can come from any StatisticIfc, but the values of the run before it are known
// only to a StatisticProcessor. With another implementation the fetch fails and the caller leaves
// the value out.
bool FetchStatistic(StatisticIfc* statistic, int32_t id, bool previous, StatisticInfo& info) {
    if (!statistic) return false;
    if (!previous) return statistic->GetStatistic(id, info);
    auto* stage = dynamic_cast<StatisticProcessor*>(statistic);
    return stage && stage->GetLastRunStatistic(id, info);
}

}  // namespace

// One print string under construction, in the caller's zeroed buffer of 1024 bytes.
struct InkjetPrinterProcessor::Composer {
    Composer(const InkjetPrinterProcessor& owner, char* buffer) : stage(owner), out(buffer) {}
    const InkjetPrinterProcessor& stage;
    char* out;
    // size and free move in opposite directions, though a shortened line takes one byte more from
    // free than it adds to size. position is the vertical place of the next line for printer type
    // 1, and line numbers the entries for the marquee zones.
    int size = 0;
    int free = kStringSize;
    int position = 0;
    int line = 0;

    // Does not check the space left; callers compare against free first or write into a still
    // empty buffer.
    void Raw(const char* bytes, int n) {
        std::memcpy(out + size, bytes, size_t(n));
        size += n;
        free -= n;
    }

    void AppendLine(const PrintText& prefix, const PrintText& value, int32_t font, int index) {
        const Settings& s = stage.settings_;
        PrintText text;
        text.Bytes(prefix.bytes, prefix.size);
        if (prefix.size > 0) text.Bytes(" ", 1);
        text.Bytes(value.bytes, value.size);
        text.bytes[text.size] = 0;
        PrintText l;
        switch (s.printerType) {
        case 0: l.Bytes(text.bytes, text.size); break;
        case 1:
            // A line whose font or position is out of range is left out. The position limit
            // matches the four-digit field in the format below.
            if (font < 16 || font > 2817 || position < 0 || position > 9999) return;
            l.Add("1911S01%04d%04dP%03dP%03d%s\r", position, s.leftOffset, font, font, text.bytes);
            break;
        case 2: {
            int zone = 0, row = 0;
            // Size 0 has room for four entries, two zones with two rows each: index 0 goes to zone
            // 1 row 1, index 1 to zone 1 row 2, index 2 to zone 2 row 1 and index 3 to zone 2 row
            // 2. Size 1 has one row per zone and so takes two entries; further ones are dropped.
            if (s.marqueeFontSize == 0) {
                if (index > 3) return;
                zone = 1 + index / 2;
                row = 1 + index % 2;
            } else if (s.marqueeFontSize == 1) {
                if (index > 1) return;
                zone = 1 + index;
                row = 1;
            } else if (index < 2) {
                zone = 1 + index;
                row = 1;
            }
            // The literal is split after \x02 because a hex escape takes in all hex digits that
            // follow; joined up, the "01" would become part of the escape.
            l.Add("\x02"
                  "01%02X\x1BTX1%dR1A%dP%dF[%s]\x04\x1D",
                  zone, row, s.marqueeFontColor, s.marqueeFontSize != 0 ? 1 : 0, text.bytes);
            break;
        }
        default: return;
        }
        int length = int(l.size);
        // An overlong line is shortened, and for types other than 0 its last kept byte becomes a
        // carriage return, so the command still ends.
        const bool cut = length > kMaxLine;
        if (cut) {
            length = kMaxLine;
            if (s.printerType != 0) l.bytes[kMaxLine - 1] = '\r';
            TraceFormat("Warning: Inkjet Printer string truncated because string component is "
                        "longer than %d!",
                        kMaxLine + 1);
        }
        const int counted = cut ? kMaxLine + 1 : length;
        // A line that does not fit is dropped whole, and position does not advance. Since it must
        // be shorter than free, at least one zero byte remains behind the text; a later, shorter
        // line may still fit.
        if (counted >= free) return;
        std::memcpy(out + size, l.bytes, size_t(length));
        size += length;
        free -= counted;
        // Requiring more than 2 free bytes leaves 2 after the separator, which is what Compose
        // needs to add the trailing character and keep the final zero.
        if (s.printerType == 0 && s.labelSeparator >= 0 && !cut && free > 2) {
            out[size++] = char(s.labelSeparator);
            --free;
        }
        // Advances by the font size scaled with the line spacing in percent. Font 20 at spacing
        // 125 gives 34 for unit 0 (34.57 cut off) and 87 for unit 1 (87.82 cut off). Other units
        // leave the position where it is.
        const float spacing = float(s.lineSpacing) / 100.0f;
        if (s.unit == 0)
            position += int(float(font) * 0.0138299195f * 100.0f * spacing);
        else if (s.unit == 1)
            position += int(float(font) * 0.35127994f * 10.0f * spacing);
    }

    int Labels(ImageInfo* image, bool reversed) {
        const InkjetPrinterProcessor& p = stage;
        int enabled = 0;
        const int n = int(p.labels_.size());
        for (int k = 0; k < n; ++k) {
            const Label& label = p.labels_[size_t(reversed ? n - 1 - k : k)];
            if (!label.enabled) continue;
            // The number is taken before the content is known, so an enabled label that is skipped
            // further down still uses up its marquee place and the later labels do not move.
            // Disabled labels take no number.
            const int index = line++;
            ++enabled;
            PrintText prefix, value;
            prefix.Add(label.text, kMaxLine);
            SYSTEMTIME now{};
            // Read anew for each date or time label, so two labels in one string can show slightly
            // different times.
            if (label.type >= 6 && label.type <= 8) plat::GetLocalTime(now);
            const int rejects = p.gui_ ? p.gui_->GetRejectCount() : 0;
            switch (label.type) {
            case 0: break;
            case 1: value.Add("%d", image->productCount); break;
            case 2: value.Add("%d", image->productCount - rejects); break;
            case 3: value.Add("%d", rejects); break;
            case 4: {
                const InfoContainer* bank = FirstBank(image);
                if (!bank) continue;
                const size_t length = BankNameLength(bank);
                if (length > 125) {
                    if (p.settings_.verbose) TraceText("InkjetPrinter: Rejectbank-name too long!");
                    continue;
                }
                // Added one character at a time, as the stored name's element type need not be
                // wchar_t.
                for (size_t i = 0; i < length; ++i) {
                    const wchar_t c = wchar_t(bank->payload.rejectBank.name[i]);
                    value.Add(std::wstring_view(&c, 1));
                }
                break;
            }
            case 5: value.Add(image->barcode, kMaxLine); break;
            case 6: value.Add("%02d/%02d/%02d", now.wMonth, now.wDay, now.wYear % 100); break;
            case 7: value.Add("%02d:%02d:%02d", now.wHour, now.wMinute, now.wSecond); break;
            case 8: {
                static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
                static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
                // Gives text such as "Mon Jan  5 09:07:03 2026". Months run from 1 to 12, so (1 +
                // 11) % 12 = 0 selects "Jan"; the remainders keep both table indices in range.
                value.Add("%s %s%3d %02d:%02d:%02d %04d", days[now.wDayOfWeek % 7],
                          months[(now.wMonth + 11) % 12], now.wDay, now.wHour, now.wMinute,
                          now.wSecond, now.wYear);
                break;
            }
            case 9: value.Add("%d", image->batchNumber); break;
            case 10: {
                const SYSTEMTIME& b = image->batchStartTime;
                // Seventeen digits, from the year down to milliseconds: 5 January 2026,
                // 09:07:03.040 becomes 20260105090703040.
                value.Add("%04u%02u%02u%02u%02u%02u%03u", b.wYear, b.wMonth, b.wDay, b.wHour,
                          b.wMinute, b.wSecond, b.wMilliseconds);
                break;
            }
            case 11: value.Bytes(p.machineName_.data(), p.machineName_.size()); break;
            case 12: value.Bytes(p.machineUuid_.data(), p.machineUuid_.size()); break;
            case 13: value.Bytes(p.machineSerial_.data(), p.machineSerial_.size()); break;
            case 14: value.Bytes(p.productName_.data(), p.productName_.size()); break;
            case 15: {
                const InfoContainer* bank = FirstBank(image);
                value.Add("%d", bank ? bank->payload.rejectBank.bank : -1);
                break;
            }
            default: continue;
            }
            AppendLine(prefix, value, label.fontSize, index);
        }
        return enabled;
    }

    // Prints a value only if the image has a result with the description's id, and takes the first
    // such result. Unlike a skipped label, a skipped value uses no line number.
    void Values(ImageInfo* image, bool descending) {
        const InkjetPrinterProcessor& p = stage;
        for (const PhysicalValueDescription* d : p.OrderedValues(descending)) {
            if (d->PrintResult == 0) continue;
            const ResultInfo* result = nullptr;
            for (const ResultInfo* r : image->GetResultInfos())
                if (r->valueId == d->UniqueID) {
                    result = r;
                    break;
                }
            if (!result) continue;
            StatisticInfo info;
            // PrintResult above 2 draws on the statistic, from the previous run while Reset is
            // printing its held image. If the fetch fails the line is left out.
            const bool needStatistic = d->PrintResult > 2;
            if (needStatistic && !FetchStatistic(p.statistic_, d->UniqueID, p.previousRun_, info))
                continue;
            const double number = PrintNumber(d->PrintResult, d->SetupPage, result->value,
                                              result->secondValue, needStatistic ? &info : nullptr);
            PrintText prefix, value;
            if (d->PrintName) {
                prefix.Add(d->Name, 126);
                prefix.Bytes(":", 1);
            }
            value.Add("%.*f", d->PrintDecimalPlaces, number);
            if (d->PrintUnit) value.Add(d->Unit, kMaxLine);
            // Name and unit are added separately, so the value is limited again after the unit has
            // been appended.
            value.size = std::min<size_t>(value.size, kMaxLine);
            AppendLine(prefix, value, d->PrintFontSize, line++);
        }
    }
};

InkjetPrinterProcessor::InkjetPrinterProcessor(const std::wstring& folder,
                                               const std::wstring& productFile, PipeCoreIfc* core,
                                               Pipe* pipe, PipeLaneIfc* lane, GuiIfc* gui,
                                               StatisticIfc* statistic)
    : Processor(folder, core), pipe_(pipe), lane_(lane), gui_(gui), statistic_(statistic) {
    name_ = L"InkjetPrinterProcessor";
    machine_ = GetMachine();
    device_ = machine_ ? machine_->GetInkjetPrinter() : nullptr;
    if (MachineConfig* config = machine_ ? machine_->GetMachineConfig() : nullptr) {
        machineName_ = DeviceText(config->GetMachineName(), kMaxLine);
        machineSerial_ = DeviceText(config->GetSerialNumber(), kMaxLine);
    }
    // Copied once here, so the UUID must have been set in DatabaseProcessor before this stage is
    // built; a later change does not reach the label.
    const TraceUuid u = DatabaseProcessor::MachineUuid();
    machineUuid_ = Print("%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", u.data1, u.data2,
                         u.data3, u.data4[0], u.data4[1], u.data4[2], u.data4[3], u.data4[4],
                         u.data4[5], u.data4[6], u.data4[7]);
    IniManager* manager = GetIniManager();
    const std::wstring productPath = folder_ + productFile;
    // The product file is opened without a listener and released at once. A change to the product
    // name or to the settings file's name therefore takes effect only when the stage is rebuilt.
    if (IniFile* product = manager->OpenFile(productPath)) {
        const wchar_t* name = product->ReadString(L"Product", L"Name", L"");
        productName_ = DeviceText(name ? name : L"", kMaxLine);
        settingsName_ = WideFirstValue(product, kInkjet);
        manager->ReleaseFile(productPath);
    }
    if (!settingsName_.empty()) {
        settingsPath_ = folder_ + settingsName_;
        iniFile_ = manager->OpenFile(settingsPath_, this);
    }
    if (lane_) {
        const std::wstring lanePath = lane_->GetLaneFilePath();
        if (IniFile* laneFile = manager->OpenFile(lanePath)) {
            const std::wstring value = WideFirstValue(laneFile, L"InkjetPrinterSystem");
            manager->ReleaseFile(lanePath);
            // The system file is looked up beside the lane file, whereas the printer settings lie
            // in the stage's own folder.
            if (!value.empty()) systemPath_ = InkjetFolderOf(lanePath) + value;
        }
    }
    if (!systemPath_.empty()) system_ = manager->OpenFile(systemPath_, this);
    // Must follow both OpenFile calls, as it reads the print settings from one file and the
    // printer list from the other.
    ReadSettings();
}

InkjetPrinterProcessor::~InkjetPrinterProcessor() {
    // Comes first because it may still print the held image as a batch end and gives up the
    // reference to it.
    Reset();
    IniManager* manager = GetIniManager();
    if (iniFile_) manager->ReleaseFile(settingsPath_, this);
    if (system_) manager->ReleaseFile(systemPath_, this);
    iniFile_ = system_ = nullptr;
}

std::set<PhysicalValueDescription*> InkjetPrinterProcessor::CollectValues() const {
    return CollectPrintValues(pipe_);
}

void InkjetPrinterProcessor::OnIniFileChanged(IniFile*, void* writer) {
    // Notifications of changes this stage wrote itself are ignored.
    if (writer != this) ReadSettings();
}

// Without a settings file all members keep their initial values. The lock keeps DoProcess from
// composing a string out of half-loaded settings.
void InkjetPrinterProcessor::ReadSettings() {
    plat::CriticalSectionLock guard(lock_);
    IniFile* f = iniFile_;
    if (!f) return;
    Settings& s = settings_;
    const auto read = [&](const wchar_t* key, int fallback) {
        return f->ReadInt(kInkjet, key, fallback);
    };
    s.printerIdx = read(L"PrinterIdx", 0);
    // The default of -1 selects the single-value path in DoProcess. For the control characters and
    // the separator a negative number means that none is written.
    s.printerType = read(L"PrinterType", -1);
    s.resolution = read(L"PrinterResolution", 203);
    s.unit = read(L"PrinterUnit", 0);
    s.marqueeFontSize = read(L"MarqueeFontSize", 0);
    s.marqueeFontColor = read(L"MarqueeFontColor", 1);
    s.leftOffset = read(L"LeftOffset", 0);
    s.bottomOffset = read(L"BottomOffset", 0);
    s.lineSpacing = read(L"LineSpacing", 125);
    s.printCondition = read(L"PrintCondition", 0);
    s.valueToPrint = read(L"ValueToPrint", 0);
    s.printUnit = read(L"PrintUnit", 1) != 0;
    s.decimalPlaces = read(L"DecimalPlaces", -1);
    const wchar_t* leading = f->ReadString(kInkjet, L"LeadingString", L"");
    s.leadingString = leading ? leading : L"";
    s.enabled = read(L"Enabled", 1) != 0;
    s.verbose = read(L"Verbose", 0) != 0;
    s.leadingChar = read(L"Leading Control Character", 2);
    s.trailingChar = read(L"Trailing Control Character", 3);
    s.labelSeparator = read(L"Label Separator", -1);
    // Empties the device's queue on each reload, before the new labels and printers are read.
    if (device_) device_->ClearQueue();

    labels_.clear();
    // Each key name in [PrintLabel] is itself the name of a section that describes one label.
    // Entries without a LabelType get -1 and are not kept.
    for (int i = 0; i < f->GetKeyCount(L"PrintLabel"); ++i) {
        const wchar_t* section = f->GetKeyName(L"PrintLabel", i);
        if (!section) continue;
        Label label;
        label.type = f->ReadInt(section, L"LabelType", -1);
        label.fontSize = f->ReadInt(section, L"LabelFontSize", 20);
        const wchar_t* text = f->ReadString(section, L"LabelString", L"");
        label.text = text ? text : L"";
        label.enabled = f->ReadInt(section, L"Enabled", 1) != 0;
        if (label.type >= 0) labels_.push_back(label);
    }

    const int n = system_ ? system_->GetKeyCount(L"InkjetPrinterSection") : 0;
    printerCount_ = n;
    // With no printers configured, or with an index outside the list, no printer is started here,
    // and Gate refuses each image on the same conditions.
    if (n == 0) return;
    if (s.printerIdx < 0 || s.printerIdx >= n) {
        TraceText("Inkjet-printer index exceeds number of configured inkjet printers in the "
                  "InkjetPrinterConfig!");
        return;
    }
    // Starts each configured printer up to kMaxPrinters, not just the selected one. An entry
    // without a section name is started with default settings.
    for (int i = 0; i < std::min(n, kMaxPrinters); ++i) {
        const wchar_t* section = system_->GetKeyName(L"InkjetPrinterSection", i);
        InkjetPrinterSettings& p = printers_[i];
        p = InkjetPrinterSettings{};
        if (section) {
            p.distance = system_->ReadInt(section, L"Distance", 0);
            p.comPort = system_->ReadInt(section, L"COM-Port", 7);
            p.baudRate = system_->ReadInt(section, L"Baud-Rate", 2400);
            p.byteSize = uint8_t(system_->ReadInt(section, L"Byte-Size", 8));
            p.parity = uint8_t(system_->ReadInt(section, L"Parity", 0));
            p.stopBits = uint8_t(system_->ReadInt(section, L"Stop-Bits", 0));
            p.enabled = system_->ReadInt(section, L"Enabled", 1) != 0;
        }
        if (device_) device_->StartPrinter(p);
        if (s.verbose) {
            // The largest character code the byte size can carry: 7 bits give 127, 8 bits give
            // 255. The cap at 16 keeps the shift within the width of unsigned.
            const unsigned limit = (1u << std::min<unsigned>(p.byteSize, 16)) - 1;
            for (wchar_t c : s.leadingString)
                if (unsigned(c) > limit) {
                    TraceFormat("WARNING: LeadingString contains characters that cannot be "
                                "printed because they exceed the configured byte-size of %d "
                                "bits!",
                                int(p.byteSize));
                    break;
                }
        }
    }
}

// Decides whether the image is printed. Condition 1 takes good products, 2 takes rejects, and 3
// takes just the batch end, but only if the caller passes batchEndMatters. A reject with
// boneInProduct set counts as a good product here. A true result also guarantees that printerIdx
// is a valid index into printers_, which Hand relies on.
bool InkjetPrinterProcessor::Gate(ImageInfo* image, bool batchEndMatters) const {
    const Settings& s = settings_;
    if (!s.enabled || image->noReject || !machine_) return false;
    const bool rejected = image->rejected;
    if (s.printCondition == 1 && rejected && !image->boneInProduct) return false;
    if (s.printCondition == 2 && (!rejected || image->boneInProduct)) return false;
    if (printerCount_ == 0 || s.printerIdx < 0 || s.printerIdx >= printerCount_ ||
        s.printerIdx >= kMaxPrinters)
        return false;
    if (batchEndMatters && s.printCondition == 3 && !image->batchEnd) return false;
    return true;
}

int32_t InkjetPrinterProcessor::PrintPosition(ImageInfo* image) const {
    const ImageData* view = image->GetImage(0);
    const int32_t distance = settings_.printerIdx >= 0 && settings_.printerIdx < kMaxPrinters
                                     ? printers_[settings_.printerIdx].distance
                                     : 0;
    return distance + (view ? view->firstLine + view->GetReferenceBeltPosition() : -1);
}

double InkjetPrinterProcessor::TransferTimeMs(const InkjetPrinterSettings& p, size_t length) {
    // One start bit, the data bits, an optional parity bit and at least one stop bit. With 8 data
    // bits, no parity and stopBits 0 that is 10 bits, so 24 characters at 2400 baud take 100 ms.
    const double bits =
            1.0 + p.byteSize + (p.parity != 0 ? 1 : 0) + (p.stopBits != 0 ? p.stopBits : 1);
    return bits * double(length) / double(p.baudRate) * 1000.0;
}

// Call only after Gate has accepted the image, because the printer index is not checked again. The
// verbose trace comes before the port check, so the text is traced even when the port is outside 1
// to 10 and nothing is sent.
void InkjetPrinterProcessor::Hand(ImageInfo* image, const char* text, size_t length) {
    const InkjetPrinterSettings& printer = printers_[settings_.printerIdx];
    if (settings_.verbose) {
        std::string shown(text, std::min<size_t>(length, 255));
        std::replace(shown.begin(), shown.end(), '\r', ' ');
        TraceText(shown.c_str());
        TraceFormat("Inkjet Printer string approximated transfer time: %4.2f ms (for %d "
                    "characters)",
                    TransferTimeMs(printer, length), int(length));
    }
    if (printer.comPort < 1 || printer.comPort > 10 || !device_) return;
    // The printer's own copy: the one allocation per printed product.
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), text, length);
    // The device receives no length, so this zero is its only mark for the end of the text.
    copy[length] = 0;
    device_->Print(PrintPosition(image), printer.comPort, std::move(copy));
}

int InkjetPrinterProcessor::Compose(ImageInfo* image, char* out) {
    // Zeroing the whole buffer terminates the text wherever composing stops.
    std::memset(out, 0, kStringSize);
    Composer c(*this, out);
    c.position = settings_.bottomOffset;
    switch (settings_.printerType) {
    case 0: {
        const char lead = char(settings_.leadingChar), trail = char(settings_.trailingChar);
        if (settings_.leadingChar >= 0) c.Raw(&lead, 1);
        c.Labels(image, false);
        c.Values(image, false);
        if (settings_.trailingChar >= 0 && c.free > 1) c.Raw(&trail, 1);
        break;
    }
    case 1:
        // Type 1 is laid out from the bottom up: position starts at bottomOffset and grows, so the
        // entries are added in reverse, values before labels. Read from the top, the labels come
        // first in their configured order.
        c.Raw("\x02L\rD11\rQ0001\r", 13);
        c.Values(image, true);
        c.Labels(image, true);
        if (c.free > 2) c.Raw("E\r", 2);
        break;
    case 2:
        c.Labels(image, false);
        c.Values(image, false);
        break;
    default: break;
    }
    return c.size;
}

std::string InkjetPrinterProcessor::Compose(ImageInfo* image) {
    char out[kStringSize];
    return std::string(out, size_t(Compose(image, out)));
}

const std::vector<PhysicalValueDescription*>&
InkjetPrinterProcessor::OrderedValues(bool descending) const {
    // The stage is rebuilt with the pipe's image stage, so the operators' values stay.
    if (!valuesCollected_) {
        // Both orders are built on first use and then kept, so the search through the pipe happens
        // once and not for each image.
        const std::set<PhysicalValueDescription*> values = CollectValues();
        ascending_ = OrderPrintValues(values, false);
        descending_ = OrderPrintValues(values, true);
        valuesCollected_ = true;
    }
    return descending ? descending_ : ascending_;
}

// An empty result means there is nothing to print, and DoProcess then skips the device.
std::string InkjetPrinterProcessor::SingleValue(ImageInfo* image) {
    const Settings& s = settings_;
    std::string lead = s.leadingChar >= 0 ? std::string(1, char(s.leadingChar)) : "";
    const std::string trail = s.trailingChar >= 0 ? std::string(1, char(s.trailingChar)) : "";
    const auto ascii = [](const std::wstring& text) {
        std::string out;
        // Characters beyond 7 bits become an underscore, and text after the first 125 characters
        // is cut.
        for (wchar_t c : text.substr(0, 125)) out += c > 127 ? '_' : char(c);
        return out;
    };
    // The first printable description: the lowest UniqueID among those marked.
    const PhysicalValueDescription* first = nullptr;
    // OrderedValues is not relied on to sort by id, so the whole list is searched for the lowest
    // one.
    for (const PhysicalValueDescription* d : OrderedValues(false))
        if (d->PrintOnInkjetPrinter && (!first || d->UniqueID < first->UniqueID)) first = d;
    const auto result = [&](const PhysicalValueDescription* d) -> const ResultInfo* {
        if (!d || d->UniqueID < 0) return nullptr;
        for (const ResultInfo* r : image->GetResultInfos())
            if (r->valueId == d->UniqueID) return r;
        return nullptr;
    };
    const auto number = [&](double value, int decimals, const std::wstring& unit) {
        // Head and tail are each limited to 127 characters. Leading string "W=", value 12.5 with
        // one decimal and unit "g" give "W=12.5g" between the two control characters; a tail that
        // is too long loses its trailing character.
        std::string head = (lead + ascii(s.leadingString)).substr(0, 127);
        std::string tail = Print("%.*f%s", decimals, value, s.printUnit ? ascii(unit).c_str() : "");
        tail = (tail + trail).substr(0, 127);
        return head + tail;
    };
    const int rejects = gui_ ? gui_->GetRejectCount() : 0;
    switch (s.valueToPrint) {
    case 0: {
        const ResultInfo* r = result(first);
        if (!r) return {};
        return number(r->value, s.decimalPlaces >= 0 ? s.decimalPlaces : first->DecimalPlaces,
                      first->Unit);
    }
    case 1: return number(image->runningNumber, 0, L"");
    case 2: return number(image->runningNumber - rejects, 0, L"");
    case 3: return number(rejects, 0, L"");
    case 4: {
        const InfoContainer* bank = FirstBank(image);
        if (!bank) return {};
        const std::wstring name = BankName(bank);
        if (name.size() > 125) {
            if (s.verbose) TraceText("InkjetPrinter: Rejectbank-name too long!");
            return {};
        }
        return (lead + DeviceText(s.leadingString, 127)).substr(0, 127) +
               (DeviceText(name, 125) + trail).substr(0, 127);
    }
    case 5: {
        // The statistic is printed only when the current image has a result for this value, and it
        // is taken from the running batch, not from the previous one.
        if (!result(first)) return {};
        StatisticInfo info;
        if (!FetchStatistic(statistic_, first->UniqueID, false, info)) return {};
        const double value = PrintNumber(6, first->SetupPage, 0, 0, &info);
        return number(value, s.decimalPlaces >= 0 ? s.decimalPlaces : info.decimalPlaces,
                      info.unit);
    }
    default: return {};
    }
}

void InkjetPrinterProcessor::DoProcess(ImageInfo* image) {
    plat::CriticalSectionLock guard(lock_);
    if (!image) return;
    if (image != held_) {
        // The new reference is taken before the old one is dropped. The image is held even if it
        // is not printed, as Reset may need it. When Reset passes held_ itself, the references
        // stay unchanged.
        image->AddRef();
        if (held_) held_->Release();
        held_ = image;
    }
    if (settings_.printerType < 0) {
        if (Gate(image, false)) {
            const std::string text = SingleValue(image);
            if (!text.empty()) Hand(image, text.c_str(), text.size());
        }
    } else if (Gate(image, true)) {
        char text[kStringSize];
        const int n = Compose(image, text);
        Hand(image, text, size_t(n));
    }
    // The switch to the previous run holds for a single call, the one made by Reset.
    previousRun_ = false;
}

void InkjetPrinterProcessor::Reset() {
    plat::CriticalSectionLock guard(lock_);
    // If a run stops before an image was marked as batch end, the last one seen is marked and
    // processed again, so that condition 3 still yields its print. The flag makes Values read the
    // run already closed in the statistic stage.
    if (held_ && !held_->batchEnd && settings_.printCondition == 3) {
        previousRun_ = true;
        held_->batchEnd = true;
        DoProcess(held_);
    }
    if (held_) held_->Release();
    // With no image held, a second Reset, such as the one in the destructor, prints nothing more.
    held_ = nullptr;
}
