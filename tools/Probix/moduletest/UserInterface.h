#pragma once
// The "Yarle Module Test" page: names the stage, shows the detector's level before a stage and
// the progress while it records, every module's result once the test is complete, and two
// large buttons in the bottom row. A right click offers the test's six switches. Its remote
// commands are answered on the command server's thread after the view model's own.
#include <memory>
#include <string>

#include "tools/Probix/moduletest/GridLayout.h"
#include "tools/Probix/moduletest/ModuleTests.h"
#include "tools/Probix/panels/DisplaySource.h"
#include "tools/Probix/render/D2DRenderer.h"
#include "tools/Probix/render/D3DDevice.h"

class CDC;
class CMenu;
class CWnd;

namespace Utils {
class CommandServer;
namespace EventArgs {
struct ReadCommandEventArgs;
struct WriteCommandEventArgs;
}  // namespace EventArgs
}  // namespace Utils

namespace ViewModel {
class Detectors;
}

namespace YarleModuleTest {

class UserInterface : public IDisplaySource {
public:
    static constexpr unsigned CmdFirstSwitch = 32864;  // to 32869, in ModuleTests::Toggle order
    static constexpr unsigned CmdClose = 32782;

    // The configuration file's path (read now, written when a switch changes).
    explicit UserInterface(std::wstring settingsPath);
    ~UserInterface() override;
    UserInterface(const UserInterface&) = delete;
    UserInterface& operator=(const UserInterface&) = delete;

    std::wstring GetTitle() override { return L"Yarle Module Test"; }
    void Create(CWnd* parent) override;
    void Close() override;
    void Move(const RECT& area) override;
    void Show(bool shown) override;
    void SetPaused(bool paused) override { paused_ = paused; }
    bool IsPaused() override { return paused_; }
    void SetViewModel(ViewModel::IViewModel* model) override;

    void Paint(CDC* dc);
    void OnSize(uint32_t width, uint32_t height);
    void OnClick(int32_t x, int32_t y);
    void ShowMenu(int32_t x, int32_t y);
    // The six switches as they stand, "Save Raw Data" greyed without "Auto Save Results".
    void BuildMenu(CMenu& menu);
    void OnCommand(unsigned id);
    CWnd* Window() const;

    // What the operator answers; by default the view model's input dialog.
    std::function<bool(const std::wstring& question, std::wstring& text)> Ask;
    ModuleTests tests;
    GridLayout grid;
    Render::D3DDevice device;
    Render::D2DRenderer renderer;
    uint64_t framesDrawn = 0;

private:
    class ScreenWindow;
    void OnReadCommand(Utils::CommandServer* sender, Utils::EventArgs::ReadCommandEventArgs* args);
    void OnWriteCommand(Utils::CommandServer* sender, Utils::EventArgs::WriteCommandEventArgs* args);
    void Unbind();
    void DrawScreen(const ModuleTests::View& view);
    void DrawButton(uint64_t row, uint64_t column, const wchar_t* glyph);
    void SaveResults(const ModuleTests::View& view);
    Render::SolidColorBrush* Brush(const wchar_t* name);

    std::unique_ptr<ScreenWindow> window_;
    CWnd* parent_ = nullptr;
    bool shown_ = false, paused_ = false;
    ViewModel::IViewModel* model_ = nullptr;
    ViewModel::Detectors* commands_ = nullptr;
    uint32_t boundGeneration_ = 0;
};

}  // namespace YarleModuleTest
