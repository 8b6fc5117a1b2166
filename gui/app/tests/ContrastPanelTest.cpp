// The contrast and brightness panel on the active document's frame: the colour palette forcing
// Linear and Invert, typed grey bounds, a slider, and Back storing the settings in the product
// file.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "gui/app/AppResources.h"
#include "gui/setup/products/ContrastDlg.h"
#include "gui/app/GuiResources.h"
#include "gui/app/MainFrame.h"
#include "gui/app/NorvoDoc.h"
#include "gui/app/NorvoFrame.h"
#include "gui/app/NorvoView.h"
#include "imagefile/CDib.h"
#include "tessaro/core/records/ImageInfo.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/app/tests/PanelTestSupport.h"
#include "gui/services/GuiConfig.h"
#include "gui/testsupport/XScreen.h"
#include "platform/file/File.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/config/ProductInfo.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"

namespace {

class ContrastPanel : public doctest::AppFixture {
protected:
    static void SetUpTestSuite() {
        ui::test::Start();
        RegisterAppResources();
        CreateGuiResources();
    }
    void SetUp() override {
        AppFixture::SetUp();
        CNorvoAppDocs& app = Start({1});
        frame_ = paneltest::MakeFrame(work_.Path());
        ASSERT_NE(frame_, nullptr);
        app.InitDocuments();
        ASSERT_FALSE(app.GetDocs().empty());
        doc_ = app.GetDocs()[0];
        ASSERT_TRUE(app.SetActiveDoc(doc_));
        view_ = app.GetActiveFrame();
        panel_ = dynamic_cast<CContrastDlg*>(frame_->GetPanel(Panel::Contrast));
        ASSERT_TRUE(view_ && panel_);
    }
    void TearDown() override {
        frame_.reset();
        ui::PumpUntilIdle();
        AppFixture::TearDown();
    }
    void Tap(UINT id, UINT code = BN_CLICKED) {
        panel_->SendMessage(WM_COMMAND, WPARAM(id) | (WPARAM(code) << 16), 0);
        ui::PumpUntilIdle();
    }
    void TypeFrom(const std::wstring& text) {
        panel_->From().SetWindowText(text);
        Tap(CContrastDlg::IDC_FROM, EN_CHANGE);
    }
    // A 40 x 30 image on the document's views, drawn in the grey window 0 to 400.
    void ShowImage() {
        ImageInfo* image = doctest::MakeImage(40, 30, 1);
        view_->IntensityHi = 400;
        core_->Pipe(0, 0)->gui.Push(image);
        doc_->Refresh(true);
        image->Release();
        doc_->UpdateAllViews(nullptr, 2);
    }
    bool OtherFunctionsShown() {
        for (int shape = 1; shape < 5; ++shape)
            if (!panel_->Function(shape).IsWindowVisible()) return false;
        return true;
    }

    testsupport::ScratchFolder work_{"contrast"};
    std::unique_ptr<CMainFrame> frame_;
    CNorvoDoc* doc_ = nullptr;
    CNorvoFrame* view_ = nullptr;
    CContrastDlg* panel_ = nullptr;
};

TEST_F(ContrastPanel, ColourForcesLinearAndInvertAndBackStoresTheSettings) {
    view_->PaletteShape = 2;
    view_->Invert = false;
    frame_->ToggleContrastPanel();
    ui::PumpUntilIdle();
    ASSERT_TRUE(panel_->IsWindowVisible());
    EXPECT_EQ(panel_->Function(2).GetCheck(), 1);
    EXPECT_EQ(panel_->Invert().GetCheck(), 0);
    EXPECT_TRUE(OtherFunctionsShown());

    Tap(CContrastDlg::IDC_COLOR);
    EXPECT_EQ(view_->PaletteType, 1);
    EXPECT_EQ(view_->PaletteShape, 0);
    EXPECT_TRUE(view_->Invert);
    EXPECT_EQ(panel_->Function(0).GetCheck(), 1);
    EXPECT_FALSE(OtherFunctionsShown());
    EXPECT_FALSE(panel_->Invert().IsWindowVisible());
    EXPECT_TRUE(panel_->Contaminant().IsWindowVisible());
    Tap(CContrastDlg::IDC_GRAY);
    EXPECT_EQ(view_->PaletteType, 0);
    EXPECT_TRUE(OtherFunctionsShown());
    EXPECT_TRUE(panel_->Invert().IsWindowVisible());
    EXPECT_EQ(panel_->Function(0).GetCheck(), 1);

    // Typed bounds: empty is 0, above 65535 keeps the bound, a whole number is taken.
    const struct {
        const wchar_t* text;
        double low;
    } bounds[] = {{L"1200", 1200}, {L"", 0}, {L"70000", 0}, {L"65535", 65535}};
    for (const auto& b : bounds) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(b.text)));
        TypeFrom(b.text);
        EXPECT_EQ(view_->IntensityLo, b.low);
    }

    panel_->Brightness().SetPos(80);
    panel_->SendMessage(WM_SLIDER_VALUE, 0, reinterpret_cast<LPARAM>(&panel_->Brightness()));
    panel_->Contaminant().SetPos(30);
    panel_->SendMessage(WM_SLIDER_VALUE, 0, reinterpret_cast<LPARAM>(&panel_->Contaminant()));
    EXPECT_EQ(view_->Brightness, 80);
    EXPECT_EQ(view_->Divider, 70);

    Tap(CContrastDlg::IDC_BACK);
    EXPECT_FALSE(panel_->IsWindowVisible());
    const ProductInfo* product = app_->GetViewConfig(0, 0, 0);
    ASSERT_NE(product, nullptr);
    const std::string text = cfgtest::ReadIniText(plat::NativePath(product->GetPath()));
    for (const char* key : {"Brightness=80", "Divider=70", "Contrast=50", "IntensityLo=65535"})
        EXPECT_NE(text.find(key), std::string::npos) << key << " in\n" << text;
}

