// Feeds arbitrary bytes to the material library's table loaders as one of their files: the
// first byte picks the file (the learned single or dual table "DetComp.lut", the CAT or MAT
// line table, the MAT stabilisation table, "Acryl.lut"), the second whether the bytes are
// laid into a file of the record's exact size (the first half at its start, the rest at its
// end, so magic, counts and the name at the end are reached). A file of another size must
// leave the record as it was; a table taken must hold no more channels than its arrays; the
// lookups must stay inside their tables whatever the values are.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/FuzzFolder.h"
#include "DK01/CompTables.h"
#include "DK01/DetComp.h"
#include "DK01/MatTables.h"
#include "platform/text/Text.h"

using namespace dk01;

namespace {

struct Table {
    const char* file;
    size_t size;
};
const Table kTables[] = {
        {"DetComp.lut", sizeof(SingleCompTable)}, {"DetComp.lut", sizeof(DualCompTable)},
        {"CatLine.lut", sizeof(CatLineTable)},    {"MatLine.lut", sizeof(MatLineTable)},
        {"MatStab.lut", sizeof(MatStabTable)},    {"Acryl.lut", kMatEntries * sizeof(double)},
};

std::string Folder() {
    const std::string folder = fuzzsupport::Folder("dk01");
    static const bool ready = [&folder] {
        std::filesystem::create_directories(folder + "/bin");
        setenv("Tessaro4", folder.c_str(), 1);
        // The partners of the table under test: whole and valid.
        MatLineTable line{};
        std::memcpy(line.magic, "KB07", 4);
        line.channels = 4;
        MatStabTable stab{};
        std::memcpy(stab.magic, "KB06", 4);
        fuzzsupport::PutFile(folder + "/bin/MatLine.good", reinterpret_cast<uint8_t*>(&line), sizeof line);
        fuzzsupport::PutFile(folder + "/bin/MatStab.good", reinterpret_cast<uint8_t*>(&stab), sizeof stab);
        std::vector<double> fe(kMatEntries, 30000.0);
        fuzzsupport::PutFile(folder + "/Fe.lut", reinterpret_cast<uint8_t*>(fe.data()), fe.size() * sizeof(double));
        return true;
    }();
    (void)ready;
    return folder;
}

std::wstring Wide(const std::string& path) { return plat::Utf8ToWide(path); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = Folder();
    static auto before = std::make_unique<CompRecords>();
    if (size < 2) return 0;
    const size_t kind = data[0] % std::size(kTables);
    const Table& table = kTables[kind];
    const bool exact = data[1] & 1;
    data += 2;
    size -= 2;
    std::vector<uint8_t> bytes(data, data + size);
    if (exact) {
        bytes.assign(table.size, 0);
        const size_t head = std::min(size / 2, table.size);
        const size_t tail = std::min(size - size / 2, table.size - head);
        std::memcpy(bytes.data(), data, head);
        std::memcpy(bytes.data() + table.size - tail, data + size - tail, tail);
    }
    const std::string path = folder + (kind == 5 ? "/" : "/bin/") + table.file;
    fuzzsupport::PutFile(path, bytes.data(), bytes.size());
    std::memcpy(before.get(), &records, sizeof records);

    const std::string good = folder + "/bin/";
    uint16_t window[4] = {};
    bool taken = false;
    uint32_t channels = 0;
    switch (kind) {
    case 0:
    case 1: {
        int32_t centre = -1;
        taken = LoadDetComp(L"CatLine.lut", kind == 1, &centre);
        channels = kind == 1 ? records.dual.channels : records.single.channels;
        if (taken && (centre < 0 || centre > kChannels / 2)) std::abort();
        break;
    }
    case 2:
        taken = DetCompPrepare(nullptr, false, Wide(path).c_str(), nullptr, true, &window[0], &window[1],
                               nullptr, nullptr);
        channels = records.catLine.channels;
        break;
    case 3:
    case 4:
        taken = DetCompPrepare(nullptr, true, Wide(kind == 3 ? path : good + "MatLine.good").c_str(),
                               Wide(kind == 4 ? path : good + "MatStab.good").c_str(), false, &window[0],
                               &window[1], &window[2], &window[3]);
        channels = records.matLine.channels;
        break;
    default: {
        LoadMatTables(Wide(folder));
        std::vector<uint16_t> lo(65536), hi(65536), out(65536);
        for (size_t k = 0; k < lo.size(); ++k) {
            lo[k] = uint16_t(k);
            hi[k] = uint16_t(k * 7919);
        }
        MatImageChecked(lo.data(), hi.data(), out.data(), 256, 256, 0);
        MatImage(lo.data(), hi.data(), out.data(), 256, 256, 0);
        for (int32_t i = -1; i <= kMatEntries; ++i) (void)(GetAcrylValue(i) + GetFeValue(i));
        return 0;
    }
    }
    if (taken && channels > uint32_t(kChannels)) std::abort();
    for (int32_t k = -1; k <= kChannels; ++k) (void)(GetDualLoFactor(k) + GetDualHiFactor(k) + GetSingleFactor(k));
    for (int32_t r = -1; r <= kRatios; ++r)
        (void)(GetDualLoSlope(r) + GetDualHiSlope(r) + GetDualLoOffset(r) + GetDualHiOffset(r));
    // Nothing of a file of another size reaches a record.
    if (bytes.size() != table.size && kind < 2 &&
        std::memcmp(before.get(), &records, sizeof records) != 0)
        std::abort();
    return 0;
}
