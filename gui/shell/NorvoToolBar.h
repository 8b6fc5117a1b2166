#pragma once
// The tool bar of the main frame, a bar from dialog 3081 docked at the left: a column of touch
// buttons acting on the active lane view. Commands that need a lane view go on to the frame;
// the bar's own settings (flip, frames, rejects only) it changes itself.
#include <array>
#include <functional>
#include <memory>

#include "gui/controls/ControlNavigator.h"
#include "platform/ui/DocView.h"

class CNorvoDlg;
class CNorvoButton;

class CNorvoToolBar : public CDialogBar {
public:
    static constexpr UINT IDD = 3081;  // 30 x 440 dialog units
    enum Button : UINT {
        ID_AUTO_ADJUST = 3455,
        ID_TIME_UP = 3474,
        ID_CONTRAST = 3457,
        ID_TIME_DOWN = 3475,
        ID_PRODUCT_PHOTO = 3468,
        ID_DRAW_TITLE = 3411,
        ID_ONLY_REJECTS = 3470,
        ID_FRAMES = 4002,
        ID_FLIP = 3634,
        ID_SAVE_IMAGE = 3460,
        ID_LOAD_IMAGE = 3463,
        ID_FIRST_IMAGE = 3440,
        ID_PREVIOUS_IMAGE = 3442,
        ID_NEXT_IMAGE = 3448,
        ID_LAST_IMAGE = 3453,
        ID_USER_LEVEL = 3633,
        ID_HELP = 3481,
    };
    static constexpr int kButtons = 17;

    CNorvoToolBar();
    ~CNorvoToolBar() override;
    // The template with its seventeen buttons, added to the program's resources once.
    static void AddTemplate();
    BOOL CreateBar(CWnd* frame);
    void SetCurrentPanel(CNorvoDlg* panel) { current_ = panel; }
    CNorvoDlg* GetCurrentPanel() const { return current_; }
    CNorvoButton* GetButton(UINT id) const;

    // Rebuilds the arrow-key chain; right leads into the panel on display.
    virtual void LinkNavigation();
    ControlNavigator& GetNavigator() { return navigator_; }
    // The command-update pass over the buttons (the framework runs it when idle): rights, the
    // settings the buttons latch, and what is available.
    void UpdateButtons();
    // Whether the lane views hold a command for these ids: buttons without one stay disabled.
    void SetCommandAvailable(std::function<bool(UINT)> available) {
        available_ = std::move(available);
    }
    // Whether the active lane view has the picture of "Product Photo"'s state 1 to 4.
    void SetImageAvailable(std::function<bool(int state)> available) {
        imageAvailable_ = std::move(available);
    }

    // The active lane view's statistics frame: its time frame 0 to 6, or -1 without one. With
    // a frame the bar is in statistics mode: the image buttons go, "Time Up" and "Time Down"
    // come.
    void SetStatisticsRange(std::function<int()> range) { statisticsRange_ = std::move(range); }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnInit();
    void MapUpdates();
    void OnUpdateButton(CCmdUI* ui);
    // False when nothing changed, so the frame need not refresh the lane views.
    bool OnOwnCommand(UINT id);

    std::array<std::unique_ptr<CNorvoButton>, kButtons> buttons_;
    ControlNavigator navigator_;
    CNorvoDlg* current_ = nullptr;
    std::function<bool(UINT)> available_;
    std::function<bool(int)> imageAvailable_;
    std::function<int()> statisticsRange_;
};
