// Feeds arbitrary bytes to the material nodes' correction-file reader: two bytes first give
// the count of numbers the node asks for (diodes times coefficients), the rest is the file.
// The reader must take no more than it was asked for and call the file complete exactly when
// it took them all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Base/testsupport/FuzzFolder.h"
#include "platform/text/Text.h"
#include "tessaro/nodes/filters/MaterialSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::wstring path =
            plat::Utf8ToWide(fuzzsupport::Folder("material") + "/Linear_640_Normal.txt");
    if (size < 2) return 0;
    const size_t count = size_t(data[0]) << 8 | data[1];
    fuzzsupport::PutFile(plat::WideToUtf8(path), data + 2, size - 2);

    std::vector<double> values(3, 1.0);
    const CorrectionRead read = ReadCorrectionValues(path, count, values);
    if (read == CorrectionRead::CannotOpen || values.size() > count) std::abort();
    if ((read == CorrectionRead::Complete) != (values.size() == count)) std::abort();
    return 0;
}
