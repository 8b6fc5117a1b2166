/*
 * Starts the viewer, routes its menu commands and opens files into child windows. A start first
 * offers its file to a viewer that already runs and ends if that one takes it; otherwise it
 * listens for such messages itself, builds the document templates and the main frame, and opens
 * the file. Files from the dialog, the command line and other starts go through OpenDocumentFile,
 * which picks the template and leaves the window handling to OpenIn. The user level and the
 * theater and contaminant modes are statics of the view class, shared by all views.
 */
#include "tools/KQFViewer/ViewerApp.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <sstream>

#include "platform/text/Text.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Resources.h"
#include "tools/KQFViewer/docview/BitmapMask.h"
#include "tools/KQFViewer/dialogs/ImageOpenDlg.h"
#include "tools/KQFViewer/dialogs/LevelPasswords.h"
#include "tools/KQFViewer/dialogs/LoginDlg.h"
#include "tools/KQFViewer/docview/ViewerDoc.h"
#include "tools/KQFViewer/docview/ViewerFrames.h"
#include "tools/KQFViewer/docview/ViewerStrings.h"
#include "tools/KQFViewer/docview/ViewerView.h"

#ifndef KQFVIEWER_VERSION
// Used when the build does not define a version.
#define KQFVIEWER_VERSION "0.0.0.0"
#endif

void CKQFViewerCommandLine::ParseParam(const wchar_t* param, BOOL isSwitch, BOOL isLast) {
    if (isSwitch) {
        std::wstring s = param;
        std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return std::towupper(c); });
        if (s == L"THEATER") {
            m_bTheater = true;
            return;
        }
        // An absolute path starts with the switch sign; anything else with a folder in it is
        // a file too.
        if (std::wstring(param).find(L'/') == std::wstring::npos) return;
        CCommandLineInfo::ParseParam((L"/" + std::wstring(param)).c_str(), 0, isLast);
        return;
    }
    CCommandLineInfo::ParseParam(param, isSwitch, isLast);
}

CKQFViewerApp::CKQFViewerApp() {
    m_pszAppName = L"KQFViewer";
    SetRegistryKey(L"Norvotek");
}

bool CKQFViewerApp::SetLevelPassword(int level, const std::wstring& password) {
    return kqfv::StorePassword(*this, level, password);
}

int CKQFViewerApp::GetUserLevel() const { return CKQFViewerView::UserLevel(); }

void CKQFViewerApp::LogIn() {
    DlgPassword dlg(*this, CKQFViewerView::UserLevel(), frame_.get());
    dlg.DoModal();
}

void CKQFViewerApp::LogOut() {
    // Set before the frame is checked, so the level drops even when no window exists.
    CKQFViewerView::UserLevel() = 0;
    if (!frame_) return;
    // Level 0: no region, no secondary cursor, no histogram or spectrum windows.
    // The image frames first: closing their windows takes frames out of the list.
    std::vector<CChildFrame*> images;
    // Collects first and acts later, as the existing frame list changes while windows close.
    for (CMDIChildWnd* child : frame_->GetChildFrames())
        if (auto* image = dynamic_cast<CChildFrame*>(child)) images.push_back(image);
    for (CChildFrame* image : images) {
        if (auto* view = dynamic_cast<CKQFViewerView*>(image->GetActiveView())) view->OnLevelZero();
        image->CloseAuxWindows();
    }
}
CKQFViewerApp::~CKQFViewerApp() = default;

std::wstring CKQFViewerApp::AboutText() {
    const std::string v = KQFVIEWER_VERSION;
    // Widens byte by byte, which is right for ASCII version texts.
    return L"KQFViewer Version " + std::wstring(v.begin(), v.end());
}

