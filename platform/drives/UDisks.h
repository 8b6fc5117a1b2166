#pragma once
// udisks2 on the system bus (D-Bus): the service that lets an ordinary user unmount and power
// off a removable drive, as the desktop does, with the system's own rules deciding who may.
#include <string>

namespace plat {

// udisks2 is not reachable on the system bus (no bus, no service).
constexpr int kNoUDisks = -1;

// Unmounts the file system of the block device (a "/dev/..." path) through udisks2 and, when
// `powerOff` is set and the device hangs on a drive, powers that drive off (best effort).
// 0 on success; kNoUDisks; else an error number: EBUSY while a file on it is open, EACCES when
// udisks2 refuses the user, ENOENT for a device udisks2 does not know, EIO otherwise. The
// refusal's text goes to `why`.
int UDisksUnmount(const std::string& device, bool powerOff, std::string* why = nullptr);

}  // namespace plat
