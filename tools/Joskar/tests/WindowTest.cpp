// The window as its user drives it, against the simulated board (offscreen).
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <climits>

#include "tools/Joskar/Settings.h"
#include "tools/Joskar/tests/WindowFixture.h"

namespace joskar::test {

namespace {

using Names = std::vector<std::string>;

// Listed in the order in which Enabled() asks, because the vectors are compared element by
// element.
const Names kAll = {"actionOpen",        "actionExit",         "actionWrite_Device",
                    "action_Verify_Device", "actionErase_Device", "actionBlank_Check",
                    "actionReset_Device", "action_Settings",    "action_About"};
// A board without a loaded image: writing and verifying are missing, as both need the file's data.
const Names kAttached = {"actionOpen",        "actionExit",         "actionErase_Device",
                         "actionBlank_Check", "actionReset_Device", "action_Settings",
                         "action_About"};

// Separators become "-". An action without an object name gives an empty string, which is how the
// recent file entries appear in the expected lists.
QStringList Texts(const QList<QAction*>& actions) {
    QStringList texts;
    for (QAction* a : actions) texts << (a->isSeparator() ? "-" : a->objectName());
    return texts;
}

// Ticks and unticks the dialog's boxes, then presses OK.
void Choose(QWidget* dialog, bool flash, bool config, bool eeprom, bool preserve) {
    dialog->findChild<QCheckBox*>("FlashProgramMemorycheckBox")->setChecked(flash);
    dialog->findChild<QCheckBox*>("ConfigBitsCheckBox")->setChecked(config);
    auto* e = dialog->findChild<QRadioButton*>("EepromCheckBox");
    auto* p = dialog->findChild<QRadioButton*>("PreserveEepromCheckBox");
    e->setAutoExclusive(false);  // so that both can be cleared
    e->setChecked(eeprom);
    p->setChecked(preserve);
    e->setAutoExclusive(true);
    // Pressed last, because it ends the dialog. Ticking the config box earlier can open the
    // warning, which blocks this function until it is answered, so a caller that ticks it needs a
    // BoxAnswerer alive.
    dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
}

}  // namespace

TEST_F(WindowTest, ShowsItsActionsAndFindsTheBoardByPolling) {
    Open();
    EXPECT_EQ(window_->windowTitle(), "Norvo NVGen USB Bootloader v2.13");
    EXPECT_EQ(window_->objectName(), "MainWindowClass");
    EXPECT_EQ(window_->size(), QSize(439, 403));
    EXPECT_EQ(Log(), "Device not detected.  Verify device is attached and in firmware update mode.");
    EXPECT_EQ(Status(), "Disconnected");
    // Leaving needs no board.
    EXPECT_EQ(Enabled(), Names({"actionExit", "action_About"}));

    // Texts, shortcuts and pictures; three start hidden.
    struct Row {
        const char* name;
        const char* text;
        const char* shortcut;
        bool icon, visible;
    };
    const Row rows[] = {
            {"actionOpen", "&Import Firmware Image", "Ctrl+O", true, true},
            {"actionExit", "E&xit", "Ctrl+Q", false, true},
            {"actionWrite_Device", "Erase/Program/Verify Device", "", true, true},
            {"action_Verify_Device", "&Verify Device", "", true, false},
            {"actionErase_Device", "Erase Device", "", true, false},
            {"actionBlank_Check", "Blank Check", "", true, false},
            {"actionReset_Device", "Reset Device", "", true, true},
            {"action_Settings", "&Settings...", "", false, true},
            {"action_About", "&About", "", true, true},
    };
    for (const Row& r : rows) {
        QAction* a = Action(r.name);
        EXPECT_EQ(a->text(), r.text) << r.name;
        EXPECT_EQ(a->shortcut().toString(), r.shortcut) << r.name;
        EXPECT_EQ(!a->icon().isNull(), r.icon) << r.name;
        EXPECT_EQ(a->isVisible(), r.visible) << r.name;
    }
    EXPECT_EQ(Action("actionOpen")->toolTip(), "Import Firmware Image");
    QList<QMenu*> menus;
    for (QAction* a : window_->menuBar()->actions()) menus << a->menu();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->title(), "&File");
    // The three empty names between the separators are the slots for recent files, present even
    // while nothing has been loaded.
    EXPECT_EQ(Texts(menus[0]->actions()), QStringList({"actionOpen", "-", "", "", "", "-", "actionExit"}));
    EXPECT_EQ(menus[1]->title(), "&Program");
    EXPECT_EQ(Texts(menus[1]->actions()),
              QStringList({"-", "actionWrite_Device", "action_Verify_Device", "actionErase_Device",
                           "actionBlank_Check", "actionReset_Device", "-", "action_Settings"}));
    EXPECT_EQ(menus[2]->title(), "&Help");
    auto* bar = window_->findChild<QToolBar*>("mainToolBar");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->windowTitle(), "Display Toolbar");
    EXPECT_FALSE(bar->isMovable());
    EXPECT_FALSE(bar->isFloatable());
    EXPECT_EQ(Texts(bar->actions()),
              QStringList({"actionOpen", "-", "actionWrite_Device", "action_Verify_Device",
                           "actionErase_Device", "actionBlank_Check", "actionReset_Device"}));

    // The board comes: the next poll opens and queries it; no change, no new lines.
    Plug();
    // Calls the poll directly, so the result can be checked at once without waiting for the timer.
    window_->Connection();
    EXPECT_TRUE(Log().startsWith("Device Attached.\nConnecting...\nDevice Ready (")) << Log().toStdString();
    // The elapsed time inside the parentheses varies from run to run, so only the text on both
    // sides of it is compared.
    EXPECT_TRUE(Log().endsWith("s)\n")) << Log().toStdString();
    EXPECT_EQ(Status(), "Connected");
    EXPECT_EQ(Enabled(), kAttached);
    const QString attached = Log();
    window_->Connection();
    EXPECT_EQ(Log(), attached);
    // The real timer does the same within a second or two.
    board_.reset();
    // The log of the attached board stays above.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Log() == attached + "\nDevice Detached."; }, kWaitMs));
    EXPECT_EQ(Status(), "Disconnected");
    EXPECT_EQ(Enabled(), Names({"actionExit", "action_About"}));
}

