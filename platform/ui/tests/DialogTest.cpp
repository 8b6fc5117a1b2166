#include <gtest/gtest.h>

#include "platform/ui/Dialog.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiTest.h"

namespace {

constexpr UINT kTallDialog = 9101, kFormDialog = 9102;

struct DialogFixture : ::testing::Test {
    std::vector<std::string> log;
    void SetUp() override {
        ui::test::Start();
        ui::SetLogSink([this](const std::string& l) { log.push_back(l); });
        ui::DialogTemplate tall;
        tall.caption = L"Tall";
        tall.cx = 170, tall.cy = 474;
        ui::AppModule().AddDialog(kTallDialog, tall);
        ui::DialogTemplate form;
        form.caption = L"Form";
        form.cx = 200, form.cy = 120;
        form.items = {{L"STATIC", 100, L"Name:", 0, 0, 7, 7, 40, 10},
                      {L"EDIT", 101, L"", WS_TABSTOP, 0, 50, 5, 140, 14},
                      {L"BUTTON", 102, L"Remember", BS_AUTOCHECKBOX, 0, 7, 25, 80, 12},
                      {L"LISTBOX", 103, L"", 0, 0, 7, 40, 90, 50},
                      {L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON, 0, 90, 100, 50, 14},
                      {L"BUTTON", IDCANCEL, L"Cancel", BS_PUSHBUTTON, 0, 145, 100, 50, 14}};
        ui::AppModule().AddDialog(kFormDialog, form);
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        ui::SetLogSink(nullptr);
    }
};

}  // namespace

TEST_F(DialogFixture, TemplatesAreLaidOutInDialogUnits) {
    CDialog d(kTallDialog);
    CRect size;
    ui::test::SetModalHandler([&](CWnd* m) {
        m->GetClientRect(&size);
        m->EndModalLoop(IDOK);
    });
    EXPECT_EQ(d.DoModal(), IDOK);
    EXPECT_EQ(size.Width(), 255);
    EXPECT_EQ(size.Height(), 770);
}

TEST_F(DialogFixture, EnterAnswersOkAndEscapeCancel) {
    for (auto [key, want] : {std::pair{VK_RETURN, IDOK}, {VK_ESCAPE, IDCANCEL}}) {
        CDialog d(kFormDialog);
        ui::test::SetModalHandler([&, key = key](CWnd* m) {
            m->GetDlgItem(101)->SetFocus();
            ui::InjectKey(key, true);
        });
        EXPECT_EQ(d.DoModal(), want);
    }
}

TEST_F(DialogFixture, ControlsNotifyTheirDialogByNumber) {
    struct Form : CDialog {
        Form() : CDialog(kFormDialog) {
            MapNotify(102, BN_CLICKED, [this](WPARAM, LPARAM) -> LRESULT { return ++clicks; });
        }
        BOOL OnInitDialog() override {
            SendDlgItemMessage(103, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"first"));
            SendDlgItemMessage(103, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"second"));
            return 1;
        }
        int clicks = 0;
    } form;
    std::wstring name;
    int count = 0;
    ui::test::SetModalHandler([&](CWnd*) {
        form.SetDlgItemText(101, L"Jane");
        name = form.GetDlgItemText(101);
        count = int(form.SendDlgItemMessage(103, LB_GETCOUNT));
        form.SendMessage(WM_COMMAND, (WPARAM(BN_CLICKED) << 16) | 102, 0);
        form.CheckDlgButton(102, 1);
        EXPECT_EQ(form.IsDlgButtonChecked(102), 1);
        ui::test::SaveGallery(ui::test::Render(&form), "dialog-template");
        form.SendMessage(WM_COMMAND, IDCANCEL, 0);  // a Cancel button press
    });
    EXPECT_EQ(form.DoModal(), IDCANCEL);
    EXPECT_EQ(name, L"Jane");
    EXPECT_EQ(count, 2);
    EXPECT_EQ(form.clicks, 1);
}

