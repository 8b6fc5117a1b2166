#pragma once
// "Select Image...": the picture files of the product photos folder, by name; OK hands the
// chosen bare file name to the product editor.
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"

class SelectProductPhotoDlg : public CDialog {
public:
    enum { IDD = 2095, IDC_FILES = 2097 };
    SelectProductPhotoDlg(const std::wstring& photoFolder, CWnd* parent);
    intptr_t DoModal() override;
    BOOL OnInitDialog() override;
    const std::wstring& ChosenFile() const { return chosen_; }
    CListBox& Files() { return files_; }

private:
    std::wstring folder_;
    std::wstring chosen_;
    CListBox files_;
};
