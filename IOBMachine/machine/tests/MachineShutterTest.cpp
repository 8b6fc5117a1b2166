/*
 * Builds a whole machine against a simulated board and checks which calibration shutter the
 * sections of machine.ini produce. Each test passes its sections to Create, which writes the ini
 * files, prepares the rig and starts the machine; KindOf then turns the resulting pointer into a
 * value that a table can hold. The machine is a process-wide object, so it has to be deleted
 * before the next one is created and while the rig still exists.
 */
#include <gtest/gtest.h>

#include <string>

#include "IOBMachine/machine/IOBMachine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/peripherals/DemoCalibShutter.h"
#include "IOBMachine/peripherals/GVCalibShutterServo.h"
#include "IOBMachine/peripherals/MDriveCalibShutter.h"
#include "MachineTestSupport.h"
#include "simulators/board/Tavo3Rig.h"

using namespace machinetest;

namespace {

// A machine with a board; its calibration shutter comes from machine.ini's sections.
class MachineShutterTest : public ConfigFolderTest {
protected:
    void SetUp() override {
        ConfigFolderTest::SetUp();
        ASSERT_TRUE(rig_.Started());
        rig_.board().StartFreeRunning();
    }
    void TearDown() override {
        DeleteMachine();
        ConfigFolderTest::TearDown();
    }
    // The temporary MachineConfig reads machine.ini, so that file is written first; the object is
    // gone again before CreateMachine runs. A null machine is recorded as a failure but still
    // returned, so callers check the pointer before using it.
    IOBMachine* Create(const std::string& sections) {
        // COM31 is mapped nowhere: a servo fails to open it and reports so.
        WriteBytes(Native("Servo.ini"), IniBytes("[GVCalibShutterServo]\nCOM-Port=31\n"));
        WriteBytes(Native("Stepper.ini"), IniBytes("[MDriveCalibShutterStepper]\nCOM-Port=31\n"));
        WriteMachineIni(
                "[Acquisition]\nLineType=2\n[LifBoard]\nLIF1=1\n[LIF1]\nNumBoardsOnLIF=2\n" +
                sections);
        RecordCableCompensation(rig_, MachineConfig(Folder()));
        CreateMachine(Folder());
        auto* machine = static_cast<IOBMachine*>(GetMachine());
        EXPECT_FALSE(machine == nullptr || machine->IsDemoMode());
        return machine;
    }
    sim::Tavo3Rig rig_;
};

enum class Kind { None, Servo, Stepper, Demo };

Kind KindOf(CalibShutter* s) {
    if (!s) return Kind::None;
    if (dynamic_cast<GVCalibShutterServo*>(s)) return Kind::Servo;
    if (dynamic_cast<DemoCalibShutter*>(s)) return Kind::Demo;
    if (dynamic_cast<MDriveCalibShutter*>(s)) return Kind::Stepper;
    return Kind::None;
}

TEST_F(MachineShutterTest, SectionsChooseTheRightShutterOrNone) {
    struct Case {
        const char* sections;
        Kind kind;
    };
    // An empty File counts as not configured for the servo, which lets DemoShutter take over,
    // whereas an empty stepper entry still keeps the demo shutter out. With both servo and stepper
    // named, the servo wins.
    const Case cases[] = {
            {"[GVCalibShutterServo]\nFile=Servo.ini\n[DemoShutter]\nFile=x\n", Kind::Servo},
            {"[GVCalibShutterServo]\nFile=\n[DemoShutter]\nFile=x\n", Kind::Demo},
            {"[MDriveCalibShutterStepper]\nFile=\n[DemoShutter]\nFile=x\n", Kind::None},
            {"[MDriveCalibShutterStepper]\nFile=Stepper.ini\n[DemoShutter]\nFile=x\n",
             Kind::Stepper},
            {"[GVCalibShutterServo]\nFile=Servo.ini\n[MDriveCalibShutterStepper]\nFile=Stepper."
             "ini\n",
             Kind::Servo},
            {"[DemoShutter]\nFile=x\n", Kind::Demo},
            {"[DemoShutter]\nFile=\n", Kind::None},
            {"", Kind::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sections);
        IOBMachine* machine = Create(c.sections);
        ASSERT_NE(machine, nullptr);
        EXPECT_EQ(KindOf(machine->GetCalibShutter()), c.kind);
        // CreateMachine keeps an existing machine, so without this the next row would test the old
        // shutter.
        DeleteMachine();
    }
}

TEST_F(MachineShutterTest, ServoIsStartedOnceAndKeptOverAReconfiguration) {
    IOBMachine* machine = Create("[GVCalibShutterServo]\nFile=Servo.ini\n");
    ASSERT_NE(machine, nullptr);
    auto* servo = dynamic_cast<GVCalibShutterServo*>(machine->GetCalibShutter());
    ASSERT_NE(servo, nullptr);
    // Started: the port it cannot open is an error the state machine sees.
    EXPECT_TRUE(servo->HasError());
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "Error: GVCalibShutterServo: ComPort 31 cannot be opened!"));
    machine->ReloadConfiguration();
    // Comparing addresses shows that the reload kept the same object instead of building an equal
    // one.
    EXPECT_EQ(machine->GetCalibShutter(), servo);
}

}  // namespace
