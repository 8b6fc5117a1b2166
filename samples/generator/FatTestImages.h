#pragma once
// The fat-analysis sample's test images: the material calibration wedge fed through the
// beam, and the stored good and bad images a setup test replays.
#include <cstdint>
#include <string>

// Passes of the acrylic calibration wedge, one image file each, forth and back, into
// folder\Wedge: the demo acquisition of a copy of the tree whose DemoAcq holds them replays
// them over and over, as the wedge is fed again and again.
constexpr int kFatWedgeFiles = 4;
bool WriteFatWedgePasses(const std::wstring& folder);

// Object images of single meat blocks as the lane's acquisition cuts them, into
// folder\SetupTest\GoodImages and folder\SetupTest\BadImages.
bool WriteFatSetupTestImages(const std::wstring& folder);

// How the sample's setup judges them.
struct FatSetupTestCounts {
    int32_t goodPassed, goodRejected, badRejected, badPassed;
};
FatSetupTestCounts ExpectedFatSetupTestCounts();