// Returning 0 ends the program, with exitCode_ telling success (0, the file was handed over) from
// failure (1, the file could not be opened). The order matters: the running viewer is asked before
// any window is built, and the templates and the frame exist before a file is opened.
BOOL CKQFViewerApp::InitInstance() {
    LoadStdProfileSettings(kqfv::kRecentFiles);
    CKQFViewerCommandLine cmd;
    ParseCommandLine(cmd);
    m_bTheaterMode = cmd.m_bTheater;
    CKQFViewerView::TheaterMode() = m_bTheaterMode;
    CKQFViewerView::ContaminantMode() = false;
    CKQFViewerView::UserLevel() = 0;
    // A viewer of this user runs already: it takes the file (or comes to the front).
    std::error_code ec;
    // The running viewer may have another working directory, so "a.kqf" started in /data is sent
    // as "/data/a.kqf". If the path cannot be resolved, file is empty and the message is RAISE.
    const std::string file =
            cmd.m_strFileName.empty()
                    ? std::string()
                    : std::filesystem::absolute(std::filesystem::path(cmd.m_strFileName), ec)
                              .string();
    if (kqfv::SendToRunningInstance({file.empty() ? std::string("RAISE") : "OPEN " + file})) {
        exitCode_ = 0;
        return 0;
    }
    server_ = std::make_unique<kqfv::InstanceServer>();
    // Without a socket the viewer still runs; it just takes no messages from later starts.
    if (!server_->Listen(kqfv::InstanceSocketPath())) server_.reset();

    imageTemplate_ = std::make_unique<CDocTemplate>(
            129, [] { return std::make_unique<CKQFViewerDoc>(); },
            [] { return std::make_unique<CChildFrame>(); },
            [] { return std::make_unique<CKQFViewerView>(); });
    imageTemplate_->m_childStyle = CMainFrame::kChildStyle;
    bitmapTemplate_ = std::make_unique<CDocTemplate>(
            104, [] { return std::make_unique<CBitmapMaskDoc>(); },
            [] { return std::make_unique<CBitmapMaskFrame>(); },
            [] { return std::make_unique<CBitmapMaskView>(); });
    bitmapTemplate_->m_childStyle = CMainFrame::kChildStyle;
    // The same id is passed to LoadFrame below, so the string has to be there first.
    ui::AppModule().AddString(128, L"KQFViewer");
    frame_ = std::make_unique<CMainFrame>(m_bTheaterMode);
    if (!frame_->LoadFrame(128, WS_OVERLAPPEDWINDOW)) return 0;
    frame_->SetWindowText(L"KQFViewer");
    m_pMainWnd = frame_.get();
    frame_->SetCommand(ID_FILE_OPEN, [this](UINT) { OnFileOpen(); });
    frame_->SetCommand(ID_APP_ABOUT, [](UINT) { AfxMessageBox(AboutText(), MB_OK); });
    // Posted rather than closed directly, so that this handler has returned before the frame goes.
    frame_->SetCommand(ID_APP_EXIT, [this](UINT) { frame_->PostMessage(WM_CLOSE); });
    frame_->SetCommand(ID_THEATER_EXIT, [this](UINT) { frame_->PostMessage(WM_CLOSE); });
    frame_->SetCommand(ID_LOG_IN, [this](UINT) { LogIn(); });
    frame_->SetCommand(ID_LOG_OUT, [this](UINT) { LogOut(); });
    // The File menu's recent files.
    for (UINT i = 0; i < kqfv::kRecentFiles; ++i)
        frame_->SetCommand(ID_FILE_MRU_FILE1 + i, [this, i](UINT) {
            if (i < GetRecentFiles().size()) {
                const std::wstring path = GetRecentFiles()[i];  // the list changes on opening
                OpenImage(path);
            }
        });
    // server_ is tested once here; the callback relies on it staying set while the frame polls.
    if (server_)
        frame_->SetPoll([this] {
            for (const std::string& line : server_->Poll()) OnInstanceLine(line);
        });
    if (m_bTheaterMode)
        frame_->EnterTheaterMode();
    else if (!frame_->RestorePlacement())
        frame_->ShowWindow(SW_SHOW);
    frame_->UpdateWindow();
    // A file named on the command line that cannot be opened ends the program.
    if (!cmd.m_strFileName.empty() && !OpenDocumentFile(cmd.m_strFileName)) {
        exitCode_ = 1;
        return 0;
    }
    return 1;
}

