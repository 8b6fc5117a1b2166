#pragma once
// The core object as the application implements it for the GUI: the five parts its clients
// use, each reached on its own (the documents and views mostly the records and the lanes, the
// set-up and calibration dialogs the records, editing, checks and runs).
#include "gui/host/CoreChecks.h"
#include "gui/host/CoreEditing.h"
#include "gui/host/CoreLanes.h"
#include "gui/host/CoreRecords.h"
#include "gui/host/CoreRuns.h"

class GuiCore : public CoreRecords,
                public CoreLanes,
                public CoreEditing,
                public CoreChecks,
                public CoreRuns {};

// The one core of the GUI (none before start-up and after shut-down). Set on the GUI thread;
// setting it sets its five parts too.
GuiCore* GetGuiCore();
void SetGuiCore(GuiCore* core);