TEST_F(WindowTest, ArgumentsNameTheBoard) {
    Plug();
    Open({"Joskar", "0x04D8", "3C"});  // two characters: the default product id stays
    EXPECT_EQ(window_->VendorId(), 0x04D8);
    EXPECT_EQ(window_->ProductId(), 0x003C);
    EXPECT_TRUE(Log().startsWith("Device Attached.")) << Log().toStdString();
    // Digits without a prefix are read as hexadecimal too: "1234" becomes 0x1234, not decimal
    // 1234, which would be 0x04D2. The simulated board is still plugged in but does not answer to
    // these ids, so the window reports no device.
    Open({"Joskar", "1234", "0x00aa"});
    EXPECT_EQ(window_->VendorId(), 0x1234);
    EXPECT_EQ(window_->ProductId(), 0x00AA);
    EXPECT_TRUE(Log().startsWith("Device not detected.")) << Log().toStdString();
}

TEST_F(WindowTest, ImportedFileIsProgrammedAndARemovedBoardNeedsItAgain) {
    Plug();
    Open();
    const std::string path = FirmwareFile();
    // Loads by path, which avoids the file dialog that the Open action would bring up.
    window_->LoadFile(QString::fromStdString(path));
    EXPECT_TRUE(Log().endsWith("Opened: fw.hex\n")) << Log().toStdString();
    EXPECT_TRUE(window_->ImageLoaded());
    EXPECT_EQ(Enabled(), kAll);

    Action("actionWrite_Device")->trigger();
    // Busy at once: nothing else can start while the sequence runs.
    EXPECT_EQ(Enabled(), Names{"action_About"});
    // The routine runs beside the event loop, so its log lines and the final progress value are
    // complete only after this wait.
    ASSERT_TRUE(WaitRoutine());
    const QStringList lines = Log().split('\n');
    ASSERT_GE(lines.size(), 4);
    // The first line is already the sequence's own: starting it replaced the earlier log,
    // including the "Opened" line.
    EXPECT_EQ(lines[0], "Starting Erase/Program/Verify Sequence.");
    EXPECT_EQ(lines[1], "Do not unplug device or disconnect power until the operation is fully complete.");
    EXPECT_EQ(lines[2], " ");
    EXPECT_EQ(lines[3], "Erasing Device... (no status update until complete, may take several seconds)");
    for (const char* step : {"\nErase Complete (", "\nWriting Device...\nWrite Complete (",
                             "\nVerifying Device...\nVerify Complete ("})
        EXPECT_TRUE(Log().contains(step)) << step << "\n" << Log().toStdString();
    EXPECT_TRUE(Log().endsWith("s)\n\nErase/Program/Verify sequence completed successfully.\n"
                               "You may now unplug or reset the device."))
            << Log().toStdString();
    EXPECT_EQ(Progress(), 100);
    EXPECT_EQ(Enabled(), kAll);
    const std::vector<uint8_t> memory = board_->Memory(0);
    const std::vector<uint8_t> firmware = Firmware();
    // Index 0 of the board's memory is address 0x1000, where the file's data begins, so both
    // vectors use the same index.
    for (size_t i = 0; i < firmware.size(); ++i) {
        if (i == 6 || i == 7) continue;  // the signature the board writes after verifying
        ASSERT_EQ(memory[i], firmware[i]) << i;
    }
    // These are addresses 0x1006 and 0x1007, which the file leaves at 0xFF. Other values here can
    // only come from the board, and show that verification got as far as the signature.
    EXPECT_EQ(memory[6], 0x0D);
    EXPECT_EQ(memory[7], 0x60);

    // Removed: the image is gone, and after attaching again a file has to be loaded first.
    const QString programmed = Log();
    // The board goes first and the poll follows, so the window learns of the removal from a failed
    // lookup, as it would with a pulled cable.
    board_.reset();
    window_->Connection();
    EXPECT_EQ(Log(), programmed + "\nDevice Detached.");
    EXPECT_FALSE(window_->ImageLoaded());
    EXPECT_EQ(Progress(), 0);
    EXPECT_EQ(Enabled(), Names({"actionExit", "action_About"}));
    Plug();
    window_->Connection();
    // Attaching again does not bring the image back, so writing and verifying stay withheld until
    // the file is loaded once more.
    EXPECT_EQ(Enabled(), kAttached);
    window_->LoadFile(QString::fromStdString(path));
    EXPECT_EQ(Enabled(), kAll);
}