// Documents close while their templates and the frame still exist. m_pMainWnd does not own the
// frame and is cleared before the frame is destroyed.
int CKQFViewerApp::ExitInstance() {
    // Each document closes as it does from its window (a contaminant report is written).
    for (CDocTemplate* t : {imageTemplate_.get(), bitmapTemplate_.get()})
        if (t)
            for (CDocument* d : t->GetDocuments()) d->OnCloseDocument();
    bitmapTemplate_.reset();
    imageTemplate_.reset();
    server_.reset();
    m_pMainWnd = nullptr;
    frame_.reset();
    return CWinApp::ExitInstance();
}

// The window comes first and load fills its document afterwards, so a refusal has to remove both
// again. Needs frame_ to exist. A path enters the recent files only after a successful load.
CDocument* CKQFViewerApp::OpenIn(CDocTemplate& docTemplate, const std::wstring& path,
                                  const std::function<bool(CDocument*, std::wstring&)>& load) {
    // A new window covers the client.
    CRect client;
    frame_->GetClient()->GetClientRect(&client);
    // At least 200 x 150, so that a tiny or minimized client still gives a usable window.
    docTemplate.m_defaultRect = CRect(0, 0, std::max(200, int(client.Width())),
                                      std::max(150, int(client.Height())));
    CDocument* doc = docTemplate.OpenDocumentFile(path.c_str(), 1);
    if (!doc) return nullptr;
    std::wstring message;
    if (!load(doc, message)) {
        // doc is not touched after this; the message survives because it is a local string.
        docTemplate.RemoveDocument(doc);
        if (!message.empty()) AfxMessageBox(message, MB_OK | MB_ICONERROR);
        return nullptr;
    }
    // Read after load, which may have changed the title.
    if (CFrameWnd* f = docTemplate.GetFrameOf(doc)) f->SetWindowText(doc->GetTitle());
    AddToRecentFileList(path);
    return doc;
}

CKQFViewerDoc* CKQFViewerApp::OpenImage(const std::wstring& path) {
    // The cast holds because load refuses a document of another type, and OpenIn returns null
    // then.
    return static_cast<CKQFViewerDoc*>(
            OpenIn(*imageTemplate_, path, [&path](CDocument* d, std::wstring& message) {
                auto* image = dynamic_cast<CKQFViewerDoc*>(d);
                return image && image->LoadFile(path, message);
            }));
}

CDocument* CKQFViewerApp::OpenDocumentFile(const std::wstring& path) {
    // Everything that is no bitmap path is treated as an image, as are bitmaps while there is no
    // bitmap template.
    if (!kqfv::IsBitmapMaskPath(path) || !bitmapTemplate_) return OpenImage(path);
    return OpenIn(*bitmapTemplate_, path, [&path](CDocument* d, std::wstring& message) {
        auto* mask = dynamic_cast<CBitmapMaskDoc*>(d);
        if (mask && mask->OnOpenDocument(path)) return true;
        // With an error code exists() does not throw; a path that cannot be examined gets the "no
        // such file" text.
        std::error_code ec;
        message = kqfv::CannotBeLoaded(path, std::filesystem::exists(std::filesystem::path(path), ec)
                                                     ? L"It is no bitmap file that can be read."
                                                     : L"There is no such file.");
        return false;
    });
}

void CKQFViewerApp::OnFileOpen() {
    CDlgImageOpen dlg(frame_.get());
    if (dlg.DoModal() != IDOK) return;
    OpenDocumentFile(dlg.GetPathName());
}

// Lines of another form, or with numbers that do not parse, are ignored. "MSG 3 1 0" sends WM_USER
// + 3 with wParam 1 and lParam 0.
void CKQFViewerApp::OnInstanceLine(const std::string& line) {
    if (!frame_) return;
    if (line.rfind("OPEN ", 0) == 0) {
        OpenDocumentFile(plat::Utf8ToWide(line.substr(5)));
    } else if (line == "RAISE") {
        frame_->ShowWindow(SW_SHOW);
        frame_->SetFocus();
    } else if (line.rfind("MSG ", 0) == 0) {
        std::istringstream in(line.substr(4));
        unsigned offset = 0;
        long long w = 0, l = 0;
        // 15 is the end of the range CMainFrame maps. An offset of -1 reads as a huge unsigned
        // number and fails the test too.
        if (in >> offset >> w >> l && offset <= 15)
            frame_->SendMessage(WM_USER + offset, WPARAM(w), LPARAM(l));
    }
}
