/*
 * Holds the paths, addresses and ports of the board in one shared object that the command line can
 * redirect. FromArguments writes options and board file lines into the fields through a single
 * table and checks the ports last. I2CDevice, Tool and MayChangeNetwork work from the fields as
 * they are at the call, so the arguments must be read before results are used.
 */
#include "Brisal/src/BoardPaths.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

// Built with its defaults on the first call. Each caller gets the same object, so a change is seen
// by all of them.
BoardPaths& boardPaths() {
    static BoardPaths paths;
    return paths;
}

// Settings apply in the order given, and the later one wins: an option after --board overrides the
// file, one before it is overridden. The first error is printed and ends the reading with false,
// while fields set until then keep their new values.
bool BoardPaths::FromArguments(int argc, char** argv) {
    // The ports pass through the table as text and are converted at the end. A port that was not
    // given takes the same way with its present value.
    std::string discovery = std::to_string(discoveryPort);
    std::string description = std::to_string(descriptionPort);
    struct Option {
        const char* name;
        std::string* value;
    } options[] = {{"--stream", &streamDevice}, {"--i2c", &i2cBusPattern},
                   {"--gadget", &gadgetPort},   {"--gpio", &gpioRoot},
                   {"--thermal", &thermalRoot}, {"--workdir", &workingFolder},
                   {"--listen", &listenAddress}, {"--tools", &toolsFolder},
                   {"--interfaces", &interfacesFile}, {"--carrier", &carrierFile},
                   {"--adapter", &adapter}, {"--board-marker", &boardMarker},
                   {"--discovery-port", &discovery},
                   {"--discovery-group", &discoveryGroup}, {"--description-port", &description}};
    for (int i = 1; i < argc; ++i) {
        // A --board without a file name after it falls through to the table, which lacks it, and
        // is reported as an unknown option.
        if (std::strcmp(argv[i], "--board") == 0 && i + 1 < argc) {
            std::ifstream file(argv[++i]);
            if (!file) {
                std::printf("Cannot read board file %s\n", argv[i]);
                return false;
            }
            // A line holds a path or an address: one longer than kMaxBoardLine is refused
            // before it is held whole.
            constexpr size_t kMaxBoardLine = 4096;
            std::string line;
            for (size_t number = 1;; ++number) {
                line.clear();
                // An int, so that the end of the file stays distinct from a byte 0xFF.
                int c = 0;
                while ((c = file.get()) != std::char_traits<char>::eof() && c != '\n') {
                    // Tested before the byte is added: a line of 4096 bytes passes, and its 4097th
                    // byte is refused.
                    if (line.size() == kMaxBoardLine) {
                        std::printf("Board file %s: line %zu is longer than %zu bytes\n", argv[i],
                                    number, kMaxBoardLine);
                        return false;
                    }
                    line += static_cast<char>(c);
                }
                // A last line without a newline is still handled; the next round then finds the
                // end with nothing read.
                if (c == std::char_traits<char>::eof() && line.empty()) break;
                const size_t eq = line.find('=');
                if (line.empty() || line[0] == '#') continue;
                bool known = false;
                // File keys are the option names without the two dashes, and the whole key must
                // match. The value runs from the first '=' to the end of the line, so
                // workdir=/tmp/a=b sets "/tmp/a=b".
                for (auto& o : options)
                    if (eq != std::string::npos && line.compare(0, eq, o.name + 2) == 0) {
                        *o.value = line.substr(eq + 1);
                        known = true;
                    }
                if (!known) {
                    std::printf("Unknown board setting: %s\n", line.c_str());
                    return false;
                }
            }
            continue;
        }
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
    // A port is a whole number 0 .. 65535 (0: the system picks one); anything else would wrap
    // into some other port.
    for (const auto& [name, text, port] :
         {std::tuple{"--discovery-port", &discovery, &discoveryPort},
          std::tuple{"--description-port", &description, &descriptionPort}}) {
        unsigned value = 0;
        const char* begin = text->c_str();
        const auto [end, error] = std::from_chars(begin, begin + text->size(), value);
        // Each test catches a different input: "x" or "-1" gives an error, as does a number too
        // large for unsigned; "80x" stops before the end; 70000 parses but is above the range.
        if (text->empty() || error != std::errc() || end != begin + text->size() || value > 65535) {
            std::printf("Option %s: '%.40s' is no port 0 .. 65535.\n", name, text->c_str());
            return false;
        }
        *port = int(value);
    }
    return true;
}

std::string BoardPaths::I2CDevice(int bus) const {
    // The pattern holds one %d at most; anything else is taken literally.
    std::string out;
    for (size_t i = 0; i < i2cBusPattern.size(); ++i) {
        // Replaced by hand instead of using the pattern as a printf format, so other % signs stay
        // harmless text. For bus 2, "/dev/i2c-%d" gives "/dev/i2c-2". A lone % at the end compares
        // unequal and is copied.
        if (i2cBusPattern.compare(i, 2, "%d") == 0) {
            out += std::to_string(bus);
            // Skips the 'd'; the loop itself steps over the '%'.
            ++i;
        } else {
            out += i2cBusPattern[i];
        }
    }
    return out;
}

std::string BoardPaths::Tool(const std::string& name) const {
    // Without a tools folder the bare name is returned.
    return toolsFolder.empty() ? name : toolsFolder + "/" + name;
}

bool BoardPaths::MayChangeNetwork(std::string* why) const {
    // A fresh object supplies the defaults to compare with. Only when both files and the tools
    // folder are redirected is the change allowed without looking at the marker; one left at its
    // default is enough to require the real board.
    const BoardPaths board;
    if (interfacesFile != board.interfacesFile && carrierFile != board.carrierFile &&
        !toolsFolder.empty())
        return true;
    // The device tree's compatible list: names separated by zero bytes, "fsl,imx6q" among
    // them on the board.
    std::ifstream in(boardMarker, std::ios::binary);
    // A marker that cannot be read gives an empty text and so a refusal. std::string keeps the
    // zero bytes, so the search reaches names behind the first one.
    std::string names((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (names.find("fsl,imx6") != std::string::npos) return true;
    // why may be null, and it is written only on refusal.
    if (why) *why = "this is not the detector board (" + boardMarker + " names no i.MX6)";
    return false;
}
