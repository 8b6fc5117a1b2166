#include "Brisal/src/BoardPaths.h"

#include <cstdio>
#include <cstring>

BoardPaths& boardPaths() {
    static BoardPaths paths;
    return paths;
}

bool BoardPaths::FromArguments(int argc, char** argv) {
    struct Option {
        const char* name;
        std::string* value;
    } options[] = {{"--stream", &streamDevice}, {"--i2c", &i2cBusPattern},
                   {"--gadget", &gadgetPort},   {"--gpio", &gpioRoot},
                   {"--thermal", &thermalRoot}, {"--workdir", &workingFolder},
                   {"--listen", &listenAddress}};
    for (int i = 1; i < argc; ++i) {
        bool known = false;
        for (auto& o : options) {
            if (std::strcmp(argv[i], o.name) != 0) continue;
            if (i + 1 >= argc) {
                std::printf("Option %s needs a value.\n", o.name);
                return false;
            }
            *o.value = argv[++i];
            known = true;
        }
        if (!known) {
            std::printf("Unknown option: %s\n", argv[i]);
            return false;
        }
    }
    return true;
}

std::string BoardPaths::I2CDevice(int bus) const {
    // The pattern holds one %d at most; anything else is taken literally.
    std::string out;
    for (size_t i = 0; i < i2cBusPattern.size(); ++i) {
        if (i2cBusPattern.compare(i, 2, "%d") == 0) {
            out += std::to_string(bus);
            ++i;
        } else {
            out += i2cBusPattern[i];
        }
    }
    return out;
}
