/*
 * Runs a data capture from a dialog. OnStart asks for a file, copies the entry fields into the
 * settings and the logger and starts it; from then on a 100 ms timer pumps lines through the
 * logger and a 500 ms timer refreshes the counts. Everything happens in message handlers of this
 * window, so the capture advances only while its messages are processed. A capture ends through
 * OnStop, whether by the button, by the pump or by closing the dialog.
 */
#include "tools/Probix/panels/DataLoggingDialog.h"

#include <algorithm>

#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Resources.h"
#include "tools/Probix/utils/CustomSettings.h"

namespace {

constexpr UINT TimerPump = 101, TimerStatus = 102;

// Narrows to int, which is why byte counts are shifted to megabytes before they come here: 5 GB is
// passed as 5120.
std::wstring Number(int64_t value) { return plat::FormatWString(L"%d", static_cast<int>(value)); }

}  // namespace

void DataLoggingDialog::RegisterTemplate() {
    // Repeated calls keep the template that is already registered.
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.caption = L"Data Logging";
    t.cx = 250, t.cy = 150;
    const DWORD edit = WS_TABSTOP, status = ES_READONLY;
    t.items = {
            {L"STATIC", 0xFFFF, L"Count (Lines)", 0, 0, 7, 9, 55, 10},
            {L"EDIT", IdCount, L"", edit, 0, 65, 7, 50, 13},
            {L"EDIT", IdCountStatus, L"", status, 0, 125, 7, 60, 13},
            {L"STATIC", 0xFFFF, L"Size (MB)", 0, 0, 7, 25, 55, 10},
            {L"EDIT", IdSize, L"", edit, 0, 65, 23, 50, 13},
            {L"EDIT", IdSizeStatus, L"", status, 0, 125, 23, 60, 13},
            {L"STATIC", 0xFFFF, L"Time (secs)", 0, 0, 7, 41, 55, 10},
            {L"EDIT", IdTime, L"", edit, 0, 65, 39, 50, 13},
            {L"EDIT", IdTimeStatus, L"", status, 0, 125, 39, 60, 13},
            {L"STATIC", 0xFFFF, L"Average", 0, 0, 7, 57, 55, 10},
            {L"EDIT", IdAverage, L"", edit, 0, 65, 55, 50, 13},
            {L"BUTTON", IdTubeAnalysis, L"Tube Analysis Output", BS_AUTOCHECKBOX | WS_TABSTOP, 0, 7,
             73, 110, 12},
            {L"STATIC", 0xFFFF, L"From Diode", 0, 0, 7, 91, 55, 10},
            {L"EDIT", IdFromDiode, L"", edit, 0, 65, 89, 50, 13},
            {L"STATIC", 0xFFFF, L"To Diode", 0, 0, 125, 91, 40, 10},
            {L"EDIT", IdToDiode, L"", edit, 0, 165, 89, 50, 13},
            {L"msctls_progress32", IdProgress, L"", 0, 0, 7, 109, 236, 10},
            {L"BUTTON", IdStart, L"Start", BS_PUSHBUTTON | WS_TABSTOP, 0, 7, 127, 50, 14},
            {L"BUTTON", IdStop, L"Stop", BS_PUSHBUTTON | WS_TABSTOP, 0, 62, 127, 50, 14},
            {L"BUTTON", IdOpen, L"Open", BS_PUSHBUTTON | WS_TABSTOP, 0, 117, 127, 50, 14},
            {L"BUTTON", IDCANCEL, L"Close", BS_PUSHBUTTON | WS_TABSTOP, 0, 193, 127, 50, 14},
    };
    ui::AppModule().AddDialog(IDD, t);
}

DataLoggingDialog::DataLoggingDialog(DiodeLineRings& rings, CVNQ::Detector* detector, CWnd* parent)
    : CDialog(IDD, parent), Logger(rings, detector) {
    MapCommand(IdStart, [this](UINT) { OnStart(); });
    MapCommand(IdStop, [this](UINT) { OnStop(); });
    MapCommand(IdOpen, [this](UINT) { OnOpen(); });
    // Ticking the box only opens or closes the two range fields; the logger learns of it in
    // OnStart.
    MapCommand(IdTubeAnalysis, [this](UINT) {
        const bool on = IsDlgButtonChecked(IdTubeAnalysis) != 0;
        GetDlgItem(IdFromDiode)->EnableWindow(on);
        GetDlgItem(IdToDiode)->EnableWindow(on);
    });
    MapMessage(WM_TIMER, [this](WPARAM id, LPARAM) -> LRESULT {
        OnTimer(id);
        return 0;
    });
}

BOOL DataLoggingDialog::OnInitDialog() {
    SetDlgItemText(IdCount, Number(Logger.EndCount));
    SetDlgItemText(IdSize, Number(Logger.SizeLimit >> 20));
    SetDlgItemText(IdTime, Number(Logger.EndTime));
    SetDlgItemText(IdAverage, Number(Logger.AverageCount));
    SetDlgItemText(IdFromDiode, Number(Logger.FromDiode));
    SetDlgItemText(IdToDiode, Number(Logger.ToDiode));
    // Has to come before EnableEntry, which reads the box to decide on the range fields.
    CheckDlgButton(IdTubeAnalysis, Logger.TubeAnalysisOutput ? 1 : 0);
    EnableEntry(true);
    for (const UINT id : {IdCountStatus, IdSizeStatus, IdTimeStatus}) SetDlgItemText(id, L"-");
    SendDlgItemMessage(IdProgress, PBM_SETPOS, 0);
    GetDlgItem(IdCount)->SetFocus();
    SetTimer(TimerPump, 100);
    SetTimer(TimerStatus, 500);
    // Zero tells the dialog manager that the focus has been set here and must not be moved to the
    // first control.
    return 0;
}

