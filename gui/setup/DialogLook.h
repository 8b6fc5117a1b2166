#pragma once
// The common look of the small modal dialogs: dark blue with a grey frame and a title bar, and
// their place in the middle of the main window at the top.
#include <string>

#include "platform/ui/Dc.h"
#include "platform/ui/Wnd.h"

void PaintModalDialogFrame(CWnd* dialog, CDC* dc, const std::wstring& title);
// Centred horizontally in the main window (the screen without one), at y = 20.
void PlaceModalDialog(CWnd* dialog);
