/*
 * Checks how brushes and fonts are looked up, then takes a device through its life on a real
 * window: creation, resize, drawing, loss, rebuilding and release. The tests replace settings
 * shared by the whole process (the brush reporter, the swap chain factory, an environment
 * variable) and reset them before they end. The steps of the device test must keep their order,
 * because each works on the buffer left by the one before.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/ui/UiTest.h"
#include "tools/Probix/render/D2DRenderer.h"
#include "tools/Probix/render/D3DDevice.h"
#include "tools/Probix/render/RenderQt.h"

namespace {

namespace fs = std::filesystem;
using namespace Render;

// Channels are floats from 0 to 1, scaled here to 0 to 255 for comparison. A null brush ends this
// helper but not the calling test, as a fatal assertion returns just from its own function.
void ExpectColour(const SolidColorBrush* b, int r, int g, int bl, int a) {
    ASSERT_NE(b, nullptr);
    EXPECT_NEAR(b->color.r * 255, r, 0.01);
    EXPECT_NEAR(b->color.g * 255, g, 0.01);
    EXPECT_NEAR(b->color.b * 255, bl, 0.01);
    EXPECT_NEAR(b->color.a * 255, a, 0.01);
}

TEST(RendererTest, NamedBrushesAliasesAndFonts) {
    ui::test::Start();
    EXPECT_EQ(NamedColours().size(), 140u);
    D2DRenderer renderer;
    BrushLibrary brushes(renderer);
    std::vector<std::wstring> unknown;
    // The reporter holds a reference to the local vector, so it is cleared further down before
    // that vector goes out of scope.
    BrushLibrary::UnknownBrushReporter() = [&](const std::wstring& n) { unknown.push_back(n); };
    ExpectColour(brushes.GetBrush(L"LimeGreen"), 50, 205, 50, 255);
    ExpectColour(brushes.GetBrush(L"Fuchsia"), 255, 0, 255, 255);
    ExpectColour(brushes.GetBrush(L"LightGoldenrodYellow"), 250, 250, 210, 255);
    // Names must match in letter case and spelling. A miss returns null and is reported once.
    EXPECT_EQ(brushes.GetBrush(L"limegreen"), nullptr);
    EXPECT_EQ(brushes.GetBrush(L"Grey"), nullptr);
    EXPECT_EQ(unknown, (std::vector<std::wstring>{L"limegreen", L"Grey"}));

    brushes.aliases = {{L"DiodeTraceFill", L"0x6032CD32"}, {L"NoiseTrace", L"0xFF0000CD"},
                       {L"Other", L"0x6032CD32"},          {L"AxisPen", L"LightGray"},
                       {L"Odd", L"purplish"},              {L"Long", L"0xFF0000CD0"},
                       {L"Bad", L"0xFFzz00CD"}};
    SolidColorBrush* fill = brushes.GetBrush(L"DiodeTraceFill");
    // Alpha comes first in the text: 0x6032CD32 is alpha 60, red 32, green CD, blue 32.
    ExpectColour(fill, 0x32, 0xCD, 0x32, 0x60);
    EXPECT_EQ(brushes.GetBrush(L"DiodeTraceFill"), fill);
    EXPECT_EQ(brushes.GetBrush(L"Other"), fill);
    // A brush is stored under the text its alias stands for, not under the alias. DiodeTraceFill
    // and Other have the same text and so share one brush.
    EXPECT_EQ(brushes.brushes.at(L"0x6032CD32").get(), fill);
    EXPECT_EQ(brushes.brushes.count(L"DiodeTraceFill"), 0u);
    ExpectColour(brushes.GetBrush(L"NoiseTrace"), 0, 0, 205, 255);
    EXPECT_EQ(brushes.GetBrush(L"AxisPen"), brushes.brushes.at(L"LightGray").get());
    // An alias whose text is neither a name nor a colour still gives a brush, opaque black, and
    // the reporter is not called: the count of unknown names stays at 2 below.
    ExpectColour(brushes.GetBrush(L"Odd"), 0, 0, 0, 255);
    EXPECT_EQ(brushes.brushes.count(L"purplish"), 1u);
    ExpectColour(brushes.GetBrush(L"Long"), 0, 0, 0, 255);
    // The number 0xFF fills just the lowest byte, so blue is 255 and alpha is 0.
    ExpectColour(brushes.GetBrush(L"Bad"), 0, 0, 255, 0);  // "FF" read, then it stops: 0xFF
    EXPECT_EQ(unknown.size(), 2u);
    BrushLibrary::UnknownBrushReporter() = nullptr;

    FontLibrary fonts(renderer);
    ASSERT_NE(fonts.GetFont(L"Default"), nullptr);
    EXPECT_EQ(fonts.GetFont(L"Default")->family, L"Verdana");
    // Unlike a brush, an unknown font falls back to the default one instead of null.
    EXPECT_EQ(fonts.GetFont(L"NoSuchFont"), fonts.GetFont(L"Default"));
    ASSERT_TRUE(fonts.Add(L"LargeText", 40));
    EXPECT_EQ(fonts.GetFont(L"LargeText")->size, 40);
}

// The test form of the swap chain: presents fail as a lost device until told otherwise.
struct LosingSwapChain : SwapChain {
    // Static because the factory returns the object to its caller and the test keeps no pointer to
    // it.
    static inline int presents = 0;
    static inline bool lose = true;
    int32_t ResizeBuffers(uint32_t, uint32_t) override { return 0; }
    int32_t Present(CDC*, const BackBuffer&) override {
        ++presents;
        return lose ? ErrorDeviceRemoved : 0;
    }
    // The same value must turn up in the line written to the desktop file.
    uint32_t DeviceRemovedReason() override { return 0x887A0006; }
};

TEST(RendererTest, DeviceBackBufferResizeLossAndText) {
    ui::test::Start();
    std::tm when{};
    // In std::tm months count from 0 and years from 1900, so 2 is printed as 03 and 124 as 2024.
    when.tm_mday = 5, when.tm_mon = 2, when.tm_year = 124, when.tm_hour = 14, when.tm_min = 7, when.tm_sec = 9;
    EXPECT_EQ(DeviceLostFileName(when), "PROBIX_05032024_140709.txt");
    EXPECT_EQ(DeviceLostLine(when, 0x887A0006), "05/03/2024 14:07:09 GetDeviceRemovedReason=0x887a0006\n");
    ThrowIfFailed(0);
    // A positive code is a success too, as with HRESULT; a throw here would fail the test.
    ThrowIfFailed(1);

    CWnd window;
    ASSERT_TRUE(window.CreateEx(0, L"Graph", WS_OVERLAPPEDWINDOW, CRect(0, 0, 320, 200), nullptr, 0));
    // Kept so that the factory can be put back at the end, since it is shared by the whole
    // process.
    const SwapChainFactory plain = D3DDevice::Factory();
    D3DDevice::Factory() = [](CWnd*) { return std::make_unique<LosingSwapChain>(); };
    D3DDevice device;
    ASSERT_TRUE(device.Create(&window));
    RECT client{};
    window.GetClientRect(&client);
    EXPECT_EQ(device.Buffer()->image.width(), client.right);
    EXPECT_EQ(device.Buffer()->image.format(), QImage::Format_RGB32);
    device.Resize(100, 50);
    EXPECT_EQ(device.Buffer()->image.size(), QSize(100, 50));

    D2DRenderer renderer;
    ASSERT_TRUE(renderer.AttachDevice(device));
    EXPECT_EQ(renderer.TargetWidth(), 100);
    ASSERT_TRUE(renderer.BeginDraw());
    renderer.Clear({0, 0, 0, 1});
    renderer.FillRectangle({10, 10, 20, 20}, renderer.brushes->GetBrush(L"Red"));
    const std::wstring longText(2000, L'x');
    renderer.DrawFormattedText(L"Default", {0, 0, 100, 50}, 2, 2, renderer.brushes->GetBrush(L"White"), L"%ls",
                               longText.c_str());
    // Text that is too long is cut, not refused: 1023 of the 2000 characters remain.
    EXPECT_EQ(renderer.LastText().size(), 1023u);
    // The alignment given to the draw call stays set on the library's font afterwards.
    EXPECT_EQ(renderer.fonts->GetFont(L"Default")->textAlignment, 2);
    renderer.EndDraw();
    EXPECT_EQ(device.Buffer()->image.pixel(15, 15), qRgb(255, 0, 0));

    // A lost device: the desktop file, then a device made again.
    const fs::path desktop = fs::temp_directory_path() / ("probix_desktop_" + std::to_string(::getpid()));
    fs::create_directories(desktop);
    // Points the desktop folder at a temporary one named after the process, so the report of the
    // loss can be found and counted here.
    setenv("XDG_DESKTOP_DIR", desktop.c_str(), 1);
    const uint32_t before = device.Generation();
    EXPECT_EQ(device.Present(nullptr), ErrorDeviceRemoved);
    renderer.ClearTarget();  // as a graph does before the device makes a new buffer
    EXPECT_TRUE(device.HandleDeviceLost());
    // The old target belonged to the lost buffer, so the renderer has to take a new one from the
    // rebuilt device.
    renderer.CreateTargetBitmap(device);
    EXPECT_EQ(renderer.TargetWidth(), float(device.Buffer()->image.width()));
    EXPECT_EQ(device.Generation(), before + 1);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(desktop)) files.push_back(e.path());
    // One loss writes one file. This must stop the test on failure, because files[0] is read next.
    ASSERT_EQ(files.size(), 1u);
    // The rest of the name holds the current time, so just the prefix can be compared.
    EXPECT_EQ(files[0].filename().string().substr(0, 7), "PROBIX_");
    std::ifstream in(files[0]);
    std::string line;
    std::getline(in, line);
    EXPECT_NE(line.find(" GetDeviceRemovedReason=0x887a0006"), std::string::npos) << line;
    unsetenv("XDG_DESKTOP_DIR");
    fs::remove_all(desktop);

    const std::vector<std::wstring> adapter = device.GetAdapterInfo();
    ASSERT_EQ(adapter.size(), 4u);
    EXPECT_EQ(adapter[0], L"Raster [0x0000:0x0000]") << "the description is wide text";
    EXPECT_EQ(adapter[1].rfind(L"Video Memory: ", 0), 0u);
    D3DDevice::Factory() = plain;
    // The renderer gives up its resources while the device and the window still exist.
    renderer.ReleaseResources();
    window.DestroyWindow();
}

}  // namespace
