#pragma once
// Debian's snmpd on a free loopback port, for the tests of the SNMP client and the UPS log:
// community "tusik", plus the configuration lines the test gives (`override`, `pass`). Stopped
// and removed with its folder when it ends.
#include <string>
#include <sys/types.h>

#include "Base/testsupport/ScratchFolder.h"

namespace testsupport {

class ScratchSnmpd {
public:
    ScratchSnmpd() : folder_("snmpd") {}
    ~ScratchSnmpd();
    ScratchSnmpd(const ScratchSnmpd&) = delete;
    ScratchSnmpd& operator=(const ScratchSnmpd&) = delete;

    // Starts the agent and waits until it listens; false when it did not come up.
    bool Start(const std::string& configuration);
    // "127.0.0.1:PORT".
    const std::string& Address() const { return address_; }
    const ScratchFolder& Folder() const { return folder_; }

private:
    ScratchFolder folder_;
    pid_t pid_ = -1;
    std::string address_;
};

// A free UDP port on loopback at the time of the call.
int FreeUdpPort();

}  // namespace testsupport