TEST_F(DialogFixture, MessageBoxesAreAnsweredByTheTest) {
    ui::test::SetModalHandler([](CWnd*) { ui::InjectKey(VK_RETURN, true); });
    EXPECT_EQ(MessageBox(nullptr, L"Save?", L"Tessaro", MB_YESNO), IDYES);
    ui::test::SetModalHandler([](CWnd* m) {
        ui::InjectKey(VK_ESCAPE, true);  // a yes/no box has no cancel: stays open
        EXPECT_TRUE(m->IsInModalLoop());
        m->SendMessage(WM_COMMAND, IDNO, 0);
    });
    EXPECT_EQ(MessageBox(nullptr, L"Save?", L"Tessaro", MB_YESNO), IDNO);
    ui::test::SetModalHandler([](CWnd*) { ui::InjectKey(VK_ESCAPE, true); });
    EXPECT_EQ(AfxMessageBox(L"Done"), IDOK);

    // A window's own box is centred over it.
    CWnd owner;
    owner.Create(L"", WS_POPUP, CRect(100, 100, 700, 500), nullptr, 0);
    CRect box;
    ui::test::SetModalHandler([&](CWnd* m) {
        m->GetWindowRect(&box);
        m->SendMessage(WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(owner.MessageBox(L"Stop the line?", L"Tessaro", MB_OKCANCEL), IDCANCEL);
    EXPECT_NEAR(box.CenterPoint().x, 400, 1);
    EXPECT_NEAR(box.CenterPoint().y, 300, 1);
}

TEST_F(DialogFixture, UnknownIdsAreLoggedAndGiveNothing) {
    CDialog d(9999);
    EXPECT_EQ(d.DoModal(), -1);
    EXPECT_EQ(ui::LoadStringRes(77777), L"");
    EXPECT_EQ(ui::LoadStringRes(77777), L"");
    EXPECT_EQ(log, (std::vector<std::string>{"Resource not found: dialog 9999",
                                             "Resource not found: string 77777"}));

    // A language pack answers before the program's own strings.
    ui::AppModule().AddString(500, L"Start");
    auto german = std::make_shared<ui::ResourceModule>("de");
    german->AddString(500, L"Anfang");
    EXPECT_EQ(ui::LoadStringRes(500), L"Start");
    ui::SetLanguageModule(german);
    EXPECT_EQ(ui::LoadStringRes(500), L"Anfang");
    // Pictures of a named type come from the language pack first as well.
    ui::AppModule().AddBytes(L"PNG", 3459, {1, 2});
    german->AddBytes(L"PNG", 3459, {3});
    std::vector<uint8_t> png;
    EXPECT_TRUE(ui::FindResourceBytes(L"PNG", 3459, png));
    EXPECT_EQ(png, (std::vector<uint8_t>{3}));
    ui::SetLanguageModule(nullptr);
    EXPECT_TRUE(ui::FindResourceBytes(L"PNG", 3459, png));
    EXPECT_EQ(png, (std::vector<uint8_t>{1, 2}));
    EXPECT_FALSE(ui::FindResourceBytes(L"PNG", 1, png));
}

// A modal dialog is centred over its owner unless it placed itself while it was initialised.
TEST_F(DialogFixture, ModalDialogThatPlacesItselfStaysWhereItPutItself) {
    CWnd owner;
    owner.Create(L"", WS_POPUP, CRect(100, 100, 700, 500), nullptr, 0);
    struct Placed : CDialog {
        bool place = false;
        Placed(CWnd* parent) : CDialog(kFormDialog, parent) {}
        BOOL OnInitDialog() override {
            CRect r;
            GetWindowRect(&r);
            if (place) MoveWindow(10, 20, r.Width(), r.Height());
            return 1;
        }
    };
    for (bool place : {false, true}) {
        Placed d(&owner);
        d.place = place;
        CRect box;
        ui::test::SetModalHandler([&](CWnd* m) {
            m->GetWindowRect(&box);
            m->SendMessage(WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(d.DoModal(), IDCANCEL);
        if (place) {
            EXPECT_EQ(box.TopLeft(), CPoint(10, 20));
        } else {
            EXPECT_NEAR(box.CenterPoint().x, 400, 1);
            EXPECT_NEAR(box.CenterPoint().y, 300, 1);
        }
    }
    owner.DestroyWindow();
}
