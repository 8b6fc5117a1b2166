/*
 * Reads and writes a terminal's line rate as a plain number through the termios2 ioctls, leaving
 * its other settings as they are.
 */
#include "platform/serial/CustomBaud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace plat::serial_detail {

bool IsCustomBaud(uint32_t baud) {
    return baud == 14400 || baud == 28800 || baud == 56000 || baud == 128000 || baud == 256000;
}

bool SetCustomBaud(int fd, uint32_t baud) {
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;
    // Each rate code is a field of several bits, so the old one must go before BOTHER is ORed in.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = t.c_ospeed = baud;
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

uint32_t BaudOf(int fd) {
    struct termios2 t {};
    return ::ioctl(fd, TCGETS2, &t) == 0 ? t.c_ospeed : 0;
}

}  // namespace plat::serial_detail
