#include "tessaro/reject/PlimsarCode128.h"

#include <algorithm>
#include <new>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/text/Text.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/InfoContainer.h"
#include "tessaro/core/records/TessaroResourceServer.h"

namespace {

constexpr size_t kTextLength = 255;

// Copies a text into a fixed UTF-16 field, cut so that the terminating zero fits.
void CopyField(char16_t (&field)[256], const std::wstring& text) {
    const std::u16string u = plat::WideToUtf16(text);
    const size_t n = std::min(u.size(), kTextLength);
    std::copy_n(u.data(), n, field);
    field[n] = u'\0';
}

}  // namespace

PlimsarCode128::PlimsarCode128(const std::wstring& path, TessaroResourceServer* resources)
    : path_(path), resources_(resources) {
    file_ = GetIniManager()->OpenFile(path_, this);
    ReadSettings();
}

PlimsarCode128::~PlimsarCode128() {
    if (file_) GetIniManager()->ReleaseFile(path_, this);
}

void PlimsarCode128::OnIniFileChanged(IniFile*, void*) { ReadSettings(); }

void PlimsarCode128::ReadSettings() {
    std::lock_guard<std::mutex> hold(lock_);
    entries_.clear();
    if (!file_) return;
    const wchar_t* s = L"PlimsarCode128";
    verbose_ = file_->ReadInt(s, L"Verbose", 0);
    plimsarPos_ = file_->ReadInt(s, L"PlimsarPos", 0);
    plimsarDigits_ = file_->ReadInt(s, L"PlimsarDigits", 0);
    int count = file_->GetKeyCount(L"Plimsar");
    if (count > kMaxEntries) {
        TraceFormat("WARNING: Reducing number of Plimsars to %d!", kMaxEntries);
        count = kMaxEntries;
    }
    try {
        entries_.reserve(size_t(std::max(count, 0)));
    } catch (const std::bad_alloc&) {
        TraceText("ERROR: PlimsarCode128: Out of memory!");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return;
    }
    for (int j = 0; j < count; ++j) {
        const wchar_t* name = file_->GetKeyName(L"Plimsar", j);
        const std::wstring section = name ? name : L"";
        Entry e;
        e.code = file_->ReadString(section, L"Plimsar", L"Plimsar");
        e.description = file_->ReadString(section, L"Description", L"Description");
        e.code.resize(std::min(e.code.size(), kTextLength));
        e.description.resize(std::min(e.description.size(), kTextLength));
        e.bone = file_->ReadInt(section, L"BoneInProduct", 0) != 0;
        e.minCL = file_->ReadDouble(section, L"MinClValue", 0.0);
        e.maxCL = file_->ReadDouble(section, L"MaxClValue", 0.0);
        if (e.minCL > e.maxCL) {
            TraceFormat("WARNING: %S Plimsar min/max Cl value invalid!", e.code.c_str());
            e.maxCL = e.minCL;
        }
        entries_.push_back(std::move(e));
    }
}

std::vector<PlimsarCode128::Entry> PlimsarCode128::GetEntries() const {
    std::lock_guard<std::mutex> hold(lock_);
    return entries_;
}

void PlimsarCode128::CheckImage(ImageInfo* image) {
    std::lock_guard<std::mutex> hold(lock_);
    if (entries_.empty() || !image) return;
    const std::wstring& barcode = image->barcode;
    const long long need = static_cast<long long>(plimsarPos_) + plimsarDigits_;
    if (barcode.empty() || static_cast<long long>(barcode.size()) < need) {
        if (verbose_) TraceText("PlimsarCode128: No/invalid barcode available");
        return;
    }
    if (plimsarPos_ < 0 || plimsarDigits_ < 0) {
        if (verbose_) TraceFormat("PlimsarCode128: Invalid plimsar %S", L"");
        return;
    }
    const std::wstring code = barcode.substr(size_t(plimsarPos_), size_t(plimsarDigits_));
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.code == code; });
    if (found == entries_.end()) {
        if (verbose_) TraceFormat("PlimsarCode128: unknown BarCode = %S found!", code.c_str());
        return;
    }
    InfoContainer* container = resources_ ? resources_->GetInfoContainer() : nullptr;
    if (!container) {
        TraceText("ERROR: PlimsarCode128: Out of memory! (InfoContainer).");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return;
    }
    container->kind = InfoContainer::KindCustomerCode;
    InfoContainer::CustomerCode& c = container->payload.customerCode;
    CopyField(c.text, found->code);
    CopyField(c.description, found->description);
    c.boneInProduct = found->bone ? 1 : 0;
    c.minChemicalLean = found->minCL;
    c.maxChemicalLean = found->maxCL;
    image->AddInfoContainer(container);
    if (found->bone) image->noReject = true;
    if (verbose_)
        TraceFormat("PlimsarCode128: %S = %S found Bone=%d, MinCl=%lf, MaxCl=%lf!",
                    found->code.c_str(), found->description.c_str(), int(found->bone), found->minCL,
                    found->maxCL);
}
