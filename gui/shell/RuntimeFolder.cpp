/*
 * Passes on the folder that the platform layer works out.
 */
#include "gui/shell/RuntimeFolder.h"

#include "platform/sync/NamedSync.h"

std::string RuntimeFolder() { return plat::RuntimeFolder(); }
