/*
 * Runs the real window against a simulated board inside one process and answers its modal dialogs
 * from timers. A process-wide environment first redirects the settings store to a scratch folder,
 * then creates the application that the windows need. Each test starts from cleared settings,
 * plugs a board if it wants one and opens a window; the helpers then read the window through its
 * object names. Modal dialogs block the code that opened them, so the two drivers must exist
 * before the action that opens one.
 */
#include "tools/Joskar/tests/WindowFixture.h"

#include <QCoreApplication>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace joskar::test {

namespace {

// One application and one settings store for the process, gone before the statics they use.
struct AppEnvironment : testing::Environment {
    // QApplication keeps a reference to argc and uses argv for its whole life, so both are members
    // here and not locals of SetUp.
    int argc = 1;
    char name[20] = "test_tools_joskar";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<testsupport::ScratchFolder> settings;
    std::unique_ptr<QApplication> app;
    void SetUp() override {
        settings = std::make_unique<testsupport::ScratchFolder>("joskar-settings");
        // Has to precede the first QSettings object, because a changed path does not reach objects
        // that already exist.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(settings->Path().string()));
        app = std::make_unique<QApplication>(argc, argv);
        QCoreApplication::setOrganizationName("Norvo");
        QCoreApplication::setApplicationName("Norvo NVGen USB HID Bootloader");
    }
    void TearDown() override {
        app.reset();
        settings.reset();
    }
};
[[maybe_unused]] testing::Environment* const kApp =
        testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace

std::vector<uint8_t> Firmware() {
    std::vector<uint8_t> bytes(200);
    // The factor 7 is odd, so the 200 values all differ modulo 256 (index 37 gives 262, stored as
    // 6), and a shifted or swapped block shows up in a comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    // The board writes its signature there after verifying; firmware leaves it blank.
    bytes[6] = bytes[7] = 0xFF;
    return bytes;
}

BoxAnswerer::BoxAnswerer(QMessageBox::StandardButton answer) {
    // The timer fires inside the box's own event loop while the opener is blocked. last_ stops a
    // second click on the same box; as a QPointer it turns null when the box is destroyed, so a
    // later box at the same address is still answered.
    QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == last_ || !box->isVisible()) return;
        last_ = box;
        boxes.push_back({box->windowTitle(), box->text()});
        box->button(answer)->click();
    });
    timer_.start(10);
}

DialogDriver::DialogDriver(std::function<void(QWidget*)> handle) : handle_(std::move(handle)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == last_ || qobject_cast<QMessageBox*>(w) || !w->isVisible()) return;
        // Set before the call, since handle_ may itself open a message box whose event loop lets
        // this timer fire again.
        last_ = w;
        handle_(w);
    });
    timer_.start(10);
}

void WindowTest::SetUp() {
    const std::filesystem::path run = folder_ / "run";
    std::filesystem::create_directories(run);
    setenv("TESSARO_RUNTIME_DIR", run.c_str(), 1);
    QSettings settings;
    settings.clear();
    // Failures end in three short windows, not in two minutes.
    settings.setValue("Comm/windowMs", 200);
}

void WindowTest::TearDown() {
    window_.reset();
    board_.reset();
}

void WindowTest::Open(const QStringList& arguments) {
    // The new window is built before the assignment destroys the previous one, so a second Open
    // has both alive for a moment.
    window_ = std::make_unique<MainWindow>(arguments);
    window_->show();
}

bool WindowTest::WaitRoutine(int timeoutMs) {
    const bool ended = QTest::qWaitFor([&] { return window_->Routine().isFinished(); }, timeoutMs);
    // The reports were queued before the routine ended.
    QCoreApplication::processEvents();
    // The second pass delivers events that were posted while the first one ran.
    QCoreApplication::processEvents();
    return ended;
}

std::string WindowTest::Write(const std::string& name, const std::string& text) {
    const std::string path = (folder_ / name).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return path;
}

std::string WindowTest::FirmwareFile(const std::string& name) {
    return Write(name, HexText(0x1000, Firmware()));
}

QString WindowTest::Log() const {
    return window_->findChild<QPlainTextEdit*>("plainTextEdit")->toPlainText();
}

QString WindowTest::Status() const {
    for (QLabel* label : window_->statusBar()->findChildren<QLabel*>())
        if (label->text() == "Connected" || label->text() == "Disconnected") return label->text();
    return {};
}

QAction* WindowTest::Action(const char* name) const {
    auto* action = window_->findChild<QAction*>(name);
    EXPECT_TRUE(action) << name;
    return action;
}

std::vector<std::string> WindowTest::Enabled() const {
    std::vector<std::string> names;
    for (const char* name : {"actionOpen", "actionExit", "actionWrite_Device", "action_Verify_Device",
                             "actionErase_Device", "actionBlank_Check", "actionReset_Device",
                             "action_Settings", "action_About"})
    {
        // Qt disables a hidden action; shown for a moment it has the state the window gave it.
        QAction* a = Action(name);
        const bool hidden = !a->isVisible();
        // The state is read between showing and hiding again, so the action's visibility is
        // unchanged afterwards.
        if (hidden) a->setVisible(true);
        if (a->isEnabled()) names.push_back(name);
        if (hidden) a->setVisible(false);
    }
    return names;
}

int WindowTest::Progress() const {
    return window_->findChild<QProgressBar*>("progressBar")->value();
}

std::vector<uint8_t> WindowTest::Commands() {
    std::vector<uint8_t> codes;
    for (const auto& c : board_->Log()) codes.push_back(c.code);
    return codes;
}

}  // namespace joskar::test
