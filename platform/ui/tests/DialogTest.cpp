#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <fstream>

#include "platform/ui/Dialog.h"
#include "platform/ui/DocView.h"
#include "platform/ui/ResourceFile.h"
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

// The close box is Cancel, run while the dialog still stands: a dialog that ends a thread
// posting to it there must find its window and controls; one that destroys and deletes itself
// there is not touched again.
TEST_F(DialogFixture, TheCloseBoxCancelsWhileTheDialogStands) {
    struct Form : CDialog {
        Form() : CDialog(kFormDialog) {}
        bool hadWindow = false, hadControl = false;
        void OnCancel() override {
            hadWindow = GetSafeHwnd() != nullptr;
            hadControl = GetDlgItem(101) != nullptr;
            CDialog::OnCancel();
        }
    } form;
    ASSERT_TRUE(form.Create(kFormDialog, nullptr));
    form.SendMessage(WM_CLOSE);
    EXPECT_TRUE(form.hadWindow);
    EXPECT_TRUE(form.hadControl);
    EXPECT_EQ(form.GetSafeHwnd(), nullptr);  // closed after its Cancel

    struct SelfDeleting : CDialog {
        explicit SelfDeleting(bool* gone) : CDialog(kFormDialog), gone_(gone) {}
        ~SelfDeleting() override { *gone_ = true; }
        void OnCancel() override { DestroyWindow(); }
        void PostNcDestroy() override { delete this; }
        bool* gone_;
    };
    bool gone = false;
    auto* self = new SelfDeleting(&gone);
    ASSERT_TRUE(self->Create(kFormDialog, nullptr));
    self->SendMessage(WM_CLOSE);
    EXPECT_TRUE(gone);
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

    // A long file name and a text of five lines show whole.
    std::vector<std::string> clipped;
    ui::test::SetModalHandler([&](CWnd* m) {
        clipped = ui::test::ClippedTexts(m);
        m->SendMessage(WM_COMMAND, IDOK, 0);
    });
    const std::wstring path = L"/work/build/test/tools/ZJWTest/tests/zjwtest_x_run/pdf/"
                              L"RAD Shutter Test Report-1234.pdf";
    MessageBox(nullptr, L"The report was printed to " + path + L".", L"ZJWTest", MB_OK);
    EXPECT_TRUE(clipped.empty()) << clipped.front();
    MessageBox(nullptr, L"One\nTwo\nThree\nFour\nFive", L"Tessaro", MB_OK);
    EXPECT_TRUE(clipped.empty()) << clipped.front();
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

// Centred over a narrow window at the screen's right edge, a dialog is kept on the screen; one
// wider than the screen is centred on it; one centred over a window that reaches past the screen
// (the main frame at -2) is kept on the screen too.
TEST_F(DialogFixture, ACentredDialogIsKeptOnTheScreen) {
    struct Case {
        CRect owner;
        int width;  // of the dialog, in pixels
        int left;   // where it stands
    };
    const Case cases[] = {{CRect(768, 0, 1024, 768), 300, 1024 - 300},
                          {CRect(768, 0, 1024, 768), 1026, -1},
                          {CRect(-2, -2, 1024, 770), 1024, 0},
                          {CRect(100, 100, 700, 500), 300, 250}};
    for (const Case& c : cases) {
        CWnd owner;
        owner.Create(L"", WS_POPUP, c.owner, nullptr, 0);
        CDialog d(kFormDialog, &owner);
        CRect box;
        ui::test::SetModalHandler([&](CWnd* m) {
            m->MoveWindow(0, 0, c.width, 200);
            m->CenterWindow();
            m->GetWindowRect(&box);
            m->SendMessage(WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(d.DoModal(), IDCANCEL);
        EXPECT_EQ(box.left, c.left) << c.owner.left << " " << c.width;
        EXPECT_GE(box.top, 0);
        EXPECT_LE(box.bottom, 768);
        owner.DestroyWindow();
    }
}

namespace {

// A resource script compiled by the resource compiler, as the program's module is made.
struct CompiledResources : DialogFixture {
    std::filesystem::path dir;
    void SetUp() override {
        DialogFixture::SetUp();
        // One folder per process: the cases run side by side (and other users' runs too).
        dir = std::filesystem::path(testing::TempDir()) / ("compiled-res-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        DialogFixture::TearDown();
    }
    std::vector<uint8_t> Compile(const std::string& script) {
        const auto rc = dir / "t.rc", res = dir / "t.res";
        std::ofstream(rc) << script;
        const std::string command = "x86_64-w64-mingw32-windres --preprocessor=cpp "
                                    "--preprocessor-arg=-P -c 65001 -O res -I '" +
                                    dir.string() + "' -i '" + rc.string() + "' -o '" +
                                    res.string() + "' 2>&1";
        EXPECT_EQ(system(command.c_str()), 0) << command;
        std::ifstream in(res, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

constexpr const char* kScript = R"(STRINGTABLE
BEGIN
  7, "seven"
END
9301 DIALOGEX 0, 0, 260, 150
STYLE 0x40000000 | 0x40
CAPTION "Compiled"
FONT 8, "MS Shell Dlg", 400, 0, 1
BEGIN
  CONTROL "Start", 1001, "Button", 0x5000000B, 7, 33, 156, 20
  EDITTEXT 1002, 7, 60, 80, 14
  CONTROL "", 1004, "msctls_trackbar32", 0x50000000, 7, 110, 100, 15
END
9302 DIALOG 0, 0, 100, 50
STYLE 0x40000000
BEGIN
  LTEXT "plain", 1005, 5, 5, 40, 10
END
9303 BITMAP "pic.bmp"
9304 PNG "pic.png"
9305 RCDATA { 1, 2, 3 }
named PNG "pic.png"
)";

}  // namespace

TEST_F(CompiledResources, GiveStringsPicturesDataAndTemplates) {
    QImage pic(3, 2, QImage::Format_RGB32);
    pic.fill(QColor(10, 200, 30));
    pic.setPixelColor(2, 1, QColor(250, 0, 5));
    ASSERT_TRUE(pic.save(QString::fromStdString((dir / "pic.bmp").string()), "BMP"));
    ASSERT_TRUE(pic.save(QString::fromStdString((dir / "pic.png").string()), "PNG"));
    const std::vector<uint8_t> res = Compile(kScript);
    ui::ResourceModule module("compiled");
    ui::ResourceFileInfo info;
    ASSERT_TRUE(ui::ReadResourceData(res, module, info));
    EXPECT_FALSE(info.hasVersion);
    ASSERT_TRUE(module.FindString(7));
    EXPECT_EQ(*module.FindString(7), L"seven");

    // The bitmap comes back as a whole picture file, the PNG byte for byte.
    const std::vector<uint8_t>* bmp = module.FindBytes(ui::RT_BITMAP_RES, 9303);
    ASSERT_TRUE(bmp);
    QImage back;
    ASSERT_TRUE(back.loadFromData(bmp->data(), int(bmp->size()), "BMP"));
    EXPECT_EQ(back.size(), QSize(3, 2));
    EXPECT_EQ(back.pixelColor(2, 1), QColor(250, 0, 5));
    EXPECT_EQ(back.pixelColor(0, 0), QColor(10, 200, 30));
    const std::vector<uint8_t>* png = module.FindBytes(L"PNG", 9304);
    ASSERT_TRUE(png);
    std::ifstream pngFile(dir / "pic.png", std::ios::binary);
    EXPECT_EQ(*png, std::vector<uint8_t>(std::istreambuf_iterator<char>(pngFile),
                                         std::istreambuf_iterator<char>()));
    ASSERT_TRUE(module.FindBytes(ui::RT_RAW_RES, 9305));
    EXPECT_EQ(*module.FindBytes(ui::RT_RAW_RES, 9305), (std::vector<uint8_t>{1, 0, 2, 0, 3, 0}));

    const ui::DialogTemplate* plain = module.FindDialog(9302);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->items.size(), 1u);
    EXPECT_EQ(plain->items[0].className, L"STATIC");
    EXPECT_EQ(plain->items[0].text, L"plain");
    EXPECT_EQ(plain->items[0].id, 1005u);
    EXPECT_EQ(plain->items[0].cx, 40);

    const ui::DialogTemplate* t = module.FindDialog(9301);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->caption, L"Compiled");
    EXPECT_EQ(t->fontFace, L"MS Shell Dlg");
    EXPECT_EQ(t->fontPoints, 8);
    EXPECT_EQ(t->cx, 260);
    ASSERT_EQ(t->items.size(), 3u);
    EXPECT_EQ(t->items[1].className, L"EDIT");
    EXPECT_EQ(t->items[2].className, L"MSCTLS_TRACKBAR32");
    EXPECT_EQ(t->items[0].style & 0xF, DWORD(BS_OWNERDRAW));

    // The compiled template makes the dialog: the 156 x 20-unit button at (7, 33) in pixels.
    ui::AppModule().AddDialog(9301, *t);
    CDialog d(9301);
    CRect button;
    ui::test::SetModalHandler([&](CWnd* m) {
        m->GetDlgItem(1001)->GetWindowRect(&button);
        m->ScreenToClient(&button);
        m->EndModalLoop(IDOK);
    });
    EXPECT_EQ(d.DoModal(), IDOK);
    EXPECT_EQ(button, CRect(11, 54, 245, 86));
}

TEST_F(CompiledResources, DamagedFilesLeaveTheModuleUntouched) {
    std::vector<uint8_t> res = Compile("9301 DIALOGEX 0, 0, 60, 50\nBEGIN\n  EDITTEXT 1, 1, 1, "
                                       "20, 10\nEND\n7 RCDATA { 1 }\n");
    ui::ResourceModule module("damaged");
    ui::ResourceFileInfo info;
    {
        ui::ResourceModule whole("whole");
        ASSERT_TRUE(ui::ReadResourceData(res, whole, info));
        ASSERT_TRUE(whole.FindDialog(9301));
    }
    // A dialog whose item count reaches past its data, and a record cut short.
    std::vector<uint8_t> tooMany = res;
    const size_t body = 32 + 32;  // the dialog's record follows the empty one
    tooMany[body + 16] = 9;
    EXPECT_FALSE(ui::ReadResourceData(tooMany, module, info));
    std::vector<uint8_t> cut(res.begin(), res.end() - 8);
    EXPECT_FALSE(ui::ReadResourceData(cut, module, info));
    EXPECT_FALSE(module.FindBytes(ui::RT_RAW_RES, 7));
    EXPECT_FALSE(module.FindDialog(9301));
}

namespace {

// A one-picture ICO or CUR file of a 32-bit picture; transparent where alpha is 0.
std::vector<uint8_t> IconFileOf(const QImage& image, int type, int hotX, int hotY) {
    const int w = image.width(), h = image.height(), maskRow = (w + 31) / 32 * 4;
    const int bytes = 40 + w * h * 4 + maskRow * h;
    std::vector<uint8_t> f(size_t(22 + bytes), 0);
    auto put = [&f](int at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) f[size_t(at + i)] = uint8_t(v >> (8 * i));
    };
    put(2, uint32_t(type), 2), put(4, 1, 2);
    f[6] = uint8_t(w), f[7] = uint8_t(h);
    put(10, type == 1 ? 1 : uint32_t(hotX), 2), put(12, type == 1 ? 32 : uint32_t(hotY), 2);
    put(14, uint32_t(bytes), 4), put(18, 22, 4);
    put(22, 40, 4), put(26, uint32_t(w), 4), put(30, uint32_t(2 * h), 4), put(34, 1, 2);
    put(36, 32, 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = image.pixel(x, y);
            put(62 + ((h - 1 - y) * w + x) * 4, c, 4);
            if (qAlpha(c) == 0) f[size_t(62 + w * h * 4 + (h - 1 - y) * maskRow + x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
    return f;
}

}  // namespace

TEST_F(CompiledResources, GiveToolbarsIconsAndCursors) {
    QImage strip(32, 15, QImage::Format_RGB32);
    strip.fill(QColor(192, 192, 192));
    for (int y = 2; y < 13; ++y) strip.setPixelColor(4, y, QColor(255, 0, 0)), strip.setPixelColor(20, y, QColor(0, 0, 255));
    ASSERT_TRUE(strip.save(QString::fromStdString((dir / "strip.bmp").string()), "BMP"));
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    for (int i = 3; i < 13; ++i) picture.setPixel(i, 8, 0xFF00A000), picture.setPixel(8, i, 0xFF00A000);
    for (auto [name, type] : {std::pair{"pic.ico", 1}, {"pic.cur", 2}}) {
        const std::vector<uint8_t> file = IconFileOf(picture, type, 8, 7);
        std::ofstream((dir / name).string(), std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    const std::vector<uint8_t> res = Compile(
            "9400 TOOLBAR 16, 15\nBEGIN\n  BUTTON 501\n  SEPARATOR\n  BUTTON 502\nEND\n"
            "9400 BITMAP \"strip.bmp\"\n9401 ICON \"pic.ico\"\n9402 CURSOR \"pic.cur\"\n"
            "STRINGTABLE\nBEGIN\n  501, \"Go left\\nLeft\"\n  502, \"Go right\\nRight\"\nEND\n");
    ui::ResourceModule module("bars");
    ui::ResourceFileInfo info;
    ASSERT_TRUE(ui::ReadResourceData(res, module, info));
    ui::AppModule().AddBytes(ui::RT_TOOLBAR_RES, 9400, *module.FindBytes(ui::RT_TOOLBAR_RES, 9400));
    ui::AppModule().AddBytes(ui::RT_BITMAP_RES, 9400, *module.FindBytes(ui::RT_BITMAP_RES, 9400));
    ui::AppModule().AddBytes(ui::RT_ICON_RES, 9401, *module.FindBytes(ui::RT_ICON_RES, 9401));
    ui::AppModule().AddBytes(ui::RT_CURSOR_RES, 9402, *module.FindBytes(ui::RT_CURSOR_RES, 9402));
    ui::AppModule().AddString(501, *module.FindString(501));
    ui::AppModule().AddString(502, *module.FindString(502));

    ui::ToolBarTemplate bar;
    ASSERT_TRUE(ui::FindToolBarTemplate(9400, bar));
    EXPECT_EQ(bar.buttonWidth, 16);
    EXPECT_EQ(bar.buttonHeight, 15);
    EXPECT_EQ(bar.ids, (std::vector<UINT>{501, 0, 502}));
    EXPECT_EQ(CToolBar::TipOf(501), L"Left");
    EXPECT_EQ(CToolBar::PromptOf(502), L"Go right");

    // Icon and cursor come back pixel for pixel, the cursor with its hot spot.
    ui::IconPicture icon, cursor;
    POINT hot{};
    ASSERT_TRUE(ui::LoadIconPicture(9401, 16, icon));
    ASSERT_TRUE(ui::LoadCursorPicture(9402, cursor, hot));
    EXPECT_EQ(hot.x, 8);
    EXPECT_EQ(hot.y, 7);
    for (const ui::IconPicture* p : {&icon, &cursor}) {
        ASSERT_EQ(p->width, 16);
        ASSERT_EQ(p->height, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const QRgb want = picture.pixel(x, y);
                const uint32_t got = p->argb[size_t(y * 16 + x)];
                if (qAlpha(want) == 0)
                    EXPECT_EQ(got >> 24, 0u) << x << "," << y;
                else
                    EXPECT_EQ(got, want) << x << "," << y;
            }
    }
    // The mask's black lets the colour show, its white leaves the icon transparent.
    CBitmap mask, colour;
    ASSERT_TRUE(mask.CreateBitmap(4, 2) && colour.CreateBitmap(4, 2));
    {
        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        dc.SelectObject(&colour);
        dc.FillSolidRect(0, 0, 4, 2, RGB(10, 20, 30));
        dc.SelectObject(&mask);
        dc.FillSolidRect(0, 0, 4, 2, RGB(0, 0, 0));
        dc.SetPixel(3, 1, RGB(255, 255, 255));
    }
    ui::IconPicture made;
    ASSERT_TRUE(ui::IconFromBitmaps(mask, colour, made));
    EXPECT_EQ(made.argb[0], 0xFF0A141Eu);
    EXPECT_EQ(made.argb[7] >> 24, 0u);
    CBitmap other;
    other.CreateBitmap(3, 2);
    EXPECT_FALSE(ui::IconFromBitmaps(other, colour, made));

    // The bar: a picture button per command, the face colour showing the bar; a disabled
    // button's picture loses its colour.
    CFrameWnd frame;
    ASSERT_TRUE(frame.LoadFrame(3015, WS_POPUP | WS_VISIBLE));
    CToolBar tools;
    ASSERT_TRUE(tools.Create(&frame, CBRS_ALIGN_TOP));
    ASSERT_TRUE(tools.LoadToolBar(9400));
    EXPECT_FALSE(tools.LoadToolBar(9499));
    frame.RecalcLayout();
    ASSERT_EQ(tools.GetChildren().size(), 2u);
    const QImage shot = ui::test::Render(&tools);
    auto count = [](const QImage& img, const CRect& r, QRgb c) {
        int n = 0;
        for (int y = std::max(0, int(r.top)); y < std::min(img.height(), int(r.bottom)); ++y)
            for (int x = std::max(0, int(r.left)); x < std::min(img.width(), int(r.right)); ++x)
                n += (img.pixel(x, y) & 0xFFFFFF) == (c & 0xFFFFFF);
        return n;
    };
    CRect left, right;
    tools.GetDlgItem(501)->GetWindowRect(&left);
    tools.GetDlgItem(502)->GetWindowRect(&right);
    tools.ScreenToClient(&left);
    tools.ScreenToClient(&right);
    EXPECT_EQ(left.Width(), 23);
    EXPECT_EQ(left.Height(), 22);
    EXPECT_EQ(right.left - left.right, 8);  // the separator
    EXPECT_EQ(count(shot, left, qRgb(255, 0, 0)), 11);
    EXPECT_EQ(count(shot, right, qRgb(0, 0, 255)), 11);
    EXPECT_EQ(count(shot, left, qRgb(0, 0, 255)) + count(shot, right, qRgb(255, 0, 0)), 0);
    EXPECT_EQ(count(shot, CRect(left.left, left.top, right.right, left.bottom), qRgb(192, 192, 192)), 0);
    tools.GetDlgItem(501)->EnableWindow(0);
    EXPECT_EQ(count(ui::test::Render(&tools), left, qRgb(255, 0, 0)), 0);
}
