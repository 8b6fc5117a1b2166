#pragma once
// The stages after the image stage live in other folders of the same layer. A higher layer
// (the core, or a program) registers one creator per kind of stage at start-up; a pipe
// built before a kind is registered goes without that stage.
#include <cstdint>
#include <string>

class GuiIfc;
class PipeCoreIfc;
class PipeLaneIfc;
class Pipe;
class Processor;
class StatisticIfc;

enum class StageKind {
    Reject,
    QuorvelReject,
    Gui,
    Statistic,
    Brakton,
    InkjetPrinter,
    Marquee,
    Callback,
    Count
};

// What a stage's constructor may take; each kind uses the fields its constructor names.
struct StageArgs {
    std::wstring folder;    // the stage's folder (product folder, reject-file folder, lane folder)
    std::wstring fileName;  // the stage's file name, or the batch manager's value
    PipeCoreIfc* core = nullptr;
    Pipe* pipe = nullptr;
    PipeLaneIfc* lane = nullptr;
    int32_t operatorCount = 0;
    std::wstring machineIniPath;  // "<configuration folder>\machine.ini"
    GuiIfc* gui = nullptr;
    StatisticIfc* statistic = nullptr;
};

// Returns the new stage, or none when it cannot be created (the pipe reports that).
using StageCreator = Processor* (*)(const StageArgs& args);

// Not thread-safe: register before the first pipe is built. None unregisters.
void RegisterStage(StageKind kind, StageCreator creator);
StageCreator GetStageCreator(StageKind kind);
