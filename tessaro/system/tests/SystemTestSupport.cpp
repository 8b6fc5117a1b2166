#include "tessaro/system/tests/SystemTestSupport.h"

#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/system/Tessaro.h"

namespace systest {

void CoreTest::WriteMachine(int machineType, int boards, int ignoreTrailing) {
    const int first = boards > 10 ? 10 : boards;
    const int second = boards - first;
    std::string text = "[MachineIdentification]\nMachineName=Test\nMachineType=" +
                       std::to_string(machineType) + "\nSerialNumber=T-1\n";
    text += second > 0 ? "[LifBoard]\nLifBoard1=LifBoard\nLifBoard2=LifBoard\n"
                       : "[LifBoard]\nLifBoard1=LifBoard\n";
    text += "[LifBoard1]\nNumBoardsOnLIF=" + std::to_string(first) + "\n";
    if (second > 0) text += "[LifBoard2]\nNumBoardsOnLIF=" + std::to_string(second) + "\n";
    text += "[Acquisition]\nLineType=2\nLineTime=1500\n";
    text += "[SensorSettings]\nIgnoreLeadingPixels=0\nIgnoreTrailingPixels=" +
            std::to_string(ignoreTrailing) + "\n";
    Write("machine.ini", text);
}

void CoreTest::WriteTree(const std::vector<LaneSpec>& lanes, const std::string& mainExtra) {
    std::string main = "[Tessaro]\nName=Test Line\nNumImages=5\nNumImageInfos=5\n[Lane]\n";
    for (size_t i = 0; i < lanes.size(); ++i)
        main += "Lane" + std::to_string(i) + "=" + lanes[i].entry + "\n";
    Write("Tessaro.ini", main + mainExtra);
    for (size_t i = 0; i < lanes.size(); ++i) {
        const LaneSpec& lane = lanes[i];
        if (lane.entry.empty()) continue;
        const std::string folder = "Lane" + std::to_string(i);
        Write(folder + "/Lane.ini",
              "[Lane]\nName=Lane " + std::to_string(i) + "\nUniqueID=" + std::to_string(i) + "\n" +
                      lane.extraLane + "[LanePosition]\nStartingPixel=" +
                      std::to_string(lane.start) + "\nEndingPixel=" + std::to_string(lane.end) +
                      "\n[Setup]\nSetup0=Setup0\\Setup.ini\n"
                      "[SubModuleIDs]\nNextSetupID=1\n");
        std::string setup = "[Setup]\nName=Setup of lane " + std::to_string(i) + "\n";
        if (lane.views > 0) setup += "[Acquisition]\nAcq=Acquisition.ini\n";
        if (lane.product) setup += "[Product]\nProduct0=Product.ini\n";
        Write(folder + "/Setup0/Setup.ini", setup + lane.extraSetup);
        std::string acquisition = "[AcquisitionAlg]\n";
        for (int v = 0; v < lane.views; ++v)
            acquisition += "View" + std::to_string(v) + "=QuadAcquisition\n";
        if (lane.views > 0) Write(folder + "/Setup0/Acquisition.ini", acquisition);
        if (lane.product) Write(folder + "/Setup0/Product.ini", "[Product]\nName=Product\n");
    }
}

ImageInfo* CoreTest::TakeImage(Tessaro& core) {
    return core.GetResourceServer()->GetImageInfoWithImages(1, 8, 4, 2, true);
}

}  // namespace systest