TEST_F(WindowTest, PreservedEepromKeepsWhatTheBoardHolds) {
    // Stored before Open, because the window reads its options while it is constructed.
    QSettings().setValue("WriteOptions/preserveEeprom", true);
    Plug();
    // Fills the board's EEPROM, region 1, with a pattern that depends on the index: 0xA0 at 0,
    // 0xA1 at 1, 0xAF at 15. A block put back at the wrong offset would therefore not match.
    for (size_t i = 0; i < 256; ++i) board_->SetMemory(1, i, static_cast<uint8_t>(0xA0 ^ i));
    Open();
    std::string text = HexText(0x1000, Firmware());
    text.resize(text.size() - 12);  // without the end record
    // The file brings its own EEPROM data, 256 bytes of 0x11. Without preservation byte 0 would
    // end as 0x11 and not as 0xA0. The end record of the first part had to go, since it would
    // close the file before this data.
    text += HexText(0xF00000, std::vector<uint8_t>(256, 0x11));
    window_->LoadFile(QString::fromStdString(Write("eeprom.hex", text)));
    ASSERT_TRUE(window_->ImageLoaded());
    Action("actionWrite_Device")->trigger();
    ASSERT_TRUE(WaitRoutine());
    EXPECT_TRUE(Log().contains("Erase/Program/Verify sequence completed successfully.")) << Log().toStdString();
    const std::vector<uint8_t> eeprom = board_->Memory(1);
    for (size_t i = 0; i < eeprom.size(); ++i) ASSERT_EQ(eeprom[i], 0xA0 ^ i) << i;
    // Shows that the program memory was really written, so the unchanged EEPROM is not just the
    // result of a run that did nothing.
    EXPECT_EQ(board_->Memory(0)[0], Firmware()[0]);
}

