// Feeds arbitrary bytes to the line framing that the detector library and both detector tools
// share, cut into pieces whose sizes the input's first bytes choose (with the mask and the
// sync rule); every line handed out must be as long as its header says, and each line a
// detector's statistics take.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "detectors/link/DiodeLineReceiver.h"
#include "tools/Probix/access/Detector.h"

namespace {

struct Check {
    CVNQ::Detector* detector;
    void OnLine(Detector::DiodeLineReceiver* r, Detector::NewLineEventArgs* args) {
        if (args->Diodes->size() != r->DiodeCount || r->DiodeCount == 0) std::abort();
        detector->LineStatistics.AddLine(*args->Diodes, true);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CVNQ::Detector* detector = [] {
        auto* d = new CVNQ::Detector(nullptr, new CVNQ::TCP::ConnectionProperties);
        d->Info.NumberOfModules = 2;
        d->Info.DiodesPerModule = 68;
        d->Info.ApplyModuleGeometry();
        return d;
    }();
    if (size < 2) return 0;
    const unsigned piece = 1 + data[0] % 97;
    Detector::DiodeLineReceiver receiver;
    receiver.Mask = data[1] & 1 ? 0x3FFF : 0xFFFF;
    receiver.Sync = data[1] & 2 ? Detector::SyncRule::SeekPattern : Detector::SyncRule::DropByteAfterLone55;
    Check check{detector};
    receiver.NewLine.Subscribe(&check, &Check::OnLine);
    for (size_t at = 2; at < size; at += piece)
        receiver.Receive(data + at, int32_t(size - at < piece ? size - at : piece));
    return 0;
}
