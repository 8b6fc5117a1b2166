// Feeds arbitrary bytes to the diagnostics tool's readers of recorded line files as a file on
// disk: byte 0 picks the reader (bit 0: a "DET" file, else a "CSV Data Log") and, for the CSV
// reader, which sections the user takes (bit 1 and up: a No every so many questions, a
// Cancel at the last). Each reader must take what it can and give lines it can replay.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Base/testsupport/FuzzFolder.h"
#include "platform/text/Text.h"
#include "tools/Probix/data/CSVInterface.h"

namespace {

std::string Path() { return fuzzsupport::Folder("replay") + "/input"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = Path();
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1)) std::abort();
    std::fclose(f);

    std::string description;
    std::vector<std::vector<uint16_t>> lines;
    const std::wstring file = plat::Utf8ToWide(path);
    if (mode & 1) {
        CSV::ReadDetFile(file, description, lines);
    } else {
        const int every = (mode >> 1) & 7;
        const bool cancelLast = mode & 0x10;
        int asked = 0;
        CSV::ReadCsvDataLog(
                file,
                [&](const std::string&) {
                    ++asked;
                    if (asked > 64) return cancelLast ? CSV::AnswerCancel : CSV::AnswerNo;
                    return every && asked % (every + 1) == 0 ? CSV::AnswerNo : CSV::AnswerYes;
                },
                description, lines);
    }
    // What a replay reads: every value of every line.
    unsigned sum = 0;
    for (const auto& line : lines)
        for (uint16_t v : line) sum += v;
    (void)sum;
    return 0;
}