TEST_F(WindowTest, StepOutcomesAndFailedImportsAreWordedInTheLog) {
    Plug();
    Open();
    struct Case {
        Comm::ErrorCode result;
        const char* line;
    };
    // The elapsed time is worded only for success and for a timeout; the other failures leave it
    // out.
    const Case cases[] = {
            {Comm::Ok, "Erase Complete (2.513s)\n"},
            {Comm::NotConnected, "Erase Failed. Device not connected.\n"},
            {Comm::Failed, "Erase Failed.\n"},
            {Comm::WrongReply, "Erase Failed. Unable to communicate with device.\n"},
            {Comm::TimedOut, "Erase Timed out waiting for device (2.513s)\n"},
    };
    for (const Case& c : cases) {
        // Reports an outcome straight to the window with no routine behind it, so each wording can
        // be tested without provoking the fault.
        window_->IoWithDeviceComplete("Erase", c.result, 2.513);
        EXPECT_TRUE(Log().endsWith(c.line)) << c.line;
    }

    Action("actionReset_Device")->trigger();
    EXPECT_TRUE(Log().endsWith("\nResetting...")) << Log().toStdString();
    // The log line appears at once, but the board receives the reset later, so this has to be
    // waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return board_->WasReset(); }, kWaitMs));

    // A good file, then a broken one: the image holds part of the second, so it is not offered.
    window_->LoadFile(QString::fromStdString(FirmwareFile()));
    EXPECT_TRUE(window_->ImageLoaded());
    std::string text = HexText(0x1000, Firmware());
    // The last 12 characters are the end record with its newline, so the bad record lands just
    // before it. Its bytes 01, 00, 00, 00 and 41 add up to 0x42, which needs the checksum 0xBE; BD
    // is one too low. The valid data ahead of it has been read by then.
    text.insert(text.size() - 12, ":0100000041BD\n");  // a bad checksum after the data
    const std::string bad = Write("bad.hex", text);
    window_->LoadFile(QString::fromStdString(bad));
    EXPECT_TRUE(Log().endsWith("Error in hex file.  Please make sure the firmware image supplied was "
                               "designed for the device to be programmed. \n"));
    // The good image loaded before is not kept as a fallback: a failed import leaves nothing to
    // write.
    EXPECT_FALSE(window_->ImageLoaded());
    EXPECT_EQ(Enabled(), kAttached);
    // The records themselves are valid, but their only address lies outside what the board
    // reports, so the import fails with a different message from that of a damaged file.
    window_->LoadFile(QString::fromStdString(Write("far.hex", HexText(0x9000, {1, 2, 3}))));
    EXPECT_TRUE(Log().endsWith("No address within range in file: far.hex.  Verify the correct firmware "
                               "image was specified and is designed for your device.\n"));
    window_->LoadFile(QString::fromStdString((folder_ / "missing.hex").string()));
    EXPECT_TRUE(Log().endsWith("Error: Could not open file missing.hex\n"));

    // A board that goes silent during the erase: the query after it waits out its three
    // windows and finds no answer.
    board_->SilentAfter(static_cast<int>(board_->Log().size()) + 1);
    // The silence count includes the commands already logged, so one more is still accepted, the
    // erase, and the query after it goes unanswered. With the 200 ms window from SetUp, three
    // windows take about 0.6 s.
    Action("actionErase_Device")->trigger();
    // A step that ends while its routine still runs (the gap between two steps of the
    // sequence) offers nothing yet.
    window_->IoWithDeviceComplete("Step", Comm::Ok, 0.1);
    EXPECT_EQ(Enabled(), Names{"action_About"});
    ASSERT_TRUE(WaitRoutine());
    // A silent board is still attached, so its actions come back once the routine has ended, and
    // the failure shows only in the log.
    EXPECT_EQ(Enabled(), kAttached);
    EXPECT_TRUE(Log().contains("\nErasing Device... (no status update until complete, may take "
                               "several seconds)\nErase Failed. Unable to communicate with device.\n"))
            << Log().toStdString();
}

