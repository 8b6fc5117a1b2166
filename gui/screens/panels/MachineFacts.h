#pragma once
// What the about box and the system information tell of the machine.
#include "gui/services/GuiConfig.h"

// The machine's model, serial number, demo mode and board versions; false without an I/O board
// object (nothing is filled in).
bool CollectMachineFacts(CGuiConfig::MachineFacts& facts);
