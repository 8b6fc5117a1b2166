#pragma once
// The core and configuration folder of the node benchmarks that run one product image size:
// one lane, pools of product images, and one scratch folder that the ini manager keeps.
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "IniManager/IniManager.h"
#include "tessaro/pipe/testsupport/TestCore.h"

namespace benchsupport {

class ProductPools : public pipetest::TestCore {
public:
    ProductPools(int width, int lines, int layers, int count)
        : TestCore(1, 0, [=](TessaroResourceServer& p) {
              p.ReserveImages(count, width, lines, layers);
          }) {
        configFolder = L"";
    }
};

// The folder of the process, made and handed to the ini manager on first use.
inline std::wstring IniFolder(const char* prefix) {
    static testsupport::ScratchFolder scratch(prefix);
    static const std::wstring folder = [] {
        const std::wstring s = scratch.SystemPath();
        GetIniManager(s);
        return s;
    }();
    return folder;
}

}  // namespace benchsupport
