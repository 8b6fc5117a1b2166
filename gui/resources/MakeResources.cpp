// Build step: writes the touch controls' pictures and the string table of the built-in texts
// into a folder, for the resource compiler.
#include <cstdio>
#include <string>

#include "gui/resources/ArtworkDrawing.h"
#include "gui/resources/BuiltInTexts.h"

namespace {

// Succeeds only if the file opens, takes all size bytes and closes without error. An existing file
// is replaced, and "wb" keeps Windows from turning each 0x0A byte of a picture into two bytes.
bool WriteFile(const std::string& path, const void* bytes, size_t size) {
    FILE* out = std::fopen(path.c_str(), "wb");
    const bool written = out && std::fwrite(bytes, 1, size, out) == size;
    if (out && std::fclose(out) != 0) return false;
    if (!written) std::fprintf(stderr, "make-resources: cannot write %s\n", path.c_str());
    return written;
}

// A text as a quoted string of the resource script, in UTF-8.
std::string Quoted(const wchar_t* text) {
    // The result carries its own surrounding quotes. The text must be non-null and end with a
    // zero.
    std::string out = "\"";
    for (const wchar_t* p = text; *p; ++p) {
        // wchar_t may be signed or 16 bits wide, depending on the platform; as char32_t the range
        // tests and shifts below work on an unsigned value.
        const auto c = static_cast<char32_t>(*p);
        // The escaped characters are all below 0x80, so they must be tested before the plain ASCII
        // branch. A quote is doubled, as resource scripts want it, and a line break becomes
        // backslash and n, which keeps each entry on one line. Above ASCII the code point is cut
        // into groups of six bits: U+2122 gives 0xE0 | 2, 0x80 | 4 and 0x80 | 0x22, that is E2 84
        // A2, and U+00B5 gives C2 B5.
        if (c == '"')
            out += "\"\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x80)
            out += char(c);
        else if (c < 0x800)
            out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
        else if (c < 0x10000)
            out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 0x3F)),
                    out += char(0x80 | (c & 0x3F));
        else
            out += char(0xF0 | c >> 18), out += char(0x80 | (c >> 12 & 0x3F)),
                    out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // WriteFile is given a plain name joined to the folder; the first failure ends the run with 1,
    // leaving the files already written in place.
    for (const artwork::ArtworkFile& f : artwork::DrawControlArtwork())
        if (!WriteFile(folder + "/" + f.name, f.bytes.data(), f.bytes.size())) return 1;
    std::string table = "STRINGTABLE\nBEGIN\n";
    // Each entry becomes one line with a decimal id, such as 3021, "Time". The entries keep the
    // order of BuiltInTexts; nothing here sorts them or looks for repeated ids.
    for (const strings::BuiltInText& t : strings::BuiltInTexts())
        table += "  " + std::to_string(t.id) + ", " + Quoted(t.text) + "\n";
    table += "END\n";
    // size() leaves out the terminating zero, so the script ends with the line break after END.
    // The script names no code page itself, so it has to be compiled as UTF-8 for the characters
    // above ASCII to survive.
    return WriteFile(folder + "/strings.rc", table.data(), table.size()) ? 0 : 1;
}
