#pragma once
// The viewer application: its document template, the main frame and the command line.
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/App.h"
#include "platform/ui/DocView.h"
#include "tools/KQFViewer/SingleInstance.h"

class CKQFViewerDoc;
class CMainFrame;

class CKQFViewerCommandLine : public CCommandLineInfo {
public:
    void ParseParam(const wchar_t* param, BOOL isSwitch, BOOL isLast) override;
    bool m_bTheater = false;
};

class CKQFViewerApp : public CWinApp {
public:
    CKQFViewerApp();
    ~CKQFViewerApp() override;
    BOOL InitInstance() override;
    int ExitInstance() override;

    // Opens the file in a new child frame; null when it was refused (the message shown).
    CKQFViewerDoc* OpenImage(const std::wstring& path);
    // Opens the file in the template of its extension (".bmp": the bitmap-mask one); null when
    // it was refused.
    CDocument* OpenDocumentFile(const std::wstring& path);
    CDocTemplate* GetBitmapMaskTemplate() const { return bitmapTemplate_.get(); }
    CMainFrame* GetMainFrame() const { return frame_.get(); }
    CDocTemplate* GetImageTemplate() const { return imageTemplate_.get(); }
    static std::wstring AboutText();

    // Stores a level password from the installation (KQFViewer --set-password 1|2).
    bool SetLevelPassword(int level, const std::wstring& password);
    int GetUserLevel() const;
    void LogIn();
    void LogOut();

    // A line from a later start or a remote control: "OPEN <path>", "RAISE" or
    // "MSG <offset> <wParam> <lParam>".
    void OnInstanceLine(const std::string& line);

    bool m_bTheaterMode = false;

private:
    void OnFileOpen();
    // Opens the path in a new document of the template that `load` fills; null (the document
    // gone again) when it refuses, its message then shown once the empty window has gone.
    CDocument* OpenIn(CDocTemplate& docTemplate, const std::wstring& path,
                      const std::function<bool(CDocument*, std::wstring&)>& load);
    std::unique_ptr<CMainFrame> frame_;
    std::unique_ptr<CDocTemplate> imageTemplate_;
    std::unique_ptr<CDocTemplate> bitmapTemplate_;
    std::unique_ptr<kqfv::InstanceServer> server_;
};
