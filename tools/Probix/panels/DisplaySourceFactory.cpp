#include "tools/Probix/panels/AutoImage.h"
#include "tools/Probix/panels/DiodeTrace.h"
#include "tools/Probix/panels/DistributionGraph.h"
#include "tools/Probix/panels/DualEnergyDiodeTrace.h"

IDisplaySource* CreateDisplaySource(int32_t viewId) {
    switch (viewId) {
    case 0: return new DiodeTrace;
    case 6: return new DualEnergyDiodeTrace;
    case 7: return new AutoImage;
    case 10: return new DistributionGraphDisplaySource;
    // Surface, RMS, line rate, offsets, reference diodes, images, spectrum, distribution and
    // the module test: pages of their own, not here yet.
    default: return nullptr;
    }
}
