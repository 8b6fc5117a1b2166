/*
 * Loads and saves fixed-size calibration tables as raw memory images, each opening with a
 * four-byte tag that tells the table kinds apart. The typed functions only supply size and tag;
 * two shared helpers do the file work and return a status code. Since the struct layout is the
 * file format, changing a table's size makes its existing files fail with kTableWrongSize.
 */
#include "DK01/CompTables.h"

#include <cstdio>
#include <cstring>

#include "platform/file/File.h"

namespace dk01 {

CompRecords records;

namespace {

// A failed open or size check leaves the record untouched, but after kTableReadFailed or
// kTableWrongMagic it may already hold the file's bytes.
int ReadRecord(void* record, size_t size, const char* magic, const wchar_t* path) {
    if (!path || !*path) return kTableCannotOpen;
    FILE* f = plat::OpenFile(path, "rb");
    if (!f) return kTableCannotOpen;
    // The size is checked before a byte of the record changes.
    if (std::fseek(f, 0, SEEK_END) != 0 || std::ftell(f) != long(size)) {
        std::fclose(f);
        return kTableWrongSize;
    }
    const bool complete = std::fseek(f, 0, SEEK_SET) == 0 && std::fread(record, 1, size, f) == size;
    std::fclose(f);
    if (!complete) return kTableReadFailed;
    return std::memcmp(record, magic, 4) == 0 ? kTableOk : kTableWrongMagic;
}

int WriteRecord(void* record, size_t size, const char* magic, const wchar_t* path) {
    if (!path || !*path) return kTableCannotOpen;
    // Stamps the caller's record too, even if the open then fails.
    std::memcpy(record, magic, 4);
    FILE* f = plat::OpenFile(path, "wb");
    if (!f) return kTableCannotOpen;
    const bool complete = std::fwrite(record, 1, size, f) == size;
    // Closing comes first in the condition so that a short write still releases the file.
    return plat::FlushAndClose(f) && complete ? kTableOk : kTableWriteFailed;
}

}  // namespace

int ReadSingleCompTable(SingleCompTable& t, const wchar_t* path) {
    return ReadRecord(&t, sizeof t, "KB03", path);
}
int ReadDualCompTable(DualCompTable& t, const wchar_t* path) {
    return ReadRecord(&t, sizeof t, "KB04", path);
}
int ReadCatLineTable(CatLineTable& t, const wchar_t* path) {
    return ReadRecord(&t, sizeof t, "KB05", path);
}
int ReadMatStabTable(MatStabTable& t, const wchar_t* path) {
    return ReadRecord(&t, sizeof t, "KB06", path);
}
int ReadMatLineTable(MatLineTable& t, const wchar_t* path) {
    return ReadRecord(&t, sizeof t, "KB07", path);
}
int WriteSingleCompTable(SingleCompTable& t, const wchar_t* path) {
    return WriteRecord(&t, sizeof t, "KB03", path);
}
int WriteDualCompTable(DualCompTable& t, const wchar_t* path) {
    return WriteRecord(&t, sizeof t, "KB04", path);
}

}  // namespace dk01
