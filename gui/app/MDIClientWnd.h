#pragma once
// The main frame's client window, where the lanes' child frames live: a dark (or, in
// development builds, textured) desktop, a centred message when there is one, and for the
// service technician the program's version and a block of system information.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Wnd.h"

struct DesktopInfo {
    std::wstring executable;
    std::wstring workingFolder;
    std::wstring language;
    std::wstring systemInfo;
    int lanes = 0, setups = 0, products = 0;
    // Each adapter's description and addresses.
    std::vector<std::pair<std::string, std::vector<std::string>>> adapters;
};

class CMDIClientWnd : public CWnd {
public:
    CMDIClientWnd();
    // Stores the text and repaints the whole window; the previous text.
    std::wstring SetMessage(const std::wstring& text);
    const std::wstring& GetMessage() const { return message_; }
    // Where the information block of level 3 comes from (asked at each repaint).
    void SetInfoSource(std::function<DesktopInfo()> source) { info_ = std::move(source); }
    // The information block's text.
    static std::wstring FormatInfo(const DesktopInfo& info);
    // The block as level 3 shows it now; empty without a source.
    std::wstring InfoText() const { return info_ ? FormatInfo(info_()) : std::wstring(); }
    // "Tessaro™ 4.0.0 (64-bit)": four version parts in development builds, three otherwise.
    static std::wstring VersionLine(bool developmentBuild);

protected:
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnPaint() override;

private:
    std::wstring message_;
    std::function<DesktopInfo()> info_;
};
