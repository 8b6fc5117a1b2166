// Every case runs with the program's machine host, as the program does from its start to its
// end: the panels reach whatever machine a case creates, and none without one.
#include <gtest/gtest.h>

#include "gui/app/AppMachineHost.h"

namespace {

class ProgramMachineHost : public ::testing::Environment {
public:
    void SetUp() override { SetAppMachineHost(&host_); }
    void TearDown() override { SetAppMachineHost(nullptr); }

private:
    AppMachineHost host_;
};

[[maybe_unused]] ::testing::Environment* const kProgramMachineHost =
        ::testing::AddGlobalTestEnvironment(new ProgramMachineHost);

}  // namespace
