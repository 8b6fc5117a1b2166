// The two documentation dumps of the repository (command-line switches DumpMetaData and
// MetaDataAsText) and the LaTeX escaping they use. Files are written as UTF-8.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "IniManager/IniManager.h"
#include "MetaData/MetaData.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"

namespace {

// The limit applies to the escaped text, not the input: each percent sign takes two characters, so
// a text made only of them stops after 2047 signs, at 4094 characters.
constexpr size_t kMaxEscaped = 4095;

// Appends the replacement of one character, or returns false when it no longer fits.
bool AppendEscaped(std::wstring& out, wchar_t c) {
    const wchar_t* replacement = nullptr;
    // Both buffers stand outside the branches because replacement may point into one of them until
    // the append below.
    wchar_t pair[3] = {L'\\', c, 0};
    wchar_t single[2] = {c, 0};
    // A backslash cannot take the pair form used for the other specials, since a doubled backslash
    // is a line break in LaTeX.
    if (c == L'\\')
        replacement = L"$\\backslash$";
    else if (c == L'%' || c == L'&' || c == L'_' || c == L'#' || c == L'$' || c == L'{' ||
             c == L'}')
        replacement = pair;
    else if (c == L'~')
        replacement = L"\\textasciitilde{}";
    else if (c == L'^')
        replacement = L"\\textasciicircum{}";
    else if (c < 0x20 || c == 0x7F)  // line feed and the characters TeX refuses
        replacement = L" ";
    else
        replacement = single;
    const size_t len = std::char_traits<wchar_t>::length(replacement);
    // A replacement goes in whole or not at all, so the limit cannot cut a command such as the one
    // for the tilde in the middle.
    if (out.size() + len > kMaxEscaped) return false;
    out.append(replacement, len);
    return true;
}

// Key of \label and \ref: letters, digits, '.' and ':' stay, everything else is spelled
// as "-XX-" so that no two names share a key and no character is special to TeX.
std::wstring LabelKey(const wchar_t* text) {
    // The hyphen is spelled out too, as -2D-, so a hyphen in a key can only come from a spelled
    // character. My_Class becomes My-5F-Class.
    std::wstring key;
    for (const wchar_t* p = text ? text : L""; *p; ++p) {
        const wchar_t c = *p;
        if ((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
            c == L'.' || c == L':')
            key += c;
        else
            key += plat::FormatWString(L"-%X-", static_cast<unsigned>(c));
    }
    return key;
}

// Index entries: the escaped text with the index processor's own specials quoted.
std::wstring IndexKey(const wchar_t* text) {
    // Escaping comes first and adds none of the four characters quoted below, so each quote mark
    // added belongs to a character of the name. Without the quote, an exclamation mark in a name
    // would split the entry into two levels.
    std::wstring escaped = EscapeLatex(text);
    std::wstring key;
    for (wchar_t c : escaped) {
        if (c == L'!' || c == L'@' || c == L'|' || c == L'"') key += L'"';
        key += c;
    }
    return key;
}

// Turns wide text into UTF-8 and remembers failure: once a write falls short, ok_ stays false, so
// callers can write freely and ask Ok() once at the end. It does not own the file; whoever opened
// it closes it. Since stdio buffers, a true Ok() is not enough, and the closing flush has to be
// checked as well.
class Utf8Writer {
public:
    explicit Utf8Writer(FILE* f) : f_(f) {}
    void Put(const std::wstring& text) {
        const std::string utf8 = plat::WideToUtf8(text);
        if (std::fwrite(utf8.data(), 1, utf8.size(), f_) != utf8.size()) ok_ = false;
    }
    // Escaped text can hold percent signs, so it must be passed as an argument and never as the
    // format. Fixed text without arguments goes through Put.
    void Printf(const wchar_t* format, ...) {
        va_list args;
        va_start(args, format);
        Put(plat::FormatWStringV(format, args));
        va_end(args);
    }
    bool Ok() const { return ok_; }

private:
    FILE* f_;
    bool ok_ = true;
};

// Clamps exactly as TruncateToInt does in the default writer, so the dump shows the number that
// would be stored. The two pairs of helpers have to change together.
int32_t AsInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A negative bound wraps here as well: a minimum of -1 is printed as 4294967295.
uint32_t AsUInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    if (v < 0) return static_cast<uint32_t>(AsInt(v));
    return static_cast<uint32_t>(v);
}

// Keeps null away from the string arguments of Printf, where it would be undefined. EscapeLatex
// treats null as empty by itself.
const wchar_t* Text(const wchar_t* text) { return text ? text : L""; }

// Builds one two-column table for a section. The parameter's name fills the first column of its
// first row; the rows that follow begin with the column separator, so their first column stays
// empty.
void WriteLatexTable(Utf8Writer& t, const std::wstring& className, const SectionMetaData& section) {
    const std::wstring N = IndexKey(className.c_str());
    const std::wstring S = EscapeLatex(section.name);
    t.Printf(L"\\begin{longtable}[c]{|lX|} \\hline \\multicolumn{2}{|l|}{\\rule[-1ex]{0mm}{4ex} "
             L"\\bf %s} \\\\ "
             L"\\hline \\hline \n",
             S.c_str());
    for (int32_t i = 0; section.parameters && i < section.parameterCount; ++i) {
        const ParameterMetaData& p = section.parameters[i];
        const std::wstring P = EscapeLatex(p.name);
        const std::wstring PI = IndexKey(p.name);
        // Each parameter is indexed twice, under its class and with the class under its name. The
        // bare exclamation marks here separate the levels, which is why IndexKey quotes those
        // inside names.
        t.Printf(L"\\bf %s\\index{%s!%s}\\index{%s!%s} ", P.c_str(), N.c_str(), PI.c_str(),
                 PI.c_str(), N.c_str());
        // Choices take precedence over the type: an Int with choices is shown as Enum, without a
        // range.
        if (p.choices && p.choiceCount > 0) {
            t.Put(L"& {\\bf Type:} \\em Enum \\\\ \n");
            t.Put(L"& {\\bf Values:} \\em \n");
            for (int32_t c = 0; c < p.choiceCount; ++c) {
                const std::wstring name = EscapeLatex(p.choices[c].name);
                // The comparison is exact, so a default that equals no choice leaves every name
                // unmarked, and choices sharing the default's value are all marked.
                const bool isDefault = p.choices[c].value == p.defaultValue;
                if (isDefault) t.Put(L"{ \\bf \\em ");
                t.Printf(L"'%s'", name.c_str());
                if (isDefault) t.Put(L"}");
                t.Put(c + 1 < p.choiceCount ? L"; " : L" ");
            }
            t.Put(L" \\\\ \n");
        } else {
            switch (p.type) {
            case PT_Int:
                t.Put(L"& {\\bf Type:} \\em Int \\\\ \n");
                t.Printf(L"& {\\bf Default:} \\em %d \\\\ \n", AsInt(p.defaultValue));
                t.Printf(L"& {\\bf Range:} \\em %d .. %d \\\\ \n", AsInt(p.minimum),
                         AsInt(p.maximum));
                break;
            case PT_UInt:
                t.Put(L"& {\\bf Type:} \\em Int \\\\ \n");
                // The printed type is Int as for PT_Int; only the number format tells the two
                // apart.
                t.Printf(L"& {\\bf Default:} \\em %u \\\\ \n", AsUInt(p.defaultValue));
                t.Printf(L"& {\\bf Range:} \\em %u .. %u \\\\ \n", AsUInt(p.minimum),
                         AsUInt(p.maximum));
                break;
            case PT_Double:
                t.Put(L"& {\\bf Type:} \\em Double \\\\ \n");
                // Two significant digits are kept: 0.126 is printed as 0.13 and 1234.5 as 1.2e+03.
                t.Printf(L"& {\\bf Default:} \\em %.2g \\\\ \n", p.defaultValue);
                t.Printf(L"& {\\bf Range:} \\em %.2g .. %.2g \\\\ \n", p.minimum, p.maximum);
                break;
            case PT_String:
                t.Put(L"& {\\bf Type:} \\em String \\\\ \n");
                t.Printf(L"& {\\bf Default:} \\em %s  \\\\ \n", EscapeLatex(p.defaultText).c_str());
                break;
            case PT_Bool:
                t.Put(L"& {\\bf Type:} \\em Bool  \\\\ \n");
                t.Printf(L"& {\\bf Default:} \\em %s \\\\ \n",
                         p.defaultValue != 0.0 ? L"true" : L"false");
                break;
            // A type without a case, such as 5, adds no rows of its own; the name and the
            // description are still written.
            default: break;
            }
        }
        t.Printf(L" & \\multicolumn{1}{X|}{%s} \\\\ \\hline \n",
                 EscapeLatex(p.description).c_str());
    }
    t.Printf(L"\\caption[Module Parameter:%s]{%s}\n", S.c_str(), S.c_str());
    t.Put(L"\\end{longtable} \n");
}

// Equal bounds collapse to one number, so 1 and 1 print as 1, while 0 and 3 print as 0 - 3. This
// also ends the table row, so WriteTypes can start a new one.
void WriteCount(Utf8Writer& w, int32_t minimum, int32_t maximum) {
    if (minimum == maximum)
        w.Printf(L"%d \\\\ \n", minimum);
    else
        w.Printf(L"%d - %d \\\\ \n", minimum, maximum);
}

void WriteTypes(Utf8Writer& w, const wchar_t* const* types, int32_t count) {
    for (int32_t t = 0; types && t < count; ++t) {
        const std::wstring name = EscapeLatex(types[t]);
        // The reference resolves only if its key is built by the same function as the label in
        // WriteLatex, and only if the type is registered as a class.
        const std::wstring label = LabelKey(types[t]);
        // The caption stands in the first row alone. Every row has to fit the three columns of the
        // table that WriteLatex opened.
        if (t == 0)
            w.Printf(L" & Types: & %s (s. section \\ref{%s})\\\\ \n", name.c_str(), label.c_str());
        else
            w.Printf(L" & & %s (s. \\ref{%s})\\\\ \n", name.c_str(), label.c_str());
    }
}

}  // namespace