// The views draw through the frame's settings: moving the brightness slider changes the display
// bitmap of the shown image.
TEST_F(ContrastPanel, TheBrightnessSliderChangesTheViewsPixels) {
    auto* view = dynamic_cast<CNorvoView*>(view_->GetActiveView());
    ASSERT_NE(view, nullptr);
    ShowImage();
    ASSERT_NE(view->GetDib(), nullptr);
    const auto bits = [&] {
        const CDib* dib = view->GetDib();
        const uint8_t* p = dib->GetBits();
        return std::vector<uint8_t>(p, p + size_t(dib->GetWidth()) * size_t(dib->GetHeight()));
    };
    const std::vector<uint8_t> before = bits();
    frame_->ToggleContrastPanel();
    ui::PumpUntilIdle();
    panel_->Brightness().SetPos(90);
    panel_->SendMessage(WM_SLIDER_VALUE, 0, reinterpret_cast<LPARAM>(&panel_->Brightness()));
    EXPECT_EQ(view_->Brightness, 90);
    EXPECT_NE(bits(), before);
}

// On a real X server at level 2: the curve box shows the level curve in white (drawn smooth,
// so its points are light, not all pure white), one point in nearly every column; a brighter
// setting lifts it, a higher contrast makes it steeper, so that it leaves the box sooner.
using XContrast = ContrastPanel;

TEST_F(XContrast, TheCurveFollowsBrightnessAndContrast) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    GetGuiConfig().SetUserLevel(2);
    frame_->MoveWindow(0, 0, 1024, 768);
    view_->Invert = false;
    ShowImage();
    frame_->ToggleContrastPanel();
    ui::PumpUntilIdle();
    CRect box;
    panel_->GetDlgItem(CContrastDlg::IDC_CURVE)->GetWindowRect(&box);
    box.DeflateRect(2, 2);  // inside the white frame
    struct Curve {
        int columns = 0;  // columns holding a curve point
        double top = 0;   // mean height of the highest point per column, from the box's top
        int rise = 0;     // first column's height minus the last's
    };
    const auto curve = [&](const QImage& shot) {
        Curve c;
        int first = -1, last = -1;
        double sum = 0;
        for (int x = box.left; x < box.right; ++x)
            for (int y = box.top; y < box.bottom; ++y)
                if (qRed(shot.pixel(x, y)) > 110 && qGreen(shot.pixel(x, y)) > 110) {
                    ++c.columns;
                    sum += y - box.top;
                    if (first < 0) first = y - box.top;
                    last = y - box.top;
                    break;
                }
        c.top = c.columns ? sum / c.columns : 0;
        c.rise = first - last;
        return c;
    };
    const auto shown = [&](const char* name, const std::function<bool(const Curve&)>& check) {
        QImage shot;
        EXPECT_TRUE(xscreen::WaitShown(
                panel_, [&](const QImage& s) { return check(curve(s)); }, &shot))
                << name;
        ui::test::SaveGallery(shot, name);
        return curve(shot);
    };
    // The grey window's middle lies inside the box: the curve crosses it from bottom left up.
    const Curve plain = shown("contrast-curve",
                              [&](const Curve& c) { return c.columns > box.Width() * 3 / 4; });
    ASSERT_GT(plain.columns, box.Width() * 3 / 4) << "no curve in the box";
    EXPECT_GT(plain.rise, 0) << "the curve does not rise";

    panel_->Brightness().SetPos(70);
    panel_->SendMessage(WM_SLIDER_VALUE, 0, reinterpret_cast<LPARAM>(&panel_->Brightness()));
    ASSERT_EQ(view_->Brightness, 70);
    const Curve bright = shown("contrast-curve-bright", [&](const Curve& c) {
        return c.columns > 0 && c.top < plain.top - 10;
    });
    EXPECT_LT(bright.top, plain.top - 10) << "a brighter setting does not lift the curve";

    panel_->Brightness().SetPos(50);
    panel_->SendMessage(WM_SLIDER_VALUE, 0, reinterpret_cast<LPARAM>(&panel_->Brightness()));
    panel_->Contrast().SetPos(80);
    panel_->SendMessage(WM_SLIDER_VALUE, 0, reinterpret_cast<LPARAM>(&panel_->Contrast()));
    ASSERT_EQ(view_->Contrast, 80);
    const Curve steep = shown("contrast-curve-steep", [&](const Curve& c) {
        return c.columns > 0 && c.columns < plain.columns * 3 / 4;
    });
    EXPECT_LT(steep.columns, plain.columns * 3 / 4)
            << "a higher contrast does not steepen the curve";
    EXPECT_GT(steep.rise, 0);
}

}  // namespace
