#pragma once
// Registers with the machine how the batch queue manager is made on its settings file
// (section "BatchQueueManager"), kept up to date when that file changes.
#include <string>

#include "tessaro/reject/BatchQueueManager.h"

class IniFile;

void RegisterBatchQueueManagerCreator();
// The settings of the file's "BatchQueueManager" section; missing keys take their defaults.
BatchQueueSettings ReadBatchQueueSettings(const IniFile& file);
