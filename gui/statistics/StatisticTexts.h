#pragma once
// The texts of the statistics pictures and reports (captions, notices, headings), added to the
// program's string table.
#include "platform/ui/Resources.h"

namespace statistics {
// Adds every text the module does not hold yet; texts already there are kept.
void AddStatisticTexts(ui::ResourceModule& module);
}  // namespace statistics
