#pragma once
// Harnel's modal dialogs: the number and text entry, the grabber settings, the gamma table,
// the line rate with its auto-exposure button, the soft DIP switch and the network connect prompt. Entries are
// checked against their range; a refused entry names the range and the dialog stays open.
#include <functional>
#include <string>

#include "platform/ui/Dialog.h"
#include "tools/Harnel/app/Settings.h"
#include "tools/Harnel/detectors/DetectorHub.h"

namespace harnel {

void AddDialogTemplates();
bool AskNumber(CWnd* owner, const std::wstring& caption, const std::wstring& prompt, long& value,
               long low, long high);
bool AskText(CWnd* owner, const std::wstring& caption, const std::wstring& prompt,
             std::string& text, size_t maxChars);
bool GrabberDialog(CWnd* owner, Settings& settings);
// autoRun: runs the auto-exposure at the typed rate.
void LineRateDialog(CWnd* owner, DetectorHub& hub, DetectorSlot& slot,
                    const std::function<void(CWnd* dialog, int rate)>& autoRun);
void DipSwitchDialog(CWnd* owner, DetectorSlot& slot, int slotIndex);
// The gamma table's steps and gamma with its curve; OK rebuilds the table.
bool LutDialog(CWnd* owner, Settings& settings, DisplayStage& stage);
void AboutDialog(CWnd* owner);

}  // namespace harnel
