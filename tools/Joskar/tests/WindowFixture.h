#pragma once
// The bootloader window against the simulated board: one application and one settings store
// for the program, a fresh board and window per test, and helpers that answer the modal boxes
// and dialogs the window opens.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStatusBar>
#include <QProgressBar>
#include <QSettings>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/WaitUntil.h"
#include "simulators/genboot/GenBootSim.h"
#include "tools/Joskar/core/tests/HexText.h"
#include "tools/Joskar/MainWindow.h"

namespace joskar::test {

// The generous deadline of the waits, in the milliseconds qWaitFor takes.
inline constexpr int kWaitMs = int(testsupport::kWaitLimit.count());

// 200 bytes of program memory from 0x1000, blank at the signature (0x1006).
std::vector<uint8_t> Firmware();

// Answers every message box as it opens with `answer` and keeps what each one said.
class BoxAnswerer {
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer);
    struct Box {
        QString title, text;
    };
    std::vector<Box> boxes;

private:
    QTimer timer_;
    QPointer<QMessageBox> last_;
};

// Hands every other modal dialog, once, to `handle` as it opens.
class DialogDriver {
public:
    explicit DialogDriver(std::function<void(QWidget*)> handle);

private:
    QTimer timer_;
    QPointer<QWidget> last_;
    std::function<void(QWidget*)> handle_;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void Plug() { board_ = std::make_unique<sim::GenBootSim>(); }
    void Open(const QStringList& arguments = {"Joskar"});
    // Lets the queued reports of the running routine arrive, until the routine has ended.
    bool WaitRoutine(int timeoutMs = kWaitMs);
    std::string Write(const std::string& name, const std::string& text);
    std::string FirmwareFile(const std::string& name = "fw.hex");

    QString Log() const;
    QString Status() const;
    QAction* Action(const char* name) const;
    // Object names of the actions that can be used now.
    std::vector<std::string> Enabled() const;
    int Progress() const;
    std::vector<uint8_t> Commands();

    testsupport::ScratchFolder folder_{"joskar-window"};
    std::unique_ptr<sim::GenBootSim> board_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace joskar::test
