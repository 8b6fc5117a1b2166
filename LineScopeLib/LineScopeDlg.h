#pragma once
// The line scope dialog lives in scope/; this name stays for the GUI's include until it names
// scope/.
#include "LineScopeLib/scope/LineScopeDlg.h"
