#include "tools/Joskar/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>
#include <algorithm>

#include "tools/Joskar/Icons.h"
#include "tools/Joskar/Placement.h"
#include "tools/Joskar/Settings.h"
#include "tools/Joskar/core/Unattended.h"

namespace joskar {

namespace {

constexpr int kPollMs = 1000;
constexpr int kRecentFiles = 3;

QString Seconds(double seconds) { return QString::number(seconds, 'g', 6); }

QString NamePart(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace

MainWindow::MainWindow(const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent),
      programmer_(comm_, profile_, image_, extended_, options_, *this),
      vendorId_(kDefaultVendorId),
      productId_(kDefaultProductId) {
    BuildWidgets();
    setWindowTitle(QStringLiteral("Norvo NVGen USB Bootloader") + " v" + kVersion);

    QSettings settings;
    settings.beginGroup("MainWindow");
    fileName_ = settings.value("fileName").toString();
    settings.endGroup();
    RestorePlace(settings);

    for (QAction*& action : recent_) {
        action = new QAction(this);
        action->setVisible(false);
        connect(action, &QAction::triggered, this, &MainWindow::openRecentFile);
    }
    fileMenu_->insertActions(actionExit_, {recent_[0], recent_[1], recent_[2]});
    fileMenu_->insertSeparator(actionExit_);

    settings.beginGroup("WriteOptions");
    options_.writeFlash = settings.value("writeFlash", true).toBool();
    options_.writeEeprom = settings.value("writeEeprom", false).toBool();
    options_.preserveEeprom = settings.value("preserveEeprom", false).toBool();
    options_.writeConfig = false;  // every start begins with it off
    settings.endGroup();
    // The retry window of one report; tests shorten it.
    comm_.SetWindowMs(settings.value("Comm/windowMs", 40000).toInt());
    comm_.SetLog([this](Comm::Level level, const std::string& line) { Log(level, line); });
    // Comm reports its progress from the worker thread, like the routines.
    comm_.SetProgress([this](int value) { emit SetProgressBar(value); });

    qRegisterMetaType<Comm::ErrorCode>("Comm::ErrorCode");
    timer_.setInterval(kPollMs);
    connect(&timer_, &QTimer::timeout, this, &MainWindow::Connection);
    connect(this, &MainWindow::IoWithDeviceCompleted, this, &MainWindow::IoWithDeviceComplete,
            Qt::QueuedConnection);
    connect(this, &MainWindow::IoWithDeviceStarted, this, &MainWindow::IoWithDeviceStart,
            Qt::QueuedConnection);
    connect(this, &MainWindow::AppendString, this, &MainWindow::AppendStringToTextbox,
            Qt::QueuedConnection);
    connect(this, &MainWindow::SetProgressBar, this, &MainWindow::UpdateProgressBar,
            Qt::QueuedConnection);
    connect(&watcher_, &QFutureWatcher<void>::finished, this, &MainWindow::RoutineFinished);

    status_ = new QLabel(tr("Disconnected"));
    // Wide enough for the longer text, so that the status bar keeps it whole.
    status_->setMinimumWidth(status_->sizeHint().width());
    statusBar()->addPermanentWidget(status_);

    if (arguments.size() > 1) ParseUsbId(arguments[1].toStdString(), &vendorId_);
    if (arguments.size() > 2) ParseUsbId(arguments[2].toStdString(), &productId_);

    comm_.PollUsb(vendorId_, productId_);
    if (comm_.IsConnected()) {
        comm_.LogWarning("Attempting to open device...");
        comm_.Open(vendorId_, productId_);
        log_->setPlainText("Device Attached.");
        log_->appendPlainText("Connecting...");
        GetQuery();
    } else {
        log_->appendPlainText("Device not detected.  Verify device is attached and in firmware "
                              "update mode.");
        status_->setText(tr("Disconnected"));
        imageLoaded_ = false;
        SetOperationsEnabled(false);
        progressBar_->setValue(0);
    }
    UpdateRecentFileActions();
    timer_.start();
}

MainWindow::~MainWindow() {
    // A routine still running uses the board and the image; it ends first.
    future_.waitForFinished();
    QSettings settings;
    settings.beginGroup("MainWindow");
    settings.setValue("size", size());
    settings.setValue("pos", pos());
    settings.setValue("fileName", fileName_);
    settings.endGroup();
    settings.beginGroup("WriteOptions");
    settings.setValue("writeFlash", options_.writeFlash);
    settings.setValue("writeConfig", options_.writeConfig);
    settings.setValue("writeEeprom", options_.writeEeprom);
    settings.setValue("preserveEeprom", options_.preserveEeprom);
    settings.endGroup();
    comm_.Close();
    SetOperationsEnabled(false);
    if (waitCursor_) QApplication::restoreOverrideCursor();
}

void MainWindow::RestorePlace(const QSettings& settings) {
    new WindowPlacement(this);
    const QVariant pos = settings.value("MainWindow/pos"), size = settings.value("MainWindow/size");
    if (!pos.isValid() && !size.isValid()) return;  // first start: centred on the screen
    const QRect area = ScreenArea(pos.toPoint());
    const QString where = QString("%1,%2 %3 x %4")
                                  .arg(area.left()).arg(area.top()).arg(area.width()).arg(area.height());
    if (pos.typeId() != QMetaType::QPoint || size.typeId() != QMetaType::QSize) {
        qWarning().noquote() << "MainWindow/pos" << pos.toString() << "and size" << size.toString()
                             << "of" << settings.fileName()
                             << "are no place - the window is centred on the screen";
        return;
    }
    const QPoint at = pos.toPoint();
    const QSize stored = size.toSize();
    // A size from another screen or an edited file: larger than this screen, it is not taken.
    if (stored.isEmpty() || stored.width() > area.width() || stored.height() > area.height()) {
        qWarning().noquote() << "MainWindow/size"
                             << QString("%1 x %2").arg(stored.width()).arg(stored.height()) << "of"
                             << settings.fileName() << "does not fit the screen" << where
                             << "- the default size is used";
    } else {
        resize(stored);
    }
    // A place past the screen's edge (a screen since removed) is moved onto it; the frame
    // it gets is kept on the screen as it is shown.
    const QPoint kept = CornerWithin(at, this->size(), area);
    if (kept != at)
        qWarning().noquote() << "MainWindow/pos" << QString("%1,%2").arg(at.x()).arg(at.y())
                             << "of" << settings.fileName() << "lies past the screen" << where
                             << "- the window is moved onto it";
    move(kept);
}

void MainWindow::BuildWidgets() {
    setObjectName("MainWindowClass");
    resize(439, 403);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setWindowIcon(LogoIcon());

    auto* central = new QWidget(this);
    central->setObjectName("centralWidget");
    auto* grid = new QGridLayout(central);
    grid->setObjectName("gridLayout");
    grid->setSpacing(6);
    grid->setContentsMargins(11, 11, 11, 11);
    progressBar_ = new QProgressBar(central);
    progressBar_->setObjectName("progressBar");
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);
    grid->addWidget(progressBar_, 0, 0);
    auto* line = new QFrame(central);
    line->setObjectName("line");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    grid->addWidget(line, 1, 0);
    log_ = new QPlainTextEdit(central);
    log_->setObjectName("plainTextEdit");
    log_->setReadOnly(true);
    log_->setMinimumWidth(350);
    grid->addWidget(log_, 2, 0);
    setCentralWidget(central);

    menuBar()->setObjectName("menuBar");
    statusBar()->setObjectName("statusBar");
    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName("mainToolBar");
    toolBar->setWindowTitle(tr("Display Toolbar"));
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    addToolBar(Qt::TopToolBarArea, toolBar);

    actionOpen_ = MakeAction("actionOpen", tr("&Import Firmware Image"), "open.png", false);
    actionOpen_->setToolTip(tr("Import Firmware Image"));
    actionOpen_->setShortcut(QKeySequence("Ctrl+O"));
    actionExit_ = MakeAction("actionExit", tr("E&xit"), {}, true);
    actionExit_->setShortcut(QKeySequence("Ctrl+Q"));
    actionWrite_ = MakeAction("actionWrite_Device", tr("Erase/Program/Verify Device"),
                              "writetqfp.png", false);
    actionVerify_ = MakeAction("action_Verify_Device", tr("&Verify Device"), "verify.png", false,
                               false);
    actionErase_ = MakeAction("actionErase_Device", tr("Erase Device"), "erasetqfp.png", false,
                              false);
    actionBlank_ = MakeAction("actionBlank_Check", tr("Blank Check"), "BlankCheck.png", false,
                              false);
    actionReset_ = MakeAction("actionReset_Device", tr("Reset Device"), "Reset.png", false);
    actionSettings_ = MakeAction("action_Settings", tr("&Settings..."), {}, false);
    actionAbout_ = MakeAction("action_About", tr("&About"), "help.png", true);

    fileMenu_ = menuBar()->addMenu(tr("&File"));
    fileMenu_->setObjectName("menuFile");
    fileMenu_->addAction(actionOpen_);
    fileMenu_->addSeparator();
    fileMenu_->addAction(actionExit_);
    QMenu* program = menuBar()->addMenu(tr("&Program"));
    program->setObjectName("menuProgram");
    program->addSeparator();
    program->addActions({actionWrite_, actionVerify_, actionErase_, actionBlank_, actionReset_});
    program->addSeparator();
    program->addAction(actionSettings_);
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->setObjectName("menuHelp");
    help->addAction(actionAbout_);

    toolBar->addAction(actionOpen_);
    toolBar->addSeparator();
    toolBar->addActions({actionWrite_, actionVerify_, actionErase_, actionBlank_, actionReset_});

    QMetaObject::connectSlotsByName(this);
}

QAction* MainWindow::MakeAction(const char* objectName, const QString& text, const QString& icon,
                                bool enabled, bool visible) {
    auto* action = new QAction(text, this);
    action->setObjectName(objectName);
    if (!icon.isEmpty()) action->setIcon(ActionIcon(icon));
    action->setEnabled(enabled);
    action->setVisible(visible);
    return action;
}

void MainWindow::Log(Comm::Level level, const std::string& line) const {
    if (level == Comm::Level::Warning)
        qWarning().noquote() << QString::fromStdString(line);
    else
        qDebug().noquote() << QString::fromStdString(line);
}

// --- Board presence and query ---------------------------------------------------------------

void MainWindow::Connection() {
    // The worker owns the board while a routine runs, also between its steps.
    if (busy_ || future_.isRunning()) return;
    const bool was = comm_.IsConnected();
    comm_.PollUsb(vendorId_, productId_);
    if (comm_.IsConnected() == was) return;
    UpdateRecentFileActions();
    if (comm_.IsConnected()) {
        comm_.LogWarning("Attempting to open device...");
        comm_.Open(vendorId_, productId_);
        log_->setPlainText("Device Attached.");
        log_->appendPlainText("Connecting...");
        if (options_.writeConfig && comm_.SetConfigLock(false) == Comm::Ok)
            log_->appendPlainText("Unlocked Configuration bits successfully\n");
        GetQuery();
    } else {
        comm_.LogWarning("Closing device.");
        comm_.Close();
        status_->setText(tr("Disconnected"));
        // What the board's last operation said stays readable.
        log_->appendPlainText("Device Detached.");
        imageLoaded_ = false;
        SetOperationsEnabled(false);
        progressBar_->setValue(0);
    }
}

void MainWindow::GetQuery() {
    comm_.LogDebug("Executing GetQuery() command.");
    QElapsedTimer watch;
    watch.start();
    if (!comm_.IsConnected()) {
        comm_.LogWarning("Query not sent, device not connected");
        return;
    }
    uint8_t reply[Comm::kReportSize] = {};
    const Comm::ErrorCode result = comm_.QueryDevice(reply);
    QString text;
    switch (result) {
    case Comm::NotConnected: return;
    case Comm::Failed:
    case Comm::WrongReply: log_->appendPlainText("Unable to communicate with device\n"); return;
    case Comm::Ok:
        status_->setText(tr("Connected"));
        text = "Device Ready";
        break;
    case Comm::TimedOut: text = "Operation timed out"; break;
    }
    log_->appendPlainText(text + " (" + Seconds(watch.nsecsElapsed() / 1e9) + "s)\n");
    if (result == Comm::Ok) {
        BuildProfile(reply, profile_, extended_, comm_);
    } else {
        // No reply was read: the board's regions are unknown, so none are offered.
        profile_.regions.clear();
    }
    EnableByOptions();
}

// --- Enabled state ----------------------------------------------------------------------------

void MainWindow::EnableByOptions() {
    // With nothing to write only the dialog that turns an option on is offered.
    const bool any = options_.writeFlash || options_.writeEeprom || options_.preserveEeprom ||
                     options_.writeConfig;
    SetOperationsEnabled(any);
    if (!any) actionSettings_->setEnabled(true);
}

void MainWindow::SetOperationsEnabled(bool e) {
    actionSettings_->setEnabled(e);
    // Leaving is refused only while a routine holds the board, not for want of a board.
    actionExit_->setEnabled(e || (!busy_ && !future_.isRunning()));
    actionOpen_->setEnabled(e);
    actionReset_->setEnabled(e);
    actionErase_->setEnabled(e && !options_.writeConfig);
    actionBlank_->setEnabled(e && !options_.writeConfig);
    actionWrite_->setEnabled(e && imageLoaded_);
    actionVerify_->setEnabled(e && imageLoaded_);
}

void MainWindow::SetBusy(bool b) {
    busy_ = b;
    if (b) {
        if (!waitCursor_) QApplication::setOverrideCursor(Qt::WaitCursor);
        waitCursor_ = true;
        timer_.stop();
        SetOperationsEnabled(false);
        return;
    }
    if (waitCursor_) QApplication::restoreOverrideCursor();
    waitCursor_ = false;
    // Between two steps of a sequence the routine still runs: nothing may start then.
    if (future_.isRunning()) return;
    SetOperationsEnabled(true);
    timer_.start(kPollMs);
}

void MainWindow::RoutineFinished() {
    // Every report of the routine has arrived by now (they were queued before this).
    SetBusy(false);
    if (!comm_.IsConnected()) {
        // A failed transfer closed the link: nothing is offered until the board is found again.
        status_->setText(tr("Disconnected"));
        imageLoaded_ = false;
        SetOperationsEnabled(false);
    }
}

// --- Routines -----------------------------------------------------------------------------------

void MainWindow::Start(void (Programmer::*routine)()) {
    if (busy_ || future_.isRunning()) return;
    // Busy at once, before the first queued report arrives, so no second click starts another.
    SetBusy(true);
    future_ = QtConcurrent::run(routine, &programmer_);
    watcher_.setFuture(future_);
}

void MainWindow::Started(const std::string& msg) {
    emit IoWithDeviceStarted(QString::fromStdString(msg));
}

void MainWindow::Completed(const std::string& msg, Comm::ErrorCode result, double seconds) {
    emit IoWithDeviceCompleted(QString::fromStdString(msg), result, seconds);
}

void MainWindow::Append(const std::string& msg) { emit AppendString(QString::fromStdString(msg)); }

void MainWindow::Reason(const std::string& line) { emit AppendString(QString::fromStdString(line)); }

void MainWindow::Progress(int value) { emit SetProgressBar(value); }

void MainWindow::IoWithDeviceStart(QString msg) {
    log_->appendPlainText(msg);
    SetBusy(true);
}

void MainWindow::IoWithDeviceComplete(QString msg, Comm::ErrorCode result, double time) {
    switch (result) {
    case Comm::Ok: msg += " Complete (" + Seconds(time) + "s)\n"; break;
    case Comm::NotConnected: msg += " Failed. Device not connected.\n"; break;
    case Comm::Failed: msg += " Failed.\n"; break;
    case Comm::WrongReply: msg += " Failed. Unable to communicate with device.\n"; break;
    case Comm::TimedOut: msg += " Timed out waiting for device (" + Seconds(time) + "s)\n"; break;
    }
    log_->appendPlainText(msg);
    SetBusy(false);
}

void MainWindow::AppendStringToTextbox(QString msg) { log_->appendPlainText(msg); }

void MainWindow::UpdateProgressBar(int newValue) { progressBar_->setValue(newValue); }

void MainWindow::on_actionWrite_Device_triggered() {
    if (busy_ || future_.isRunning()) return;
    Start(&Programmer::WriteDevice);
    log_->clear();
    log_->appendPlainText("Starting Erase/Program/Verify Sequence.");
    log_->appendPlainText("Do not unplug device or disconnect power until the operation is fully "
                          "complete.");
    log_->appendPlainText(" ");
}

void MainWindow::on_action_Verify_Device_triggered() { Start(&Programmer::VerifyDevice); }

void MainWindow::on_actionErase_Device_triggered() { Start(&Programmer::EraseDevice); }

void MainWindow::on_actionBlank_Check_triggered() { Start(&Programmer::BlankCheckDevice); }

void MainWindow::on_actionReset_Device_triggered() {
    if (busy_ || future_.isRunning()) return;
    if (!comm_.IsConnected()) {
        comm_.LogWarning("Reset not sent, device not connected");
        return;
    }
    log_->appendPlainText("Resetting...");
    comm_.ResetDevice();
}

// --- Files --------------------------------------------------------------------------------------

void MainWindow::on_actionOpen_triggered() {
    QFileDialog dialog(this, tr("Open Hex File"), fileName_, tr("Hex Files (*.hex *.nhx)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The toolkit's own dialog (no desktop's at hand) sizes its columns for narrow texts: each
    // is widened to its header and its entries once the folder is read.
    if (auto* view = dialog.findChild<QTreeView*>("treeView")) {
        auto fit = [view] {
            for (int c = 1; c < view->header()->count(); ++c) view->resizeColumnToContents(c);
        };
        if (auto* model = dialog.findChild<QFileSystemModel*>())
            connect(model, &QFileSystemModel::directoryLoaded, view,
                    [view, fit] { QTimer::singleShot(0, view, fit); });
        QTimer::singleShot(0, view, fit);
        dialog.resize(std::max(dialog.sizeHint().width(), 760), dialog.sizeHint().height());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    LoadFile(dialog.selectedFiles().first());
}

void MainWindow::openRecentFile() {
    if (auto* action = qobject_cast<QAction*>(sender())) LoadFile(action->data().toString());
}

void MainWindow::LoadFile(const QString& path) {
    if (busy_ || future_.isRunning()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    comm_.LogDebug("Total Programmable Regions Reported by Device: " +
                   std::to_string(profile_.regions.size()));
    for (const MemoryRegion& r : profile_.regions)
        comm_.LogDebug(Format("Device Programmable Region: [%X - %X)", r.start, r.end));
    image_ = BlankImage(profile_.regions);
    HexImporter importer(
            [this](Comm::Level level, const std::string& line) { Log(level, line); });
    const HexImporter::Result result = importer.ImportHexFile(path.toStdString(), image_, profile_);
    if (result != HexImporter::Imported) {
        QApplication::restoreOverrideCursor();
        log_->appendPlainText(QString::fromStdString(ImportMessage(result, path.toStdString())));
        // The image now holds part of this file or nothing: it must not be programmed.
        imageLoaded_ = false;
        actionWrite_->setEnabled(false);
        actionVerify_->setEnabled(false);
        return;
    }
    if (options_.preserveEeprom) ReadBoardEeprom(comm_, profile_, image_);
    if (options_.writeConfig && !importer.ConfigDataSeen() && profile_.HasConfig()) {
        if (comm_.SetConfigLock(true) != Comm::Ok)
            log_->appendPlainText("Unexpected internal error encountered.  Recommend restarting "
                                  "the application to avoid bricking the device.\n");
        QApplication::restoreOverrideCursor();
        QMessageBox::warning(this, tr("Warning!"),
                             tr("This HEX file does not contain config bit information.\n\n"
                                "Automatically disabling config bit reprogramming to avoid "
                                "leaving the device in a state that could prevent further "
                                "bootloading."));
        QApplication::setOverrideCursor(Qt::WaitCursor);
        options_.writeConfig = false;
    }

    fileName_ = path;
    QSettings settings;
    settings.beginGroup("MainWindow");
    QStringList files = settings.value("recentFileList").toStringList();
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > kRecentFiles) files.removeLast();
    settings.setValue("recentFileList", files);
    settings.endGroup();
    UpdateRecentFileActions();

    log_->appendPlainText("Opened: " + NamePart(path) + "\n");
    imageLoaded_ = true;
    SetOperationsEnabled(true);
    QApplication::restoreOverrideCursor();
}

void MainWindow::UpdateRecentFileActions() {
    QSettings settings;
    const QStringList files = settings.value("MainWindow/recentFileList").toStringList();
    const int shown = std::min(static_cast<int>(files.size()), kRecentFiles);
    for (int i = 0; i < kRecentFiles; ++i) {
        if (i < shown) {
            recent_[i]->setText(tr("&%1 %2").arg(i + 1).arg(NamePart(files[i])));
            recent_[i]->setData(files[i]);
            recent_[i]->setVisible(comm_.IsConnected());
        } else {
            recent_[i]->setVisible(false);
        }
    }
}

// --- Dialogs ------------------------------------------------------------------------------------

void MainWindow::on_actionExit_triggered() { QCoreApplication::exit(0); }

void MainWindow::on_action_About_triggered() {
    QMessageBox::about(this, tr("About"),
                       QStringLiteral("Norvo NVGen USB HID Bootloader v") + kVersion + "\n\n" +
                               tr("Modifed to keep EEProm data, when desired.") + "\n\n" +
                               tr("Writes the firmware of the NVGen generator controller board "
                                  "over its USB HID bootloader."));
}

void MainWindow::on_action_Settings_triggered() {
    if (busy_ || future_.isRunning()) return;
    Settings dialog(this);
    dialog.EnableEepromOptions(profile_.HasEeprom());
    dialog.SetHasConfig(profile_.HasConfig());
    dialog.SetWriteFlash(options_.writeFlash);
    dialog.SetWriteConfig(options_.writeConfig);
    dialog.SetWriteEeprom(options_.writeEeprom);
    dialog.SetPreserveEeprom(options_.preserveEeprom);
    if (dialog.exec() != QDialog::Accepted) return;
    options_.writeFlash = dialog.WriteFlash();
    options_.writeEeprom = dialog.WriteEeprom();
    options_.preserveEeprom = dialog.PreserveEeprom();
    if (!options_.writeConfig && dialog.WriteConfig()) {
        log_->appendPlainText("Disabling Erase button to prevent accidental erasing of the "
                              "configuration words without reprogramming them\n");
        options_.writeConfig = true;
        imageLoaded_ = false;
        if (comm_.SetConfigLock(false) == Comm::Ok) {
            log_->appendPlainText("Unlocked Configuration bits successfully\n");
            GetQuery();
        }
    } else if (options_.writeConfig && !dialog.WriteConfig()) {
        options_.writeConfig = false;
        imageLoaded_ = false;
        if (comm_.SetConfigLock(true) == Comm::Ok) {
            log_->appendPlainText("Locked Configuration bits successfully\n");
            GetQuery();
        }
    }
    EnableByOptions();
}

}  // namespace joskar
