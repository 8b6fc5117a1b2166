#pragma once
// The program's runtime folder: $TESSARO_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tessaro, else
// /tmp/tessaro-<uid>. Not created here.
#include <string>

std::string RuntimeFolder();
