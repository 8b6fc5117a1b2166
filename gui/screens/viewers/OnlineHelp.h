#pragma once
// The online help of the menu panel: the help index page of the machine's model, in the
// language's help folder below the program folder, shown in the HTML viewer.
#include <functional>
#include <string>

class CWnd;

// The page for a machine type: the first candidate that exists, else the last one. The
// program folder may end with a separator.
std::wstring ChooseHelpPage(const std::wstring& programFolder, const std::wstring& languageFolder,
                            int machineType,
                            const std::function<bool(const std::wstring&)>& exists);
// True while the machine runs: the help is refused then.
bool IsOnlineHelpBlocked();
// The menu's "Help...": refused with a message while the machine runs.
void OpenOnlineHelp(CWnd* parent);