TEST_F(WindowTest, RecentFilesKeepTheThreeNewestFirst) {
    Plug();
    Open();
    QStringList paths;
    for (const char* name : {"a.hex", "b.hex", "c.hex", "d.hex"})
        paths << QString::fromStdString(FirmwareFile(name));
    for (const QString& p : paths) window_->LoadFile(p);
    // Reads the stored list through a new QSettings object each time, so it checks what was saved
    // and not only what the menu shows.
    auto recent = [] { return QSettings().value("MainWindow/recentFileList").toStringList(); };
    // Four files went in as a, b, c, d; the list holds three, newest first, so d, c, b remain and
    // a has dropped out.
    EXPECT_EQ(recent(), QStringList({paths[3], paths[2], paths[1]}));
    window_->LoadFile(paths[1]);
    // Loading b again moves it to the front without a duplicate: d, c, b becomes b, d, c.
    EXPECT_EQ(recent(), QStringList({paths[1], paths[3], paths[2]}));

    QMenu* file = window_->menuBar()->actions()[0]->menu();
    // Skips the Open action and the separator after it, then takes the three recent file slots.
    const QList<QAction*> entries = file->actions().mid(2, 3);
    QStringList texts;
    for (QAction* a : entries) {
        texts << a->text();
        EXPECT_TRUE(a->isVisible());
    }
    EXPECT_EQ(texts, QStringList({"&1 b.hex", "&2 d.hex", "&3 c.hex"}));
    // The third entry is c.hex, so triggering it loads that file and turns b, d, c into c, b, d.
    entries[2]->trigger();
    EXPECT_TRUE(Log().endsWith("Opened: c.hex\n"));
    EXPECT_EQ(recent(), QStringList({paths[2], paths[1], paths[3]}));
    // The same action objects are relabelled when the order changes, so the pointers taken above
    // remain valid.
    EXPECT_EQ(entries[0]->text(), "&1 c.hex");

    board_.reset();
    window_->Connection();
    // Without a board no file can be loaded, so the shortcuts to recent files disappear together
    // with the Open action's availability.
    for (QAction* a : entries) EXPECT_FALSE(a->isVisible());
}

TEST_F(WindowTest, ConfigBitsWarnOncePerDialog) {
    const QString warning =
            "Writing Config Bits is not a safe bootloader operation.\n\n"
            "The device and bootloader may stop functioning if the new config bit settings are\n"
            "not compatible with USB operation.\n"
            "When the bootloader becomes inoperable, restoring the device will not be possible\n"
            "without dedicated external chip programming tools.\n\n"
            "Are you sure you wish to enable the \"Write Config Bits\" option?";
    {
        // Created before the click, because the click does not return until the warning has been
        // answered.
        BoxAnswerer ok(QMessageBox::Ok);
        Settings dialog;
        dialog.SetHasConfig(true);
        dialog.show();
        auto* config = dialog.findChild<QCheckBox*>("ConfigBitsCheckBox");
        config->click();
        ASSERT_EQ(ok.boxes.size(), 1u);
        EXPECT_EQ(ok.boxes[0].title, "Warning!");
        EXPECT_EQ(ok.boxes[0].text, warning);
        EXPECT_TRUE(config->isChecked());
        // Clears the box and the next click sets it again. The count stays at one, so a confirmed
        // warning holds for as long as this dialog exists.
        config->click();
        config->click();
        EXPECT_TRUE(config->isChecked());
        EXPECT_EQ(ok.boxes.size(), 1u);
    }
    {
        // A new dialog warns again; Cancel clears the box. An option set before is not warned.
        BoxAnswerer cancel(QMessageBox::Cancel);
        Settings dialog;
        dialog.SetHasConfig(true);
        dialog.show();
        auto* config = dialog.findChild<QCheckBox*>("ConfigBitsCheckBox");
        config->click();
        EXPECT_EQ(cancel.boxes.size(), 1u);
        EXPECT_FALSE(config->isChecked());
        Settings again;
        again.SetHasConfig(true);
        // Setting the option from code stands for a choice already confirmed, so it must tick the
        // box without asking. The count stays at the one box from the click above.
        again.SetWriteConfig(true);
        EXPECT_TRUE(again.findChild<QCheckBox*>("ConfigBitsCheckBox")->isChecked());
        EXPECT_EQ(cancel.boxes.size(), 1u);
        EXPECT_TRUE(again.WriteConfig());
    }
    // Without EEPROM on the board its options cannot be chosen.
    Settings dialog;
    dialog.EnableEepromOptions(false);
    // The request comes after the options were disabled, and it must not take effect:
    // WriteEeprom() still answers false.
    dialog.SetWriteEeprom(true);
    EXPECT_FALSE(dialog.findChild<QRadioButton*>("EepromCheckBox")->isEnabled());
    EXPECT_FALSE(dialog.WriteEeprom());
    EXPECT_EQ(dialog.windowTitle(), "Settings");
    EXPECT_EQ(dialog.size(), QSize(402, 190));
}

