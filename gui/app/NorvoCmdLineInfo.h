#pragma once
// The command line of Tessaro: switches select the starting user level, write documentation
// dumps, open the console for the log and put the shift list or the safety view into test
// modes. Plain parameters (file names) are ignored.
#include <functional>
#include <string>

class CGuiConfig;

struct CommandLineFlags {
    bool console = false;
    bool shiftTest = false;
    bool safetyVizTest = false;
};

// What the dump switches do; the balloon-list dumps end the process afterwards.
struct CommandLineActions {
    std::function<void()> dumpMetaData;
    std::function<void()> dumpMetaDataAsText;
    std::function<void(bool tex)> dumpBalloonList;
};

class CNorvoCmdLineInfo {
public:
    CNorvoCmdLineInfo(CGuiConfig& config, CommandLineFlags& flags, CommandLineActions actions);
    // One parameter, a switch's leading "/" or "-" already removed. The first keyword that
    // is a prefix of the switch (without regard to case) takes it.
    void ParseParam(const std::wstring& parameter, bool isSwitch, bool isLast);
    // Every argument after the program name, in order.
    void ParseCommandLine(int argc, char** argv);

private:
    CGuiConfig& config_;
    CommandLineFlags& flags_;
    CommandLineActions actions_;
};
