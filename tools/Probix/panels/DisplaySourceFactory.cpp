/*
 * Maps a view id to a newly allocated page: ids 0 to 10 pick a class, and any other id gives null,
 * which the caller has to test for.
 */
#include "tools/Probix/panels/AutoImage.h"
#include "tools/Probix/panels/DiodeTrace.h"
#include "tools/Probix/panels/DistributionGraph.h"
#include "tools/Probix/panels/DualEnergyDiodeTrace.h"
#include "tools/Probix/panels/LineRatePanel.h"
#include "tools/Probix/panels/OffsetsPanel.h"
#include "tools/Probix/panels/RMSPanel.h"
#include "tools/Probix/panels/ReferenceDiodesPanel.h"
#include "tools/Probix/panels/ScrollingImage.h"
#include "tools/Probix/panels/FrequencyPanel.h"
#include "tools/Probix/panels/Surface.h"

// No pointer is kept here, so the page belongs to the caller, and asking twice for one id makes
// two separate pages. Id 11 ends in the default branch.
IDisplaySource* CreateDisplaySource(int32_t viewId) {
    switch (viewId) {
    case 0: return new DiodeTrace;
    case 1: return new Surface;
    case 2: return new RMSTrendGraph;
    case 3: return new LineRateTrendGraph;
    case 4: return new OffsetsGraphControl;
    case 5: return new ReferenceDiodesTrendGraph;
    case 6: return new DualEnergyDiodeTrace;
    case 7: return new AutoImage;
    case 8: return new ScrollingImage;
    case 9: return new SpectrumGraphDisplaySource;
    case 10: return new DistributionGraphDisplaySource;
    // The module test: a page of its own, made by the main window.
    default: return nullptr;
    }
}
