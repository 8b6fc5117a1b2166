// Feeds arbitrary bytes to the commander as a gain and offset file (LoadOffGainOffset), for
// the image channel of a simulated USB detector of 128 pixels opened once. A file refused
// leaves the table as it was; a file taken, saved and loaded again, saves the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Base/testsupport/FuzzFolder.h"
#include "detectors/KYControl/KYCommander.h"
#include "detectors/KYControl/command/KYDetector.h"
#include "detectors/KYControl/command/KYLog.h"
#include "detectors/KYControl/image/KYControl.h"
#include "simulators/kyusb/KyUsbSim.h"

namespace {

// Aborts so that the fuzzer records the input as a crash; a failed setup ends the same way.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

// Reads the bytes unchanged for an exact comparison. A file that cannot be opened gives an empty
// string, so callers check the save first.
std::string Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The order of the steps matters: the log file is named first, the simulator is plugged in before
// the detector opens, and the detector is open before the image channel uses it.
struct Rig {
    Rig() {
        const std::string& folder = fuzzsupport::FolderIn("TESSARO_RUNTIME_DIR", "ky-calibration");
        KYSetLogFileName((folder + "/KYLog.dat").c_str());
        if (!usb.Plug()) Fail("the simulated detector does not plug");
        detector.PutChannelType(1);
        detector.PutCmdTimeOut(1000);
        if (detector.Open() != 1) Fail("the simulated detector does not open");
        image.PutChannelType(1);
        image.PutDetectorObject(&detector);
        // The width matches the 128 pixels of the simulated detector below.
        image.PutImgWidth(128);
        image.PutImgHeight(2);
        image.PutSubFrameHeight(2);
        if (image.Open() != 1) Fail("the image channel does not open");
    }
    sim::KyUsbSim usb{"P0", "KY01", 128};
    CKYDetector detector;
    CKYImage image;
    CKYCommander commander;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The gain table therefore carries over from one input to the next.
    static Rig* const rig = new Rig;  // kept open for the process
    const std::string& folder = fuzzsupport::Folder("ky-calibration");
    const std::string file = folder + "/gains.txt", before = folder + "/before.txt",
                      after = folder + "/after.txt", again = folder + "/again.txt";
    {
        // The inner block closes the stream, so all bytes are in the file before it is loaded.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // The state to compare with is saved anew for each input, since an earlier accepted file may
    // have changed the table.
    if (rig->commander.SaveOffGainOffset(before.c_str(), &rig->image) != 1) Fail("no table saved");
    const int loaded = rig->commander.LoadOffGainOffset(file.c_str(), &rig->image);
    // Saved whether or not the load succeeded, as both checks below need it.
    if (rig->commander.SaveOffGainOffset(after.c_str(), &rig->image) != 1) Fail("no table saved");
    if (loaded != 1) {
        if (Text(before) != Text(after)) Fail("a refused file changed the table");
        return 0;
    }
    if (rig->commander.LoadOffGainOffset(after.c_str(), &rig->image) != 1)
        Fail("a saved table does not load");
    // Compares the two saved files, not the input, which may write the same table in another form.
    if (rig->commander.SaveOffGainOffset(again.c_str(), &rig->image) != 1 || Text(after) != Text(again))
        Fail("a saved table loads otherwise");
    return 0;
}
