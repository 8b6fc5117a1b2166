#pragma once
// What the calibration dialogs' tests share: the program's built-in texts on the manual clock,
// and a tap on a dialog's button as the button tells its dialog.
#include <gtest/gtest.h>

#include <memory>

#include "gui/resources/StringTable.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiTest.h"

namespace calibtest {

inline void UseProgramTexts() {
    auto texts = std::make_shared<ui::ResourceModule>("program-texts");
    strings::AddStringTable(*texts);
    ui::SetLanguageModule(texts);
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        UseProgramTexts();
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        ui::SetLanguageModule(nullptr);
    }
};

inline void Tap(CWnd& dialog, CWnd& button) {
    dialog.SendMessage(WM_COMMAND, MAKELPARAM(button.GetDlgCtrlID(), BN_CLICKED),
                       LPARAM(button.GetSafeHwnd()));
}

}  // namespace calibtest
