#pragma once
// The line rates of the serial port API that termios has no constant for (14400, 28800,
// 56000, 128000, 256000), set through the kernel's own rate field. Apart from the termios
// code, as the kernel's and the C library's terminal headers do not go together.
#include <cstdint>

namespace plat::serial_detail {
bool IsCustomBaud(uint32_t baud);
// Sets input and output rate of the open terminal; false with errno on failure.
bool SetCustomBaud(int fd, uint32_t baud);
// The output rate the terminal runs with; 0 when it cannot be read.
uint32_t BaudOf(int fd);
}  // namespace plat::serial_detail
