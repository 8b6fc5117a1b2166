/*
 * Turns the bytes of a compiled resource file into entries of a ResourceModule. ReadResourceFile
 * loads the bytes and ReadResourceData walks the records, handing bodies to the parser for their
 * type; these parsers read through ResBytes. Results gather in local lists and reach the module
 * only after the whole file has parsed, so a failure part way leaves module and info as they were.
 * Icon and cursor groups are put together after the walk, since the pictures they name may come
 * later in the file. The language names come from a fixed table that the parsing does not use.
 */
#include "platform/ui/ResourceFile.h"

#include <QLocale>
#include <QString>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "platform/file/File.h"

namespace ui {
namespace {

constexpr uint16_t kResTypeString = 6;
constexpr int kResTypeGroupCursor = 12, kResTypeGroupIcon = 14;
constexpr uint16_t kResTypeVersion = 16;
constexpr int kResTypeDialog = 5;
constexpr DWORD kDsSetFont = 0x40;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;

// Rounds up to a multiple of four: 37 becomes 40, and 40 stays 40.
size_t ResAlign4(size_t n) { return (n + 3) & ~size_t(3); }

// Bounds-checked little-endian reads over the file's bytes.
struct ResBytes {
    // Only a reference, so the vector must outlive this object and must not change while parsing
    // goes on.
    const std::vector<uint8_t>& b;
    // Subtracts instead of adding, so a huge n cannot wrap round and pass. With 32 bytes, at 24
    // and n 8 fit, n 9 does not.
    bool Has(size_t at, size_t n) const { return at <= b.size() && n <= b.size() - at; }
    // Neither read checks its range; the caller must have compared the offset with the file's size
    // or the block's end first. Bytes 34 12 (hex) read as 0x1234.
    uint16_t U16(size_t at) const { return uint16_t(b[at] | b[at + 1] << 8); }
    uint32_t U32(size_t at) const { return uint32_t(U16(at)) | uint32_t(U16(at + 2)) << 16; }
    // An ordinal (0xFFFF, id) or a zero-ended UTF-16 name; `at` moves past it.
    bool Id(size_t& at, size_t end, int& ordinal, std::u16string& name) const {
        if (at + 2 > end) return false;
        if (U16(at) == 0xFFFF) {
            if (at + 4 > end) return false;
            ordinal = U16(at + 2);
            at += 4;
            return true;
        }
        // Minus one marks a name given as text; ReadResourceData tests for a negative type or name
        // to tell the two apart.
        ordinal = -1;
        for (; at + 2 <= end; at += 2) {
            const uint16_t c = U16(at);
            // Steps over the terminator before returning, so the caller goes on at the next field.
            if (c == 0) return at += 2, true;
            name.push_back(char16_t(c));
        }
        // The range ended before a zero was met, so the name is incomplete; `at` and `name` are
        // already changed by then.
        return false;
    }
};

// Counts UTF-16 units, not bytes. Going through U16 fixes the byte order and lets the text start
// at an odd offset.
std::wstring ResUtf16Text(const ResBytes& in, size_t at, size_t units) {
    std::u16string text;
    for (size_t i = 0; i < units; ++i) text.push_back(char16_t(in.U16(at + 2 * i)));
    return QString::fromUtf16(text.data(), qsizetype(text.size())).toStdWString();
}

// One block of the version record: length, value length, type, key, value, children. Fills
// the fixed file version and the first translation it meets.
bool WalkVersion(const ResBytes& in, size_t at, size_t end, ResourceFileInfo& info, int depth) {
    // The outermost block has depth 0, so at most nine levels are followed; this bounds the
    // recursion whatever the file holds.
    if (depth > 8 || !in.Has(at, 6)) return false;
    const size_t length = in.U16(at), valueLength = in.U16(at + 2), type = in.U16(at + 4);
    const size_t blockEnd = at + length;
    // The length includes the six bytes just read. Refusing smaller ones also makes the loop over
    // the children move forward, and a child may not reach past its parent's end.
    if (length < 6 || blockEnd > end) return false;
    size_t p = at + 6;
    int ordinal = 0;
    std::u16string key;
    if (!in.Id(p, blockEnd, ordinal, key)) return false;
    p = ResAlign4(p);
    // Text values (type 1) give their length in 16-bit units, binary ones in bytes: a length of 5
    // means 10 bytes for text.
    const size_t valueBytes = type == 1 ? valueLength * 2 : valueLength;
    if (valueBytes && p + valueBytes > blockEnd) return false;
    // The fixed part is 52 bytes long; together with the check above, this size test keeps the
    // reads at p + 8 and p + 12 inside the block.
    if (key == u"VS_VERSION_INFO" && valueBytes >= 52 && in.U32(p) == kFixedInfoSignature) {
        // Each half packs two numbers, the higher one in the upper 16 bits: ms 0x00020005 and ls
        // 0x00010003 give version 2.5.1.3.
        const uint32_t ms = in.U32(p + 8), ls = in.U32(p + 12);
        info.fileVersion[0] = uint16_t(ms >> 16), info.fileVersion[1] = uint16_t(ms);
        info.fileVersion[2] = uint16_t(ls >> 16), info.fileVersion[3] = uint16_t(ls);
        info.hasVersion = true;
    }
    // The value's first word is the language, 0x0407 for 1031. Zero stands for not found yet, so
    // later translations do not replace the first.
    if (key == u"Translation" && valueBytes >= 4 && info.language == 0) info.language = in.U16(p);
    // A child's length leaves out the padding after it: one at 100 with length 30 ends at 130 and
    // the next starts at 132. The step may pass blockEnd, which simply ends the loop.
    for (p = ResAlign4(p + valueBytes); p + 6 <= blockEnd; p = ResAlign4(p + in.U16(p))) {
        // A zero length is taken as trailing padding and ends the list without failing.
        if (in.U16(p) == 0) break;
        if (!WalkVersion(in, p, blockEnd, info, depth + 1)) return false;
    }
    return true;
}

std::wstring ResUtf16Text(const std::u16string& text) {
    return QString::fromUtf16(text.data(), qsizetype(text.size())).toStdWString();
}

// A bitmap resource is the picture without its file header; the module keeps whole files.
bool BitmapFile(const ResBytes& in, size_t at, size_t size, std::vector<uint8_t>& file) {
    // The first field is the header's own size and must lie within the resource. The caller has
    // already checked that `size` bytes exist at `at`.
    if (size < 12 || in.U32(at) > size || in.U32(at) < 12) return false;
    const uint32_t header = in.U32(at);
    size_t palette = 0;
    if (header == 12) {  // the oldest header: three-byte colours
        const unsigned bits = in.U16(at + 10);
        // At 8 bits this is 3 << 8 = 768 bytes; above 8 bits there is no palette.
        palette = bits <= 8 ? size_t(3) << bits : 0;
    } else {
        // The fields read below reach up to byte 36, so sizes between 12 and 40 are refused.
        if (header < 40) return false;
        const unsigned bits = in.U16(at + 14);
        const uint32_t compression = in.U32(at + 16), used = in.U32(at + 32);
        // A stated colour count wins, otherwise the depth decides, at four bytes a colour: 16 used
        // colours take 64 bytes, none stated at 8 bits 1024, none stated at 24 bits nothing.
        palette = size_t(used ? used : bits <= 8 ? 1u << bits : 0) * 4;
        // Only the 40-byte header has its masks behind it, between header and pixels; longer
        // headers hold them inside. Left out, the pixel offset would be 12 bytes short.
        if (header == 40 && compression == 3) palette += 12;  // the three colour masks
        if (header == 40 && compression == 6) palette += 16;
    }
    if (header + palette > size) return false;
    // The 14 bytes are the file header put in front. With a 40-byte header and 256 colours the
    // pixels start at 14 + 40 + 1024 = 1078.
    const uint32_t total = uint32_t(14 + size), offset = uint32_t(14 + header + palette);
    // Zeros first, as the four reserved bytes at 6 are not written below; the total goes to byte 2
    // and the pixel offset to byte 10, low byte first.
    file.assign(14, 0);
    file[0] = 'B', file[1] = 'M';
    for (int i = 0; i < 4; ++i)
        file[size_t(2 + i)] = uint8_t(total >> (8 * i)),
                        file[size_t(10 + i)] = uint8_t(offset >> (8 * i));
    file.insert(file.end(), in.b.begin() + std::ptrdiff_t(at),
                in.b.begin() + std::ptrdiff_t(at + size));
    return true;
}

// A toolbar: the resource compiler's form (32-bit width, height, count, ids) or the platform
// compiler's (16-bit version 1, width, height, count, ids); kept in the 16-bit form.
bool ToolBarData(const ResBytes& in, size_t at, size_t size, std::vector<uint8_t>& out) {
    uint32_t width = 0, height = 0, count = 0;
    std::vector<uint16_t> ids;
    // Nothing but version and size tells the forms apart, so the size must match the count
    // exactly: three ids make 14 bytes here and 24 in the 32-bit form. There the size is divided
    // rather than the count multiplied, so a huge count cannot overflow.
    if (size >= 8 && in.U16(at) == 1 && size == 8 + size_t(in.U16(at + 6)) * 2) {
        width = in.U16(at + 2), height = in.U16(at + 4), count = in.U16(at + 6);
        for (uint32_t i = 0; i < count; ++i) ids.push_back(in.U16(at + 8 + 2 * i));
    } else if (size >= 12 && (size - 12) / 4 == in.U32(at + 8) && (size - 12) % 4 == 0) {
        width = in.U32(at), height = in.U32(at + 4), count = in.U32(at + 8);
        for (uint32_t i = 0; i < count; ++i) ids.push_back(uint16_t(in.U32(at + 12 + 4 * i)));
    } else {
        return false;
    }
    // Checked for both forms; the upper limit also makes sure that the sizes fit the 16-bit fields
    // written below.
    if (width == 0 || height == 0 || width > 256 || height > 256) return false;
    out.clear();
    // Low byte first, with version 1 in front; FindToolBarTemplate relies on this order of words.
    for (uint32_t v : {1u, width, height, count}) out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8));
    for (uint16_t id : ids) out.push_back(uint8_t(id)), out.push_back(uint8_t(id >> 8));
    return true;
}

