#pragma once
// The machine's ini-file class lives in shared/, below the detectors and devices that use it; this
// name stays for the GUI's includes until they name shared/.
#include "IOBMachine/machine/shared/CIniFile.h"
