#pragma once
// The bootloader's one window: polls for the board every second while idle, opens and queries
// it, imports firmware files and runs the device operations in the global thread pool, whose
// reports arrive through queued signals as log lines, progress and the actions' enabled state.
#include <QFuture>
#include <QFutureWatcher>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>

#include "tools/Joskar/core/Programmer.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QSettings;
class QToolBar;

Q_DECLARE_METATYPE(joskar::Comm::ErrorCode)

namespace joskar {

inline constexpr const char* kVersion = "2.13";

class MainWindow : public QMainWindow, private Sink {
    Q_OBJECT

public:
    // arguments: the program's command line; the first two may name the USB ids.
    explicit MainWindow(const QStringList& arguments, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Imports a firmware file into the image of the board's regions (GUI thread).
    void LoadFile(const QString& path);

    uint16_t VendorId() const { return vendorId_; }
    uint16_t ProductId() const { return productId_; }
    const WriteOptions& Options() const { return options_; }
    bool ImageLoaded() const { return imageLoaded_; }
    // The routine started last; finished once it has sent its last report.
    QFuture<void> Routine() const { return future_; }

signals:
    void IoWithDeviceStarted(QString msg);
    void IoWithDeviceCompleted(QString msg, joskar::Comm::ErrorCode result, double time);
    void AppendString(QString msg);
    void SetProgressBar(int newValue);

public slots:
    void Connection();
    void openRecentFile();
    void IoWithDeviceComplete(QString msg, joskar::Comm::ErrorCode result, double time);
    void IoWithDeviceStart(QString msg);
    void AppendStringToTextbox(QString msg);
    void UpdateProgressBar(int newValue);

private slots:
    void on_actionOpen_triggered();
    void on_actionExit_triggered();
    void on_action_About_triggered();
    void on_action_Settings_triggered();
    void on_actionWrite_Device_triggered();
    void on_action_Verify_Device_triggered();
    void on_actionErase_Device_triggered();
    void on_actionBlank_Check_triggered();
    void on_actionReset_Device_triggered();

private:
    void BuildWidgets();
    // The window's place when it was last closed, moved onto the screen if it lies past it;
    // every window of the program is placed on the screen as it is shown.
    void RestorePlace(const QSettings& settings);
    QAction* MakeAction(const char* objectName, const QString& text, const QString& icon,
                        bool enabled, bool visible = true);
    void GetQuery();
    void EnableByOptions();
    void SetOperationsEnabled(bool e);
    void SetBusy(bool b);
    void UpdateRecentFileActions();
    void Start(void (Programmer::*routine)());
    void RoutineFinished();
    void Log(Comm::Level level, const std::string& line) const;

    // The routines' reports, from the worker thread, become the window's signals.
    void Started(const std::string& msg) override;
    void Completed(const std::string& msg, Comm::ErrorCode result, double seconds) override;
    void Append(const std::string& msg) override;
    void Progress(int value) override;
    void Reason(const std::string& line) override;

    Comm comm_;
    DeviceProfile profile_;
    ExtendedQueryInfo extended_;
    RegionList image_;
    WriteOptions options_;
    Programmer programmer_;
    QFuture<void> future_;
    QFutureWatcher<void> watcher_;
    QString fileName_;
    bool imageLoaded_ = false;
    bool busy_ = false;
    bool waitCursor_ = false;
    QTimer timer_;
    uint16_t vendorId_;
    uint16_t productId_;

    QProgressBar* progressBar_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QLabel* status_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QAction* actionOpen_ = nullptr;
    QAction* actionExit_ = nullptr;
    QAction* actionWrite_ = nullptr;
    QAction* actionVerify_ = nullptr;
    QAction* actionErase_ = nullptr;
    QAction* actionBlank_ = nullptr;
    QAction* actionReset_ = nullptr;
    QAction* actionSettings_ = nullptr;
    QAction* actionAbout_ = nullptr;
    QAction* recent_[3] = {};
};

}  // namespace joskar
