/*
 * Builds a material table's path and saves the table there: the doubles are turned into bytes,
 * written to a replacement file, and swapped in by a commit at the end. Each failure is logged and
 * returns false.
 */
#include "LineScopeLib/scope/MatTableFile.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Base/Trace.h"
#include "platform/file/File.h"
#include "platform/file/SafeFileWriter.h"

namespace scope {

std::wstring MatTablePath(const std::wstring& folder, const wchar_t* name) {
    // An empty folder gives a path that begins with a backslash.
    std::wstring path = folder;
    if (path.empty() || (path.back() != L'\\' && path.back() != L'/')) path += L'\\';
    return path + name;
}

bool SaveMatTable(const std::wstring& path, const double* table, bool acryl) {
    const char* openError = acryl ? "ERROR: ScopeWnd: Could not open Acryl.lut file!"
                                  : "ERROR: ScopeWnd: Could not open Fe.lut file!";
    const char* saveError = acryl ? "ERROR: ScopeWnd: Could not save acryl mat table!"
                                  : "ERROR: ScopeWnd: Could not save fe mat table!";
    // A table someone made read-only is not replaced behind their back.
    if (plat::IsMarkedReadOnly(path)) {
        TraceText(openError);
        return false;
    }
    std::vector<uint8_t> bytes(4096 * sizeof(double));
    for (size_t i = 0; i < 4096; ++i) {
        // Shifting the bits out low byte first fixes the file's byte order on any host: 1.0
        // becomes six zero bytes, then F0 and 3F.
        uint64_t word = std::bit_cast<uint64_t>(table[i]);
        for (size_t b = 0; b < 8; ++b) bytes[i * 8 + b] = uint8_t(word >> (8 * b));
    }
    plat::SafeFileWriter writer;
    if (!writer.Open(path)) {
        TraceText(openError);
        return false;
    }
    // A successful fwrite may have filled just the stdio buffer, so the flush brings out a full
    // disk while Abort can still keep the old table.
    if (std::fwrite(bytes.data(), bytes.size(), 1, writer.File()) != 1 ||
        std::fflush(writer.File()) != 0) {
        TraceText(saveError);
        writer.Abort();
        return false;
    }
    if (!writer.Commit()) {
        TraceText(saveError);
        return false;
    }
    return true;
}

}  // namespace scope
