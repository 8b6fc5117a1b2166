/*
 * Compares a part of the current image's barcode with configured text and acts on the result.
 * BarcodeDispatcher passes the input image to exactly one output, with output 0 for barcodes that
 * match no usable entry; RejectOnBarcode has no output and adds a reject record to the image
 * instead. Both take position and length from their settings, so ReadSettings has to run before
 * Process for the configured values to apply.
 */
#include "tessaro/nodes/analysis/BarcodeNodes.h"

#include <typeinfo>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "platform/text/Text.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/pipe/PipeSupport.h"

namespace {

// A negative position or length reads as 0, with a line that says so.
int ReadCount(IniFile* file, const wchar_t* section, const wchar_t* key, int fallback,
              const char* who) {
    // Process casts these numbers to size_t, where a negative one would become huge; the check
    // here keeps them at 0 or above.
    const int value = file ? file->ReadInt(section, key, fallback) : fallback;
    if (value >= 0) return value;
    TraceFormat("WARNING: %s: %S %d is negative, using 0.", who, key, value);
    return 0;
}

const std::wstring& BarcodeOf(ImageProcessor* owner) {
    // Static, because the function returns a reference and needs an object that outlives the call
    // when there is no owner or image.
    static const std::wstring none;
    ImageInfo* image = owner ? owner->GetCurrentInfo() : nullptr;
    return image ? image->barcode : none;
}

}  // namespace

// ---- BarcodeDispatcher ---------------------------------------------------------------------

BarcodeDispatcher::BarcodeDispatcher(const std::wstring& iniPath, ImageProcessor* owner,
                                     PipeCoreIfc* core, const NodePorts& ports)
    : TessaroNode(1, 1, ports.outputs, ports.outputCapacity, iniPath, owner, core) {}

TessaroNode* BarcodeDispatcher::Create(const std::wstring& iniPath, ImageProcessor* owner,
                                       PipeCoreIfc* core, const NodePorts& ports) {
    return new BarcodeDispatcher(iniPath, owner, core, ports);
}

const std::type_info& BarcodeDispatcher::GetInputType(int) { return typeid(ImageData); }

bool BarcodeDispatcher::HasOutputType(int output, const std::type_info& type) {
    return output >= 0 && output < GetOutputCount() && type == typeid(ImageData);
}

void BarcodeDispatcher::ReadSettings() {
    TessaroNode::ReadSettings();
    IniFile* f = GetIniFile();
    barcodePos_ = ReadCount(f, L"BarcodeDispatcher", L"BarcodePos", 0, "BarcodeDispatcher");
    barcodeDigits_ = ReadCount(f, L"BarcodeDispatcher", L"BarcodeDigits", 0, "BarcodeDispatcher");
    // Settings can be read again, and without this the old entries would stay in front and shift
    // the outputs of the new ones.
    barcodes_.clear();
    const int keys = f ? f->GetKeyCount(L"DispatcherSettings") : 0;
    // Each key name in DispatcherSettings is itself the name of a section that holds a Barcode.
    // The order of the keys decides the routing: entry i belongs to output i + 1.
    for (int i = 0; i < keys; ++i)
        barcodes_.push_back(
                f->ReadString(f->GetKeyName(L"DispatcherSettings", i), L"Barcode", L""));
}

void BarcodeDispatcher::Process(bool) {
    auto* input = static_cast<ImageData*>(GetInput(0));
    if (!input) return;
    const std::wstring& b = BarcodeOf(GetOwner());
    int output = 0;
    // The barcode must cover the whole part: position 2 with 3 digits needs at least 5 characters,
    // and a shorter one goes to output 0. Adding as size_t avoids an int overflow.
    if (b.size() >= size_t(barcodePos_) + size_t(barcodeDigits_)) {
        const std::wstring part = b.substr(size_t(barcodePos_), size_t(barcodeDigits_));
        for (size_t i = 0; i < barcodes_.size(); ++i) {
            // An entry without an existing output is passed over, so with three outputs only the
            // first two entries can match. Among equal entries the first wins.
            if (barcodes_[i] != part || int(i) + 1 >= GetOutputCount()) continue;
            output = int(i) + 1;
            if (verbose_)
                TraceFormat("BarcodeDispatcher: routing barcode=%S to output %d", part.c_str(),
                            output);
            break;
        }
    }
    // Output 0 also stands for a barcode that is too short or whose entry has no output.
    if (output == 0 && verbose_)
        TraceFormat("WARNING: BarcodeDispatcher found unknown barcode=%S, routed to output 0",
                    b.c_str());
    wchar_t name[ImageData::NameLength];
    plat::Format(name, ImageData::NameLength, L"%s Output %d", GetName(), output);
    input->SetName(name);
    // The same image object is passed on, not a copy, so the output gets a reference of its own.
    input->AddRef();
    SetOutput(output, input);
}

// ---- RejectOnBarcode -----------------------------------------------------------------------

RejectOnBarcode::RejectOnBarcode(const std::wstring& iniPath, ImageProcessor* owner,
                                 PipeCoreIfc* core)
    : TessaroNode(1, 0, iniPath, owner, core) {}

TessaroNode* RejectOnBarcode::Create(const std::wstring& iniPath, ImageProcessor* owner,
                                     PipeCoreIfc* core, const NodePorts&) {
    return new RejectOnBarcode(iniPath, owner, core);
}

const std::type_info& RejectOnBarcode::GetInputType(int) { return typeid(ImageData); }
bool RejectOnBarcode::HasOutputType(int, const std::type_info&) { return false; }

void RejectOnBarcode::ReadSettings() {
    // Only its own section: the node reads no base keys.
    IniFile* f = GetIniFile();
    const wchar_t* s = L"RejectOnBarcode";
    verbose_ = f && f->ReadInt(s, L"Verbose", 0) != 0;
    rejectBank_ = f ? f->ReadInt(s, L"RejectBank", 0) : 0;
    barcode_ = f ? f->ReadString(s, L"Barcode", L"") : L"";
    barcodePos_ = ReadCount(f, s, L"BarcodePos", 0, "RejectOnBarcode");
    barcodeDigits_ = ReadCount(f, s, L"BarcodeDigits", 1, "RejectOnBarcode");
    rejectEmpty_ = f && f->ReadInt(s, L"RejectEmptyBarcode", 0) != 0;
}

void RejectOnBarcode::Process(bool) {
    auto* input = static_cast<ImageData*>(GetInput(0));
    ImageInfo* image = GetOwner() ? GetOwner()->GetCurrentInfo() : nullptr;
    if (!input || !image) return;
    const std::wstring& b = image->barcode;
    // substr throws when the position lies beyond the end, hence the test. Unlike in the
    // dispatcher, a part cut short by the end is still compared: "12345" from position 3 with 4
    // digits gives "45".
    const std::wstring part = size_t(barcodePos_) < b.size()
                                      ? b.substr(size_t(barcodePos_), size_t(barcodeDigits_))
                                      : std::wstring();
    // A match rejects the container; an empty barcode does so too when rejectEmpty_ is set,
    // whatever barcode_ holds.
    if (part != barcode_ && !(rejectEmpty_ && b.empty())) return;
    if (!AddRejectWithMark(GetCore()->GetResourceServer(), image, input, rejectBank_,
                           GetOperatorIndex(), GetOperatorId(), GetOperatorName(),
                           "RejectOnBarcode")) {
        // No reject record: the image stage rejects the image as not inspected.
        ReportLostOutput();
        return;
    }
    if (verbose_)
        TraceFormat("RejectOnBarcode(%d): rejecting container on bank %d.", GetId(), rejectBank_);
}
