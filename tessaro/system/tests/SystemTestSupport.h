#pragma once
// Configuration trees for the core object's tests: a machine file, the main ini file with
// its lanes, lane files with one setup each, and acquisition files whose algorithm lists
// give the lanes their view counts.
#include <string>
#include <utility>
#include <vector>

#include "tessaro/core/config/testsupport/ConfigTestSupport.h"

class ImageInfo;
class Tessaro;

namespace systest {

struct LaneSpec {
    LaneSpec(std::string e = {}, int s = 0, int en = 320, int v = 1, bool p = false)
        : entry(std::move(e)), start(s), end(en), views(v), product(p) {}
    std::string entry;  // the [Lane] value; empty: no lane file is written
    int start = 0;
    int end = 320;
    int views = 1;  // keys of [AcquisitionAlg]; 0: the setup names no acquisition
    bool product = false;
    std::string extraLane;   // more lines of the lane file's [Lane] section
    std::string extraSetup;  // more sections of the setup file
};

class CoreTest : public cfgtest::ConfigFolderTest {
protected:
    // machine.ini of a demo machine: `boards` detector boards of 64 pixels, dual energy.
    void WriteMachine(int machineType = 1, int boards = 5, int ignoreTrailing = 0);
    // Tessaro.ini with one [Lane] key per lane, and the lanes' files below "LaneN".
    void WriteTree(const std::vector<LaneSpec>& lanes, const std::string& mainExtra = "");
    // An object image with one small view from the core's pools, one reference for the caller.
    static ImageInfo* TakeImage(Tessaro& core);
};

}  // namespace systest
