#pragma once
// The editors of the property list: the input dialog 129, the value list dialog 138 (each
// pick applied at once, Cancel puts the first value back), the slider dialog 137, and the
// Send Detector Command dialog 2028 with its history in the Custom settings.
#include <string>
#include <vector>

#include "platform/ui/Dialog.h"
#include "tools/Probix/access/Detector.h"
#include "tools/Probix/viewmodel/Property.h"

namespace Probix {

// OK: `value` takes the text entered. An empty caption keeps the previous one.
bool ShowInputDialog(const std::wstring& caption, std::wstring& value, CWnd* parent);
// Suggestions in the input dialog's list for the next RunInputDialog; ShowInputDialog has none.
void SetInputChoices(const std::vector<std::wstring>& choices);
// Dialog 129 with the choices set, as ShowInputDialog otherwise.
bool RunInputDialog(const std::wstring& caption, std::wstring& value, CWnd* parent);
void RunListChoiceDialog(Property* property, int startIndex, CWnd* parent);
void RunSliderDialog(Property* property, int value, CWnd* parent);
void RunSendCommandDialog(CVNQ::Detector* detector, CWnd* parent);

// The parts of the ";"-separated history, in order; an empty text has none.
std::vector<std::string> SplitCommandHistory(const std::string& text);
// Adds the command unless a stored one begins with it (case ignored); true when added.
bool RememberCommand(std::vector<std::string>& shown, const std::string& command);
// The track bar's range: both ends cut to 16 bits, and its page size.
struct SliderRange {
    int minimum = 0, maximum = 100, page = 10;
};
SliderRange SliderRangeOf(const Property& property);

// The top-level windows of this process, in the order the system enumerates them.
std::vector<HWND> GetProcessWindows();

}  // namespace Probix