std::wstring EscapeLatex(const wchar_t* text) {
    std::wstring out;
    // Copying ends at the first character that does not fit, even if a later, shorter one would.
    // Null gives an empty string.
    for (const wchar_t* p = text ? text : L""; *p; ++p)
        if (!AppendEscaped(out, *p)) break;
    return out;
}

// The result speaks for the main file alone: false if it could not be opened, written in full or
// closed. A table file that fails is left out without changing the result.
bool MetaDataRepository::WriteLatex(const std::wstring& mainFile,
                                    const std::wstring& tableFolder) const {
    FILE* f = plat::OpenFile(mainFile, "wb");
    if (!f) return false;
    Utf8Writer w(f);
    w.Put(L"\\chapter{Module Parameter}\n");
    // The number runs on across all classes, which keeps the file names distinct. Inherited
    // sections get a table in each class that shows them: a base with 2 sections and a derived
    // class with 1 of its own make 2 + 3 = 5 tables.
    int table = 0;
    // The map yields the classes sorted by name, so the order of registration does not affect the
    // document.
    for (const auto& [className, meta] : classes_) {
        // The name is needed in three forms that cannot stand in for each other: printed text,
        // label key and index entry.
        const std::wstring N = EscapeLatex(className.c_str());
        const std::wstring NL = LabelKey(className.c_str());
        const std::wstring NI = IndexKey(className.c_str());
        w.Printf(L"\\newpage\n\\section{%s}\\label{%s}\\index{%s}\n", N.c_str(), NL.c_str(),
                 NI.c_str());

        const int32_t lists = meta->GetSubModuleListCount();
        if (lists > 0) {
            w.Put(L"\\subsection{SubModules}\n");
            w.Put(L"\\begin{tabular}{lll}\n");
            for (int32_t i = 0; i < lists; ++i) {
                // An index below the count always finds an entry, because both walk the same base
                // chain, so the pointer is used without a test.
                const SubModuleMetaData* list = meta->GetSubModuleList(i);
                w.Printf(L"%s & Quantity: & ", EscapeLatex(list->name).c_str());
                WriteCount(w, list->minCount, list->maxCount);
                WriteTypes(w, list->types, list->typeCount);
            }
            w.Put(L"\\end{tabular}\n");
        }
        const int32_t repeatables = meta->GetRepeatableSectionCount();
        if (repeatables > 0) {
            w.Put(L"\\subsection{Repeatable Sections}\n");
            w.Put(L"\\begin{tabular}{lll}\n");
            for (int32_t i = 0; i < repeatables; ++i) {
                const RepeatableSectionMetaData* r = meta->GetRepeatableSection(i);
                w.Printf(L"%s & Quantity: & ", EscapeLatex(r->name).c_str());
                WriteCount(w, r->minCount, r->maxCount);
                WriteTypes(w, r->types, r->typeCount);
            }
            w.Put(L"\\end{tabular}\n");
        }
        const int32_t sections = meta->GetSectionCount();
        if (sections > 0) {
            w.Put(L"\\subsection{Sections}\n");
            for (int32_t i = 0; i < sections; ++i) {
                const SectionMetaData* section = meta->GetSection(i);
                const std::wstring S = EscapeLatex(section->name);
                w.Printf(L"\\subsubsection{%s}\\index{%s!%s (Section)}\n", S.c_str(), NI.c_str(),
                         IndexKey(section->name).c_str());
                w.Printf(L"%s\n", EscapeLatex(section->description).c_str());
                const std::wstring tableName = plat::FormatWString(L"tab%d.tex", ++table);
                const std::wstring tablePath =
                        tableFolder.empty() ? tableName : plat::JoinPath(tableFolder, tableName);
                FILE* tf = plat::OpenFile(tablePath, "wb");
                // The counter has already moved on, so a file that cannot be opened leaves a gap
                // in the numbers rather than a name used twice.
                if (!tf) continue;
                Utf8Writer t(tf);
                WriteLatexTable(t, className, *section);
                const bool tableOk = t.Ok();
                // The close comes first in the condition so that it happens even after a failed
                // write. Skipping the rest keeps the main file from pulling in a table that is not
                // complete.
                if (!plat::FlushAndClose(tf) || !tableOk) continue;
                // The reference names the folder ModuleParameter whatever tableFolder was, so the
                // TeX run must find the tables there.
                w.Printf(L"\\LTXtable{\\textwidth}{ModuleParameter/%s}\n", tableName.c_str());
            }
        }
    }
    const bool ok = w.Ok();
    // The close stands to the left of the operator; the other way round, a failed write would
    // leave the file open.
    return plat::FlushAndClose(f) && ok;
}

