/*
 * Chooses the product that processes an image by looking up part of its barcode in a table read
 * from the ini file. ReadSettings loads the position, the placeholder and then the rows; the
 * placeholder must come before the rows because their masks are built from it. SelectProduct hands
 * the image's barcode to Lookup, which walks the table in file order and returns the first match.
 * A barcode that is too short or matches no row gets the unknown product.
 */
#include "tessaro/stages/BarcodeSwitch.h"

#include <algorithm>
#include <unordered_map>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/records/ImageInfo.h"

// The full table is allocated once and reused by every read; count_ says how many entries are
// valid.
BarcodeSwitchImpl::BarcodeSwitchImpl() : entries_(new Entry[MaxEntries]) {}

BarcodeSwitchImpl::~BarcodeSwitchImpl() = default;

// With placeholder X, the barcode "12XX5" gets a mask of two blanks, "XX" and one blank. Lookup
// needs the mask only to see where placeholders stand.
void BarcodeSwitchImpl::BuildPlaceholderMasks() {
    for (uint32_t i = 0; i < count_; ++i) {
        Entry& e = entries_[i];
        e.mask = e.barcode;
        for (wchar_t& c : e.mask)
            if (c != placeholder_) c = L' ';
    }
}

int32_t BarcodeSwitchImpl::Lookup(std::wstring_view barcode) const {
    // Added in 64 bits, because two large settings could overflow an int. Position 2 with 3 digits
    // needs at least 5 characters.
    const int64_t needed = int64_t(barcodePos_) + barcodeDigits_;
    if (int64_t(barcode.size()) < needed) {
        if (verbose_)
            TraceFormat("WARNING: BarcodeSwitchImpl: '%S' - barcode too short",
                        std::wstring(barcode).c_str());
        return unknownProduct_;
    }
    // Zero digits means the whole barcode, whatever the position. Otherwise the length check above
    // keeps substr within the text.
    const std::wstring_view code =
            barcodeDigits_ == 0 ? barcode
                                : barcode.substr(size_t(barcodePos_), size_t(barcodeDigits_));
    for (uint32_t i = 0; i < count_; ++i) {
        const Entry& e = entries_[i];
        // A placeholder stands for exactly one character, so lengths must agree.
        if (e.barcode.size() != code.size()) continue;
        // The candidate is the code with the entry's placeholders put in; compared in place.
        bool equal = true;
        const size_t masked = usePlaceholder_ ? std::min(e.mask.size(), code.size()) : 0;
        for (size_t j = 0; j < code.size() && equal; ++j) {
            // For entry "12XX5" the code "12895" is compared as "12XX5" and matches; "12896" fails
            // at its last character.
            const wchar_t c = j < masked && e.mask[j] == placeholder_ ? placeholder_ : code[j];
            equal = c == e.barcode[j];
        }
        if (!equal) continue;
        if (verbose_) {
            std::wstring candidate(code);
            for (size_t j = 0; j < masked; ++j)
                if (e.mask[j] == placeholder_) candidate[j] = placeholder_;
            TraceFormat("BarcodeSwitchImpl: barcode %S (%S) image routed to output %d",
                        std::wstring(barcode).c_str(), candidate.c_str(), e.product);
        }
        return e.product;
    }
    if (verbose_)
        TraceFormat("WARNING: BarcodeSwitchImpl: '%S' - unknown barcode",
                    std::wstring(code).c_str());
    return unknownProduct_;
}

void BarcodeSwitchImpl::ReadPosition(IniFile* file, const wchar_t* section, const char* who) {
    // A negative position or length would cut outside the barcode.
    const auto read = [&](const wchar_t* key) {
        // Without a file both values are 0, which compares the whole barcode.
        const int value = file ? file->ReadInt(section, key, 0) : 0;
        if (value >= 0) return value;
        TraceFormat("WARNING: %s: %S %d is negative, using 0.", who, key, value);
        return 0;
    };
    barcodePos_ = read(L"BarcodePos");
    barcodeDigits_ = read(L"BarcodeDigits");
}

void BarcodeSwitchImpl::ReadPlaceholder(IniFile* file, const wchar_t* section) {
    usePlaceholder_ = file && file->ReadInt(section, L"UsePlaceholder", 0) != 0;
    const wchar_t* text = file ? file->ReadString(section, L"PlaceholderCharacter", L"X") : L"X";
    // Only the first character counts; an empty setting falls back to X.
    placeholder_ = text && text[0] ? text[0] : L'X';
}

void BarcodeSwitchImpl::ReadEntries(IniFile* file, const wchar_t* listSection,
                                    const wchar_t* productKey, const char* who) {
    int keys = file ? file->GetKeyCount(listSection) : 0;
    if (keys > MaxEntries) {
        TraceFormat("%s: Setting number of used barcodes to %d", who, MaxEntries);
        keys = MaxEntries;
    }
    count_ = static_cast<uint32_t>(keys);
    for (int i = 0; i < keys; ++i) {
        // The key names in the list section are themselves names of sections, each holding one
        // barcode and its product.
        const std::wstring row = file->GetKeyName(listSection, i);
        Entry& e = entries_[i];
        e.barcode = file->ReadString(row, L"Barcode", L"");
        e.product = file->ReadInt(row, productKey, 0);
        e.mask.clear();
    }
    if (usePlaceholder_) BuildPlaceholderMasks();

    // Each later copy warns once, naming the first entry, which wins every lookup (one line
    // per pair would be millions of lines for a table of equal barcodes).
    std::unordered_map<std::wstring_view, int> first;
    // The map's views point into the entries, which must not change while it is in use. Texts are
    // compared as written, so "1X" and "12" draw no warning although both can match "12".
    for (int i = 0; i < keys; ++i) {
        const auto [at, added] = first.emplace(entries_[i].barcode, i);
        if (added) continue;
        const Entry& winner = entries_[at->second];
        TraceFormat("WARNING: Barcode %S used multiple times, using output %d",
                    winner.barcode.c_str(), winner.product);
    }
}

BarcodeSwitch::BarcodeSwitch(const std::wstring& folder, const std::wstring& fileName,
                             PipeCoreIfc* core, int algorithmCount, PipeLaneIfc* pipeLane,
                             SwitchLaneIfc* lane)
    : SetupSwitch(folder, fileName, core, algorithmCount, pipeLane, lane) {
    // Called here because a virtual call made while the base is being constructed would not reach
    // this class's override.
    ReadSettings();
}

BarcodeSwitch::~BarcodeSwitch() = default;

unsigned BarcodeSwitch::SelectProduct(ImageInfo* image) {
    // A null image counts as an empty barcode.
    return static_cast<unsigned>(Lookup(image ? std::wstring_view(image->barcode) : L""));
}

void BarcodeSwitch::ReadSettings() {
    CreatePipes();
    IniFile* f = settings_;
    verbose_ = f && f->ReadInt(L"BarcodeSwitch", L"Verbose", 0) != 0;
    ReadPosition(f, L"BarcodeSwitch", "BarcodeSwitch");
    unknownProduct_ = f ? f->ReadInt(L"UnknownBarcode", L"Output", 0) : 0;
    ReadPlaceholder(f, L"BarcodeSwitch");
    ReadEntries(f, L"SwitchSettings", L"Output", "BarcodeSwitch");
}
