#include "platform/ui/ResourceFile.h"

#include <QLocale>
#include <QString>
#include <cstring>
#include <vector>

#include "platform/file/File.h"

namespace ui {
namespace {

constexpr uint16_t kResTypeString = 6;
constexpr uint16_t kResTypeVersion = 16;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;

size_t ResAlign4(size_t n) { return (n + 3) & ~size_t(3); }

// Bounds-checked little-endian reads over the file's bytes.
struct ResBytes {
    const std::vector<uint8_t>& b;
    bool Has(size_t at, size_t n) const { return at <= b.size() && n <= b.size() - at; }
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
        ordinal = -1;
        for (; at + 2 <= end; at += 2) {
            const uint16_t c = U16(at);
            if (c == 0) return at += 2, true;
            name.push_back(char16_t(c));
        }
        return false;
    }
};

std::wstring ResUtf16Text(const ResBytes& in, size_t at, size_t units) {
    std::u16string text;
    for (size_t i = 0; i < units; ++i) text.push_back(char16_t(in.U16(at + 2 * i)));
    return QString::fromUtf16(text.data(), qsizetype(text.size())).toStdWString();
}

// One block of the version record: length, value length, type, key, value, children. Fills
// the fixed file version and the first translation it meets.
bool WalkVersion(const ResBytes& in, size_t at, size_t end, ResourceFileInfo& info, int depth) {
    if (depth > 8 || !in.Has(at, 6)) return false;
    const size_t length = in.U16(at), valueLength = in.U16(at + 2), type = in.U16(at + 4);
    const size_t blockEnd = at + length;
    if (length < 6 || blockEnd > end) return false;
    size_t p = at + 6;
    int ordinal = 0;
    std::u16string key;
    if (!in.Id(p, blockEnd, ordinal, key)) return false;
    p = ResAlign4(p);
    const size_t valueBytes = type == 1 ? valueLength * 2 : valueLength;
    if (valueBytes && p + valueBytes > blockEnd) return false;
    if (key == u"VS_VERSION_INFO" && valueBytes >= 52 && in.U32(p) == kFixedInfoSignature) {
        const uint32_t ms = in.U32(p + 8), ls = in.U32(p + 12);
        info.fileVersion[0] = uint16_t(ms >> 16), info.fileVersion[1] = uint16_t(ms);
        info.fileVersion[2] = uint16_t(ls >> 16), info.fileVersion[3] = uint16_t(ls);
        info.hasVersion = true;
    }
    if (key == u"Translation" && valueBytes >= 4 && info.language == 0) info.language = in.U16(p);
    for (p = ResAlign4(p + valueBytes); p + 6 <= blockEnd; p = ResAlign4(p + in.U16(p))) {
        if (in.U16(p) == 0) break;
        if (!WalkVersion(in, p, blockEnd, info, depth + 1)) return false;
    }
    return true;
}

struct LanguageRow {
    uint16_t id;
    const char* locale;
    const wchar_t* abbreviation;
    const wchar_t* nativeName;  // as the language writes its own name
};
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

const LanguageRow* FindLanguageRow(uint16_t id) {
    for (const LanguageRow& l : kLanguages)
        if (l.id == id) return &l;
    return nullptr;
}

}  // namespace

bool ReadResourceFile(const std::wstring& path, ResourceModule& module, ResourceFileInfo& info) {
    FILE* f = plat::OpenFile(path, "rb");
    if (!f) return false;
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    while (size_t n = fread(chunk, 1, sizeof(chunk), f)) data.insert(data.end(), chunk, chunk + n);
    fclose(f);
    const ResBytes in{data};
    std::vector<std::pair<UINT, std::wstring>> strings;
    ResourceFileInfo found;
    // Every file of the resource compiler starts with an empty record.
    if (!in.Has(0, 32) || in.U32(0) != 0 || in.U32(4) != 32) return false;
    for (size_t at = 0; at < data.size();) {
        if (!in.Has(at, 8)) return false;
        const size_t dataSize = in.U32(at), headerSize = in.U32(at + 4);
        if (headerSize < 24 || !in.Has(at, headerSize) || !in.Has(at + headerSize, dataSize))
            return false;
        size_t p = at + 8;
        int type = 0, name = 0;
        std::u16string typeName, nameText;
        if (!in.Id(p, at + headerSize, type, typeName) ||
            !in.Id(p, at + headerSize, name, nameText))
            return false;
        const size_t body = at + headerSize;
        if (type == kResTypeString && name >= 1) {
            // A block of 16 counted strings; empty ones are absent.
            size_t q = body;
            for (int i = 0; i < 16 && q + 2 <= body + dataSize; ++i) {
                const size_t units = in.U16(q);
                q += 2;
                if (q + units * 2 > body + dataSize) return false;
                if (units)
                    strings.emplace_back(UINT((name - 1) * 16 + i), ResUtf16Text(in, q, units));
                q += units * 2;
            }
        } else if (type == kResTypeVersion && dataSize) {
            if (!WalkVersion(in, body, body + dataSize, found, 0)) return false;
        }
        at = ResAlign4(body + dataSize);
    }
    for (auto& [id, text] : strings) module.AddString(id, std::move(text));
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

std::wstring SystemLanguageName(uint16_t language) {
    const LanguageRow* l = FindLanguageRow(language);
    return l ? QLocale::languageToString(QLocale(QString::fromLatin1(l->locale)).language())
                           .toStdWString()
             : std::wstring();
}

}  // namespace ui