// Writes one line per sub-module list, repeatable section and parameter, with fields separated by
// a vertical bar. The stream must be open already, and it stays open for the caller to close.
bool MetaDataRepository::WriteText(FILE* out, const wchar_t* version) const {
    Utf8Writer w(out);
    w.Printf(L"   Tessaro %s\n", Text(version));
    for (const auto& [className, meta] : classes_) {
        const wchar_t* M = className.c_str();
        for (int32_t i = 0; i < meta->GetSubModuleListCount(); ++i) {
            const SubModuleMetaData* list = meta->GetSubModuleList(i);
            w.Printf(L"Module: %s|SubModule: %s|Count: %d - %d", M, Text(list->name),
                     list->minCount, list->maxCount);
            // Kinds are joined by a bare comma, as in A,B, whereas the types of a repeatable
            // section below are joined as A; B. A list of one kind gets no Values field.
            for (int32_t t = 0; list->types && t < list->typeCount; ++t)
                w.Printf(t == 0 ? L"|Values: %s" : L",%s", Text(list->types[t]));
            w.Put(L"\n");
        }
        for (int32_t i = 0; i < meta->GetRepeatableSectionCount(); ++i) {
            const RepeatableSectionMetaData* r = meta->GetRepeatableSection(i);
            w.Printf(L"Module: %s|RepeatableSection: %s", M, Text(r->name));
            w.Printf(L"|Count: %d - %d", r->minCount, r->maxCount);
            for (int32_t t = 0; r->types && t < r->typeCount; ++t)
                w.Printf(t == 0 ? L"|Values: %s" : L"; %s", Text(r->types[t]));
            w.Put(L"\n");
        }
        for (int32_t s = 0; s < meta->GetSectionCount(); ++s) {
            const SectionMetaData* section = meta->GetSection(s);
            // The lines come from the parameters, so a section without any does not appear in this
            // form at all.
            for (int32_t i = 0; section->parameters && i < section->parameterCount; ++i) {
                const ParameterMetaData& p = section->parameters[i];
                w.Printf(L"Module: %s|Section: %s|Parameter: %s", M, Text(section->name),
                         Text(p.name));
                if (p.choices && p.choiceCount > 0) {
                    w.Put(L"|Enum:");
                    // Stays empty when no choice has the default's value; if several do, the last
                    // one is named.
                    const wchar_t* defaultName = L"";
                    for (int32_t c = 0; c < p.choiceCount; ++c) {
                        if (c > 0) w.Put(L"; ");
                        w.Printf(L" %s", Text(p.choices[c].name));
                        if (p.choices[c].value == p.defaultValue)
                            defaultName = Text(p.choices[c].name);
                    }
                    w.Printf(L"|Default:  %s", defaultName);
                } else {
                    switch (p.type) {
                    case PT_Int:
                        w.Printf(L"|Type: Int|Default: %d|Range: %d .. %d", AsInt(p.defaultValue),
                                 AsInt(p.minimum), AsInt(p.maximum));
                        break;
                    case PT_UInt:
                        // Unsigned default printed unsigned: "%d" would show 4294967295 as -1.
                        w.Printf(L"|Type: Int|Default: %u|Range: %u .. %u", AsUInt(p.defaultValue),
                                 AsUInt(p.minimum), AsUInt(p.maximum));
                        break;
                    case PT_Double:
                        w.Printf(L"|Type: Double|Default: %.2g|Range: %.2g .. %.2g", p.defaultValue,
                                 p.minimum, p.maximum);
                        break;
                    case PT_String:
                        w.Printf(L"|Type: String|Default: %s", EscapeLatex(p.defaultText).c_str());
                        break;
                    case PT_Bool:
                        w.Printf(L"|Type: Bool|Default: %s",
                                 p.defaultValue != 0.0 ? L"true" : L"false");
                        break;
                    default: break;
                    }
                }
                w.Put(L"\n");
            }
        }
    }
    // This covers the writes only; a failure that shows up at the final flush is seen by whoever
    // closes the stream.
    return w.Ok();
}

void DumpMetaData() {
    MetaDataRepository* repository = GetMetaDataRepository();
    // The repository is null only if its allocation failed on the first call. With the empty table
    // folder passed below, WriteLatex opens the table files by bare name.
    if (!repository) return;
    // The folder as the manager keeps it; the file name keeps its spelling.
    repository->WriteLatex(GetIniManager(L"")->NormalizePath(L"") + L"MetaInfo.tex",
                           std::wstring());
}

void DumpMetaDataAsText(const wchar_t* version) {
    MetaDataRepository* repository = GetMetaDataRepository();
    if (!repository) return;
    // A null version gives the name Metadata.txt.
    const std::wstring name = plat::FormatWString(L"Metadata%s.txt", Text(version));
    FILE* f = plat::OpenFile(GetIniManager(L"")->NormalizePath(L"") + name, "wb");
    if (!f) return;
    // The result is not used, so the file is closed after a failed write too, and what was written
    // stays on disk.
    repository->WriteText(f, version);
    plat::FlushAndClose(f);
}
