#pragma once
// A sheet around the diagnostic pages under test, run modally as the program runs it, and the
// wait that serves the GUI meanwhile.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/WaitUntil.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/UiTest.h"

namespace diagtest {

// Runs a sheet of one page modally; `script` runs once it shows. Every modal dialog opened
// meanwhile goes to `dialogs` (which must end it), message boxes are kept and answered OK.
class PageHost {
public:
    explicit PageHost(CPropertyPage& page) : page_(page) {}
    ~PageHost() { ui::test::SetModalHandler(nullptr); }
    std::function<void(CDialog&)> dialogs;
    std::vector<std::wstring> boxes;
    std::vector<int> answers;  // to the boxes in turn, then OK
    CPropertyPage* second = nullptr;  // a further page to leave to

    void Run(const std::function<void(CPropertySheet&)>& script) {
        CPropertySheet sheet(L"Peripheral Diagnostics");
        sheet.AddPage(&page_);
        if (second) sheet.AddPage(second);
        ui::test::SetModalHandler([&](CWnd* w) {
            if (w == &sheet) {
                script(sheet);
                sheet.PressButton(IDOK);
                return;
            }
            if (auto* d = dynamic_cast<CDialog*>(w); d && d->m_nIDHelp < 0xF000 && dialogs) {
                dialogs(*d);
                return;
            }
            if (CWnd* text = w->GetDlgItem(0xFFFF)) boxes.push_back(text->GetWindowText());
            int answer = IDOK;
            if (!answers.empty()) {
                answer = answers.front();
                answers.erase(answers.begin());
            }
            w->SendMessage(WM_COMMAND, WPARAM(answer), 0);
        });
        sheet.DoModal();
    }

private:
    CPropertyPage& page_;
};

inline void Click(CWnd* w, UINT id) { w->SendMessage(WM_COMMAND, id, 0); }

using testsupport::WaitUntil;

// Serves the GUI until the condition holds: the pages' threads send to their windows.
inline bool PumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20),
                      std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
    return WaitUntil(
            [&] {
                ui::PumpUntilIdle();
                return condition();
            },
            limit, step);
}
}  // namespace diagtest
