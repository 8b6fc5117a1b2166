/*
 * Builds the set of callbacks through which the replay asks for a file, puts a question and
 * reports an error. The callbacks keep the bare owner pointer, so that window has to outlive them.
 */
#include "tools/Probix/panels/CSVDesktopPrompts.h"

#include "platform/text/Text.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dialog.h"

namespace CSV {

Prompts DesktopPrompts(void* owner) {
    CWnd* parent = static_cast<CWnd*>(owner);
    Prompts p;
    p.OpenFile = [parent](std::wstring& fileName, int& filter) {
        CFileDialog open(1, L"csv", L"", OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST,
                         L"CSV Data Log|*.csv|DET Files (*.DET)|*.DET||", parent);
        if (open.DoModal() != IDOK) return false;
        fileName = open.GetPathName();
        // Longer paths are cut to 260 characters.
        if (fileName.size() > 260) fileName.resize(260);
        // The index counts from 1: CSV is 1, DET is 2.
        filter = open.GetFilterIndex();
        return true;
    };
    p.AskSection = [parent](const std::string& question) {
        // The raw button code goes back, so Cancel stays distinct from No.
        return MessageBox(parent, plat::Utf8ToWide(question), L"Load CSV Data",
                          MB_YESNOCANCEL | MB_ICONQUESTION);
    };
    p.ShowError = [parent](const std::string& text) {
        MessageBox(parent, plat::Utf8ToWide(text), L"Load CSV Data", MB_OK | MB_ICONERROR);
    };
    return p;
}

}  // namespace CSV
