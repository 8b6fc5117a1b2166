#pragma once
// The main frame with every panel loaded, as the panel tests build it, and an answerer of the
// touch message boxes that notes each text.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/app/ControlSources.h"
#include "gui/app/MainFrame.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/controls/NorvoProductListBox.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/NorvoLog.h"
#include "gui/shell/NorvoMsgBox.h"
#include "platform/ui/UiTest.h"

namespace paneltest {

// Null (with a failure) when the frame cannot be made; its UPS pipe lies in `dir`.
// With a log window (which must outlive the frame) the frame also has its bars.
inline std::unique_ptr<CMainFrame> MakeFrame(const std::filesystem::path& dir,
                                             CNorvoLog* log = nullptr) {
    MainFrameSettings s;
    s.upsPipePath = (dir / "NorvoUpsPipe").string();
    s.shutdownCommand = L"true";
    auto frame = std::make_unique<CMainFrame>(s);
    if (log) frame->SetLogWindow(log);
    if (!frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW)) {
        ADD_FAILURE() << "the main frame cannot be made";
        return nullptr;
    }
    frame->LoadDialogs();
    frame->ShowWindow(SW_SHOW);
    ui::PumpUntilIdle();
    return frame;
}

// Every box is answered Yes when `yes()` holds and it offers Yes, otherwise No, or OK on a
// plain message; its text goes to `asked`.
inline void AnswerBoxes(std::vector<std::wstring>& asked, std::function<bool()> yes) {
    ui::test::SetModalHandler([&asked, yes](CWnd* w) {
        ui::PumpUntilIdle();
        auto* box = dynamic_cast<CNorvoMsgBox*>(w);
        if (!box) return;
        asked.push_back(box->GetMessageText().GetWindowText());
        CWnd* yesButton = box->GetDlgItem(CNorvoMsgBox::IDC_YES);
        const bool question = yesButton && yesButton->IsWindowVisible();
        const UINT id = !question ? UINT(IDOK) : yes() ? CNorvoMsgBox::IDC_YES : CNorvoMsgBox::IDC_NO;
        CWnd* pressed = box->GetDlgItem(id);
        box->PostMessage(WM_COMMAND, id, pressed ? reinterpret_cast<LPARAM>(pressed->GetSafeHwnd()) : 0);
    });
}

// The registry and the product lists over a configuration the test wrote itself, and the
// frame with its panels, at user level 3.
class WrittenTreeFixture : public doctest::AppFixture {
protected:
    void StartOnWrittenTree(const std::filesystem::path& work) {
        MakeCore();
        shell_ = std::make_unique<doctest::TestShell>();
        app_ = std::make_unique<CNorvoAppDocs>();
        app_->SetShell(shell_.get());
        InstallControlSources();
        GetGuiConfig().SetUserLevel(3);
        frame_ = MakeFrame(work);
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        frame_.reset();
        ui::PumpUntilIdle();
        SetProductCatalog(nullptr);
        doctest::AppFixture::TearDown();
    }
    std::unique_ptr<CMainFrame> frame_;
};

}  // namespace paneltest
