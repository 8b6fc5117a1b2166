#pragma once
// The output of a shell command: the independent readers (Python, ImageMagick) the tests ask.
#include <cstdio>
#include <string>

namespace harnel::testing {

inline std::string Shell(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

}  // namespace harnel::testing
