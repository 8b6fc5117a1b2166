#include "Brisal/src/GPIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Brisal/src/BoardPaths.h"

namespace {
// The sysfs writes are not checked: a pin that cannot be written simply does not change.
void WriteFile(const std::string& path, const char* text, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    if (write(fd, text, size) < 0) {}
    close(fd);
}
}  // namespace

void GPIO::Init(int /*bank*/, int pin, bool bOutputPin) {
    gpio = pin;
    std::snprintf(buf, sizeof buf, "%d", gpio);
    WriteFile(boardPaths().gpioRoot + "/export", buf, std::strlen(buf));
    Direction(bOutputPin);
    Set(true);
}

void GPIO::Direction(bool /*bOut*/) {
    std::snprintf(buf, sizeof buf, "/gpio%d/direction", gpio);
    WriteFile(boardPaths().gpioRoot + buf, "out", 3);
}

void GPIO::Set(bool bValue) {
    if (bValue == bLastState) return;
    bLastState = bValue;
    std::snprintf(buf, sizeof buf, "/gpio%d/value", gpio);
    WriteFile(boardPaths().gpioRoot + buf, bValue ? "1" : "0", 1);
}