TEST_F(WindowTest, SettingsDecideWhatCanBeUsed) {
    Plug();
    Open();
    window_->LoadFile(QString::fromStdString(FirmwareFile()));
    // Lives for the whole test, so its list grows across the steps: one box after the dialog, two
    // after the file import.
    BoxAnswerer ok(QMessageBox::Ok);
    {
        // Write configuration on: the bits are unlocked, the board queried again, and Erase
        // and Blank Check are withheld; the image has to be loaded again.
        DialogDriver driver([](QWidget* d) { Choose(d, true, true, false, false); });
        // Runs the dialog modally and returns only after the driver has pressed OK, so the results
        // can be checked right after it. The enclosing block ends the driver before another one
        // with different choices is made.
        Action("action_Settings")->trigger();
    }
    ASSERT_EQ(ok.boxes.size(), 1u);  // the config warning
    EXPECT_TRUE(Log().contains("Disabling Erase button to prevent accidental erasing of the "
                               "configuration words without reprogramming them\n\n"
                               "Unlocked Configuration bits successfully\n\nDevice Ready ("))
            << Log().toStdString();
    EXPECT_TRUE(window_->Options().writeConfig);
    EXPECT_FALSE(window_->ImageLoaded());
    EXPECT_EQ(Enabled(), Names({"actionOpen", "actionExit", "actionReset_Device", "action_Settings",
                                "action_About"}));
    // Counts unlock commands in the board's own log, which shows what was really sent and not only
    // what the window claims.
    auto unlocks = [&] {
        int n = 0;
        for (uint8_t c : Commands()) n += c == Comm::UnlockConfigCmd;
        return n;
    };
    EXPECT_EQ(unlocks(), 1);

    // A file without configuration data turns the option off again, with a warning.
    window_->LoadFile(QString::fromStdString(FirmwareFile()));
    ASSERT_EQ(ok.boxes.size(), 2u);
    EXPECT_EQ(ok.boxes[1].title, "Warning!");
    EXPECT_EQ(ok.boxes[1].text, "This HEX file does not contain config bit information.\n\n"
                                "Automatically disabling config bit reprogramming to avoid leaving "
                                "the device in a state that could prevent further bootloading.");
    EXPECT_FALSE(window_->Options().writeConfig);
    EXPECT_EQ(unlocks(), 2);  // the lock request shares the command
    // With the option off again Erase and Blank Check return, and the image just loaded stays
    // usable, so no third import is needed.
    EXPECT_EQ(Enabled(), kAll);

    // Nothing to write: only the dialog that turns an option on, and About.
    {
        // With nothing selected to write, even Open is withheld although the board is attached.
        // Settings has to stay usable, or there would be no way back from this state.
        DialogDriver driver([](QWidget* d) { Choose(d, false, false, false, false); });
        Action("action_Settings")->trigger();
    }
    EXPECT_EQ(Enabled(), Names({"actionExit", "action_Settings", "action_About"}));
    // A rejected dialog changes nothing.
    {
        DialogDriver driver([](QWidget* d) {
            d->findChild<QCheckBox*>("FlashProgramMemorycheckBox")->setChecked(true);
            d->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
        });
        Action("action_Settings")->trigger();
    }
    // The driver ticked the flash box before pressing Cancel, so a dialog that passed its boxes on
    // regardless would show true here.
    EXPECT_FALSE(window_->Options().writeFlash);
    EXPECT_EQ(Enabled(), Names({"actionExit", "action_Settings", "action_About"}));
}