// An icon or cursor group with its pictures back as one ICO or CUR file: the group's entries
// name the pictures by number; a cursor picture starts with its hot spot.
bool IconFile(const ResBytes& in, size_t at, size_t size, bool cursor,
              const std::map<int, std::pair<size_t, size_t>>& pictures, std::vector<uint8_t>& file) {
    // The second word gives the kind, 1 for icons and 2 for cursors, and must agree with the
    // resource type the group came under.
    if (size < 6 || in.U16(at + 2) != (cursor ? 2 : 1)) return false;
    const size_t count = in.U16(at + 4);
    // A group entry has 14 bytes and a file entry 16, as the two-byte picture number becomes a
    // four-byte offset. Two pictures need 34 bytes here and 38 in the file.
    if (count == 0 || 6 + count * 14 > size) return false;
    // The whole directory is laid out before any picture is appended, so that file.size() is the
    // offset of the next one. `put` goes by index and so still works after the vector has moved in
    // memory.
    file.assign(6 + count * 16, 0);
    auto put = [&file](size_t where, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) file[where + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(2, cursor ? 2 : 1, 2), put(4, uint32_t(count), 2);
    for (size_t i = 0; i < count; ++i) {
        const size_t e = at + 6 + i * 14, d = 6 + i * 16;
        const auto picture = pictures.find(in.U16(e + 12));
        // One missing picture fails the group, and with it the whole read.
        if (picture == pictures.end()) return false;
        size_t from = picture->second.first, bytes = picture->second.second;
        // A cursor's hot spot moves from the front of the picture into the entry, where an icon
        // keeps its planes and bit count. The height is halved because it counts colour and mask:
        // 64 becomes 32. A width of 256 is cut to 0, which the format reads as 256.
        if (cursor) {
            if (bytes < 4) return false;
            // Width, height (of colour and mask together), then the hot spot.
            file[d] = uint8_t(in.U16(e)), file[d + 1] = uint8_t(in.U16(e + 2) / 2);
            put(d + 4, in.U16(from), 2), put(d + 6, in.U16(from + 2), 2);
            from += 4, bytes -= 4;
        } else {
            // The first eight bytes of an icon's entry are the same in both layouts.
            for (int k = 0; k < 8; ++k) file[d + size_t(k)] = in.b[e + size_t(k)];
        }
        // The offset must be taken before the picture is appended. With two pictures the first
        // lies at 38; if it has 744 bytes, the second lies at 782.
        put(d + 8, uint32_t(bytes), 4), put(d + 12, uint32_t(file.size()), 4);
        file.insert(file.end(), in.b.begin() + std::ptrdiff_t(from),
                    in.b.begin() + std::ptrdiff_t(from + bytes));
    }
    return true;
}

// A class or title of a dialog template: none, an ordinal or a zero-ended text.
bool DialogText(const ResBytes& in, size_t& at, size_t end, int& ordinal, std::wstring& text) {
    if (!in.Has(at, 2) || at + 2 > end) return false;
    // A single zero word means none. `text` is not touched then, so callers pass an empty string;
    // an ordinal leaves it empty as well.
    if (in.U16(at) == 0) {
        ordinal = -1;
        at += 2;
        return true;
    }
    std::u16string raw;
    if (!in.Id(at, end, ordinal, raw)) return false;
    text = ResUtf16Text(raw);
    return true;
}

// The numbers stand for the system's predefined control classes; others give an empty name.
std::wstring ControlClass(int ordinal) {
    switch (ordinal) {
    case 0x80: return L"BUTTON";
    case 0x81: return L"EDIT";
    case 0x82: return L"STATIC";
    case 0x83: return L"LISTBOX";
    case 0x84: return L"SCROLLBAR";
    case 0x85: return L"COMBOBOX";
    default: return L"";
    }
}

// Both template forms: the extended one (version 1, signature 0xFFFF) and the plain one.
bool ReadDialog(const ResBytes& in, size_t at, size_t end, DialogTemplate& t) {
    // Kept because the items are aligned relative to the template's start, not to the file's.
    const size_t start = at;
    // 18 bytes are the plain form's fixed part, 8 before the item count and 10 from it on; the
    // extended form has 16 before it and so needs 26.
    if (!in.Has(at, 18) || at + 18 > end) return false;
    const bool extended = in.U16(at) == 1 && in.U16(at + 2) == 0xFFFF;
    if (extended) {
        if (at + 26 > end) return false;
        t.style = in.U32(at + 12);
        at += 16;
    } else {
        t.style = in.U32(at);
        at += 8;
    }
    const size_t count = in.U16(at);
    // The cast to a signed 16-bit number keeps negative positions: 0xFFF6 becomes -10.
    t.x = int16_t(in.U16(at + 2)), t.y = int16_t(in.U16(at + 4));
    t.cx = int16_t(in.U16(at + 6)), t.cy = int16_t(in.U16(at + 8));
    at += 10;
    int ordinal = 0;
    std::wstring menu, windowClass;
    // The three lie in this order without lengths, so menu and class must be read to reach the
    // caption, though they are not kept.
    if (!DialogText(in, at, end, ordinal, menu) || !DialogText(in, at, end, ordinal, windowClass) ||
        !DialogText(in, at, end, ordinal, t.caption))
        return false;
    // The font is present only with this style bit; reading it without the bit would shift the
    // items. The extended form has four more bytes after the point size, which are passed over.
    if (t.style & kDsSetFont) {
        if (at + (extended ? 6 : 2) > end) return false;
        t.fontPoints = in.U16(at);
        at += extended ? 6 : 2;
        t.fontFace.clear();
        if (!DialogText(in, at, end, ordinal, t.fontFace)) return false;
    }
    for (size_t i = 0; i < count; ++i) {
        at = start + ResAlign4(at - start);
        DialogItem item;
        // What precedes the class: 12 + 12 bytes in the extended form, 8 + 10 in the plain one.
        // The forms also hold the two styles in opposite order.
        const size_t fixed = extended ? 24 : 18;
        if (at + fixed > end) return false;
        if (extended) {
            item.exStyle = in.U32(at + 4), item.style = in.U32(at + 8);
            at += 12;
        } else {
            item.style = in.U32(at), item.exStyle = in.U32(at + 4);
            at += 8;
        }
        item.x = int16_t(in.U16(at)), item.y = int16_t(in.U16(at + 2));
        item.cx = int16_t(in.U16(at + 4)), item.cy = int16_t(in.U16(at + 6));
        item.id = extended ? in.U32(at + 8) : in.U16(at + 8);
        at += extended ? 12 : 10;
        int classOrdinal = -1;
        if (!DialogText(in, at, end, classOrdinal, item.className) ||
            !DialogText(in, at, end, ordinal, item.text))
            return false;
        // A class given by ordinal gets its name here, 0x80 becoming BUTTON; one given by text
        // keeps what was read. An ordinal in place of the item's text is dropped.
        if (classOrdinal >= 0) item.className = ControlClass(classOrdinal);
        if (at + 2 > end) return false;
        // The item's creation data is passed over, but it must still lie within the template.
        const size_t extra = in.U16(at);
        at += 2 + extra;
        if (at > end) return false;
        t.items.push_back(std::move(item));
    }
    return true;
}

struct LanguageRow {
    uint16_t id;
    const char* locale;
    const wchar_t* abbreviation;
    const wchar_t* nativeName;  // as the language writes its own name
};
// Identifiers are unique while names are not: 1033 and 4105 are both English and differ in locale
// and abbreviation.
constexpr LanguageRow kLanguages[] = {
        {1033, "en_US", L"ENU", L"English"},
        {4105, "en_CA", L"ENC", L"English"},
        {1026, "bg_BG", L"BGR", L"български"},
        {2052, "zh_CN", L"CHS", L"中文(简体)"},
        {1028, "zh_TW", L"CHT", L"中文(繁體)"},
        {1050, "hr_HR", L"HRV", L"hrvatski"},
        {1029, "cs_CZ", L"CSY", L"čeština"},
        {1030, "da_DK", L"DAN", L"dansk"},
        {1043, "nl_NL", L"NLD", L"Nederlands"},
        {1035, "fi_FI", L"FIN", L"suomi"},
        {1036, "fr_FR", L"FRA", L"français"},
        {3084, "fr_CA", L"FRC", L"français"},
        {1071, "mk_MK", L"MKI", L"македонски јазик"},
        {1044, "nb_NO", L"NOR", L"norsk (bokmål)"},
        {1031, "de_DE", L"DEU", L"Deutsch"},
        {1032, "el_GR", L"ELL", L"Ελληνικά"},
        {1037, "he_IL", L"HEB", L"עברית"},
        {1038, "hu_HU", L"HUN", L"magyar"},
        {1040, "it_IT", L"ITA", L"italiano"},
        {1042, "ko_KR", L"KOR", L"한국어"},
        {1045, "pl_PL", L"PLK", L"polski"},
        {1046, "pt_BR", L"PTB", L"português"},
        {2070, "pt_PT", L"PTG", L"português"},
        {1048, "ro_RO", L"ROM", L"română"},
        {1049, "ru_RU", L"RUS", L"русский"},
        {2074, "sr_Latn_RS", L"SRL", L"srpski"},
        {1051, "sk_SK", L"SKY", L"slovenčina"},
        {1034, "es_ES", L"ESP", L"español"},
        {1053, "sv_SE", L"SVE", L"svenska"},
        {1054, "th_TH", L"THA", L"ไทย"},
        {1055, "tr_TR", L"TRK", L"Türkçe"},
};

// Matches the whole identifier with no fallback to a related one: 2055, Swiss German, gives null
// although 1031 is listed. The pointer is into the static table and stays valid.
const LanguageRow* FindLanguageRow(uint16_t id) {
    for (const LanguageRow& l : kLanguages)
        if (l.id == id) return &l;
    return nullptr;
}

}  // namespace