// True is the idle state with open fields and Start, false the running state with only Stop. Open
// also needs a file name from an earlier capture.
void DataLoggingDialog::EnableEntry(bool enable) {
    for (const UINT id : {IdCount, IdSize, IdTime, IdAverage, IdTubeAnalysis, IdStart})
        GetDlgItem(id)->EnableWindow(enable);
    const bool range = enable && IsDlgButtonChecked(IdTubeAnalysis) != 0;
    GetDlgItem(IdFromDiode)->EnableWindow(range);
    GetDlgItem(IdToDiode)->EnableWindow(range);
    GetDlgItem(IdStop)->EnableWindow(!enable);
    GetDlgItem(IdOpen)->EnableWindow(enable && !Logger.FileName().empty());
}

// Saves the text as typed and returns its parsed number, so later clamping affects the logger but
// not the setting: an average of 40000 is stored as such, while the logger gets 32767.
int32_t DataLoggingDialog::StoreField(UINT id, const char* key) {
    std::string text;
    for (const wchar_t c : GetDlgItemText(id)) text.push_back(static_cast<char>(c & 0xFF));
    Utils::CustomSettings().Set(key, text);
    return plat::ParseIntSaturating(text);
}

void DataLoggingDialog::OnStart() {
    const int format = Logger.OutputFormat;
    CFileDialog save(0, format == DataLogger::DetFile ? L"det" : L"csv", L"",
                     OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST,
                     L"CSV Files (*.CSV)|*.CSV|HEX formatted CSV Files (*.CSV)|*.CSV|DET Files "
                     L"(*.DET)|*.DET||",
                     this);
    save.SetTitle(L"Select log file");
    if (save.DoModal() != IDOK) return;
    // Filter indexes count from 1, so the three file types map to formats 0 to 2.
    Logger.OutputFormat = std::clamp(save.GetFilterIndex() - 1, 0, 2);
    const std::wstring file = save.GetPathName();
    // Creating the file first reports an unwritable path before any field is stored. It also
    // empties an existing file, even if the logger then fails to start.
    FILE* created = plat::OpenFile(file, "wb");
    if (!created) {
        MessageBox(file, L"ERROR: Cannot Create File", MB_ICONERROR);
        return;
    }
    std::fclose(created);
    Logger.FromDiode = StoreField(IdFromDiode, "DataLoggerFromDiode");
    Logger.ToDiode = StoreField(IdToDiode, "DataLoggerToDiode");
    const bool tube = IsDlgButtonChecked(IdTubeAnalysis) != 0;
    Utils::CustomSettings().Set("DataLoggerTubeAnalysisOutput", tube ? "1" : "0");
    Logger.TubeAnalysisOutput = tube;
    Logger.EndCount = StoreField(IdCount, "DataLoggerEndCount");
    // Widened before the multiplication, since 4096 MB is already 2^32 bytes and would overflow an
    // int.
    Logger.SizeLimit = int64_t{StoreField(IdSize, "DataLoggerEndSize")} * (1 << 20);
    Logger.EndTime = StoreField(IdTime, "DataLoggerEndTime");
    Logger.AverageCount = std::clamp(StoreField(IdAverage, "DataLoggerAverageCount"), 1, 32767);
    if (!Logger.Start(file)) {
        MessageBox(file, L"ERROR: Cannot Start Logger\nPlease check settings!", MB_ICONERROR);
        // The fields are still enabled at this point, so the values can be corrected and Start
        // pressed again.
        return;
    }
    EnableEntry(false);
}

void DataLoggingDialog::OnStop() {
    Logger.Stop();
    EnableEntry(true);
    if (Logger.LoggingErrors)
        MessageBox(plat::Utf8ToWide(Logger.ErrorReport()), L"ERRORS DETECTED", MB_ICONERROR);
}

void DataLoggingDialog::OnOpen() {
    const std::wstring& file = Logger.FileName();
    // The file may have been moved or deleted since the capture, so it is looked up again.
    if (!file.empty() && plat::FileExists(file) && !plat::IsDirectory(file)) ui::ShellOpen(file);
}

void DataLoggingDialog::OnTimer(uintptr_t id) {
    if (id == TimerPump) {
        // Posted instead of called, so that the stop, with its possible message box, runs after
        // this timer handler has returned.
        if (Logger.Pump()) PostMessage(WM_COMMAND, IdStop);
        return;
    }
    if (id != TimerStatus) return;
    // Must precede the reading of ElapsedSeconds below.
    Logger.UpdateElapsed();
    SetDlgItemText(IdCountStatus, Number(Logger.LinesWritten));
    SetDlgItemText(IdSizeStatus, Number(Logger.BytesWritten >> 20));
    SetDlgItemText(IdTimeStatus, Number(Logger.ElapsedSeconds));
    SendDlgItemMessage(IdProgress, PBM_SETPOS, static_cast<WPARAM>(Logger.Progress()));
}

void DataLoggingDialog::OnCancel() {
    // A capture ends before its logger goes away.
    if (Logger.IsRunning() || Logger.IsFinished()) OnStop();
    KillTimer(TimerPump);
    KillTimer(TimerStatus);
    CDialog::OnCancel();
}