TEST_F(WindowTest, OptionsAndGeometryAreWrittenAtExit) {
    Plug();
    Open();
    const std::string path = FirmwareFile();
    window_->LoadFile(QString::fromStdString(path));
    {
        // Needed because ticking the config box in Choose opens the warning; unanswered, it would
        // block the test.
        BoxAnswerer ok(QMessageBox::Ok);
        DialogDriver driver([](QWidget* d) { Choose(d, false, true, false, true); });
        Action("action_Settings")->trigger();
    }
    window_->resize(520, 470);
    window_->move(30, 40);
    // Read back from the window, as the platform may place it elsewhere than asked; the stored
    // value has to match the real position.
    const QPoint pos = window_->pos();
    // Destroying the window is what writes the options and the geometry, so the store is read only
    // after this line.
    window_.reset();
    QSettings settings;
    EXPECT_EQ(settings.value("MainWindow/size").toSize(), QSize(520, 470));
    EXPECT_EQ(settings.value("MainWindow/pos").toPoint(), pos);
    EXPECT_EQ(settings.value("MainWindow/fileName").toString().toStdString(), path);
    EXPECT_FALSE(settings.value("WriteOptions/writeFlash").toBool());
    EXPECT_TRUE(settings.value("WriteOptions/writeConfig").toBool());
    EXPECT_FALSE(settings.value("WriteOptions/writeEeprom").toBool());
    EXPECT_TRUE(settings.value("WriteOptions/preserveEeprom").toBool());

    // The next start reads them back, but begins with write configuration off.
    Open();
    EXPECT_FALSE(window_->Options().writeFlash);
    EXPECT_TRUE(window_->Options().preserveEeprom);
    // The stored value is true, as checked above, yet it is not taken over: config writing has to
    // be chosen anew in each run.
    EXPECT_FALSE(window_->Options().writeConfig);
    // Preserving the EEPROM alone counts as something to write, so the actions are offered even
    // with flash off. The stored file name does not load the file, which is why writing and
    // verifying are missing.
    EXPECT_EQ(Enabled(), kAttached);
}

// A stored place on the screen is where the window opens again; one past the screen's edge
// opens it at the edge, and a size larger than the screen or an entry that is no place is not
// taken.
TEST_F(WindowTest, OpensAtItsStoredPlaceWhenThatLiesOnTheScreen) {
    // The available area leaves out panels and docks, and the window's whole frame has to fit
    // inside it.
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    const QSize stored(520, 470), initial(439, 403);
    enum Where { Stored, TopLeft, BottomRight, TopRight, Centre };
    // Each row gives the stored values, the size expected after opening and the point of the frame
    // to compare. The row far past the edges uses the extreme int values, where adding the
    // window's width to the position would overflow; x ends at the right edge and y at the top. In
    // the row with the too large size only the size is dropped, and the position still counts.
    const struct Case {
        const char* what;
        QVariant pos, size;
        Where where;
        QSize opened;
    } cases[] = {
            {"on the screen", QPoint(30, 40), stored, Stored, stored},
            {"past the top left corner", QPoint(-300, -200), stored, TopLeft, stored},
            {"past the bottom right corner", screen.bottomRight() - QPoint(100, 100), stored,
             BottomRight, stored},
            {"far past the edges", QPoint(INT_MAX, INT_MIN), stored, TopRight, stored},
            {"larger than the screen", QPoint(10, 20), QSize(screen.width() + 1, 300), Stored,
             initial},
            {"no place", QString("left"), QString("large"), Centre, initial},
            {"none", QVariant(), QVariant(), Centre, initial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            QSettings settings;
            // Both keys are written in every round, so no row inherits what the window of the
            // previous row saved when it closed.
            settings.setValue("MainWindow/pos", c.pos);
            settings.setValue("MainWindow/size", c.size);
        }
        Open();
        EXPECT_EQ(window_->size(), c.opened);
        // The frame includes the title bar and borders if the platform draws them, while size()
        // above covers only the inside.
        const QRect frame = window_->frameGeometry();
        EXPECT_TRUE(screen.contains(frame));
        switch (c.where) {
        case Stored: EXPECT_EQ(frame.topLeft(), c.pos.toPoint()); break;
        case TopLeft: EXPECT_EQ(frame.topLeft(), screen.topLeft()); break;
        case BottomRight: EXPECT_EQ(frame.bottomRight(), screen.bottomRight()); break;
        case TopRight: EXPECT_EQ(frame.topRight(), screen.topRight()); break;
        // Centring halves the leftover space, and an odd number of pixels rounds, so one pixel of
        // difference on each axis is allowed.
        case Centre: EXPECT_LE((frame.center() - screen.center()).manhattanLength(), 2); break;
        }
        // Closing saves this window's own geometry, so it happens before the next round stores its
        // values and opens a new window.
        window_.reset();
    }
}

}  // namespace joskar::test