// Takes the whole file into memory, as the parsers jump about in it by offset. An empty file opens
// but then fails the check of the first record.
bool ReadResourceFile(const std::wstring& path, ResourceModule& module, ResourceFileInfo& info) {
    FILE* f = plat::OpenFile(path, "rb");
    if (!f) return false;
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    while (size_t n = fread(chunk, 1, sizeof(chunk), f)) data.insert(data.end(), chunk, chunk + n);
    fclose(f);
    return ReadResourceData(data, module, info);
}

bool ReadResourceData(const std::vector<uint8_t>& data, ResourceModule& module,
                      ResourceFileInfo& info, unsigned kinds) {
    const ResBytes in{data};
    // The lists keep the file's order, and the module's Add calls replace, so of two resources
    // with the same number the later one wins.
    std::vector<std::pair<UINT, std::wstring>> strings;
    std::vector<std::pair<UINT, std::vector<uint8_t>>> bitmaps, raw, toolbars;
    // Icon and cursor pictures (where, size) by number; their groups (where, size, cursor).
    std::map<int, std::pair<size_t, size_t>> iconPictures, cursorPictures;
    std::vector<std::tuple<UINT, size_t, size_t, bool>> groups;
    std::vector<std::tuple<std::wstring, UINT, std::vector<uint8_t>>> named;
    std::vector<std::pair<UINT, DialogTemplate>> dialogs;
    ResourceFileInfo found;
    // Every file of the resource compiler starts with an empty record.
    if (!in.Has(0, 32) || in.U32(0) != 0 || in.U32(4) != 32) return false;
    // `at` moves on only at the foot of the loop. The rounding there can carry it past the end, so
    // the last record needs no padding.
    for (size_t at = 0; at < data.size();) {
        if (!in.Has(at, 8)) return false;
        const size_t dataSize = in.U32(at), headerSize = in.U32(at + 4);
        // The minimum header size also guarantees progress through the file. The header's range
        // must be checked before the body's, which starts where the header ends.
        if (headerSize < 24 || !in.Has(at, headerSize) || !in.Has(at + headerSize, dataSize))
            return false;
        size_t p = at + 8;
        int type = 0, name = 0;
        std::u16string typeName, nameText;
        if (!in.Id(p, at + headerSize, type, typeName) ||
            !in.Id(p, at + headerSize, name, nameText))
            return false;
        const size_t body = at + headerSize;
        // Copies the body only when called, so types that are parsed in place or passed over cost
        // no copy.
        const auto bytes = [&] {
            return std::vector<uint8_t>(data.begin() + std::ptrdiff_t(body),
                                        data.begin() + std::ptrdiff_t(body + dataSize));
        };
        // Blocks are numbered from 1 and block 1 holds strings 0 to 15: the entry at index 3 of
        // block 7 is (7 - 1) * 16 + 3 = 99.
        if (type == kResTypeString && name >= 1) {
            // A block of 16 counted strings; empty ones are absent.
            size_t q = body;
            for (int i = 0; i < 16 && q + 2 <= body + dataSize; ++i) {
                const size_t units = in.U16(q);
                q += 2;
                // A string cut off by the block's end is an error, while a block that ends before
                // its sixteenth string is accepted.
                if (q + units * 2 > body + dataSize) return false;
                if (units)
                    strings.emplace_back(UINT((name - 1) * 16 + i), ResUtf16Text(in, q, units));
                q += units * 2;
            }
        } else if (type == kResTypeVersion && dataSize) {
            // Tested before the names by text are passed over, so a version record counts whatever
            // its name.
            if (!WalkVersion(in, body, body + dataSize, found, 0)) return false;
        } else if (name < 0) {
            // Only resources by number are looked up.
        } else if (type == RT_BITMAP_RES) {
            std::vector<uint8_t> file;
            if (!BitmapFile(in, body, dataSize, file)) return false;
            bitmaps.emplace_back(UINT(name), std::move(file));
        } else if (type == kResTypeDialog) {
            DialogTemplate t;
            if (!ReadDialog(in, body, body + dataSize, t)) return false;
            dialogs.emplace_back(UINT(name), std::move(t));
        } else if (type == RT_TOOLBAR_RES) {
            std::vector<uint8_t> bar;
            if (!ToolBarData(in, body, dataSize, bar)) return false;
            toolbars.emplace_back(UINT(name), std::move(bar));
        } else if (type == RT_ICON_RES || type == RT_CURSOR_RES) {
            (type == RT_ICON_RES ? iconPictures : cursorPictures)[name] = {body, dataSize};
        } else if (type == kResTypeGroupIcon || type == kResTypeGroupCursor) {
            groups.emplace_back(UINT(name), body, dataSize, type == kResTypeGroupCursor);
        } else if (type == RT_RAW_RES) {
            raw.emplace_back(UINT(name), bytes());
        } else if (type < 0) {
            named.emplace_back(ResUtf16Text(typeName), UINT(name), bytes());
        }
        at = ResAlign4(body + dataSize);
    }
    // Icons and cursors are kept by their group's number, each as one file.
    std::vector<std::tuple<int, UINT, std::vector<uint8_t>>> icons;
    for (const auto& [id, where, size, cursor] : groups) {
        std::vector<uint8_t> file;
        if (!IconFile(in, where, size, cursor, cursor ? cursorPictures : iconPictures, file))
            return false;
        // Stored under the picture type, not the group type; LoadIconPicture and LoadCursorPicture
        // look there.
        icons.emplace_back(cursor ? RT_CURSOR_RES : RT_ICON_RES, id, std::move(file));
    }
    // Nothing can return false from here on. `kinds` chooses only what is added: a malformed
    // dialog fails the read even when just strings are wanted.
    if (kinds & kResourceStrings)
        for (auto& [id, text] : strings) module.AddString(id, std::move(text));
    if (kinds & kResourcePictures) {
        for (auto& [id, b] : bitmaps) module.AddBytes(RT_BITMAP_RES, id, std::move(b));
        for (auto& [type, id, b] : named) module.AddBytes(type, id, std::move(b));
        for (auto& [id, b] : toolbars) module.AddBytes(RT_TOOLBAR_RES, id, std::move(b));
        for (auto& [type, id, b] : icons) module.AddBytes(type, id, std::move(b));
    }
    if (kinds & kResourceData)
        for (auto& [id, b] : raw) module.AddBytes(RT_RAW_RES, id, std::move(b));
    if (kinds & kResourceDialogs)
        for (auto& [id, t] : dialogs) module.AddDialog(id, std::move(t));
    info = found;
    return true;
}

std::wstring LanguageAbbreviation(uint16_t language) {
    const LanguageRow* l = FindLanguageRow(language);
    return l ? l->abbreviation : L"";
}

std::wstring NativeLanguageName(uint16_t language) {
    const LanguageRow* l = FindLanguageRow(language);
    return l ? l->nativeName : L"";
}

// Goes by the language alone, so the country is lost: 2052 and 1028 both give Chinese.
std::wstring SystemLanguageName(uint16_t language) {
    const LanguageRow* l = FindLanguageRow(language);
    return l ? QLocale::languageToString(QLocale(QString::fromLatin1(l->locale)).language())
                           .toStdWString()
             : std::wstring();
}

}  // namespace ui
