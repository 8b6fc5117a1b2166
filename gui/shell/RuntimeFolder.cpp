#include "gui/shell/RuntimeFolder.h"

#include <unistd.h>

#include <cstdlib>

std::string RuntimeFolder() {
    if (const char* own = std::getenv("TESSARO_RUNTIME_DIR"); own && *own) return own;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        return std::string(xdg) + "/tessaro";
    return "/tmp/tessaro-" + std::to_string(geteuid());
}
