#pragma once
// The program's built-in English texts by number: the shell's texts, the balloon buttons (60998
// to 61000) and the text of every numbered event (61000 plus the code). The build writes them
// into the resource script's string table.
#include <vector>

namespace strings {
struct BuiltInText {
    unsigned id;
    const wchar_t* text;
};
std::vector<BuiltInText> BuiltInTexts();
}  // namespace strings
