#pragma once
// The program's read-only viewer of its log and data files: one window with the file's text
// and a Close button; no file dialogs, nothing written.
#include <cstddef>
#include <string>

#include "platform/ui/Dialog.h"

class CTextViewerDlg : public CDialog {
public:
    static constexpr UINT IDD = 100, IDC_TEXT = 101;
    // A log grows all day: more than this is cut, and the cut is said.
    static constexpr size_t kMostBytes = 16u << 20;

    explicit CTextViewerDlg(std::wstring path);
    static void AddTemplate();
    BOOL OnInitDialog() override;
    // What the window shows of the file: its text without carriage returns, cut after
    // `most` bytes with a note; a file that cannot be read says so.
    static std::wstring ReadShown(const std::wstring& path, size_t most = kMostBytes);

private:
    std::wstring path_;
};
