#pragma once
// A throw-away PostgreSQL server for a test program: a fresh cluster in a scratch folder,
// reached only through the Unix socket in that folder, stopped and removed at the end.
// Starting one takes a few seconds, so a test program shares one among its tests.
#include <memory>
#include <string>

#include "Base/testsupport/ScratchFolder.h"

namespace testsupport {

class ScratchPostgres {
public:
    // Starts the server. When it cannot run here, Available() is false and Why() tells why.
    ScratchPostgres();
    ~ScratchPostgres();
    ScratchPostgres(const ScratchPostgres&) = delete;
    ScratchPostgres& operator=(const ScratchPostgres&) = delete;

    bool Available() const { return running_; }
    const std::string& Why() const { return why_; }
    // The socket folder (a libpq host) and the port.
    std::string Host() const { return folder_.Path().string(); }
    int Port() const { return port_; }

    // Runs SQL through psql as the superuser in the database; answers psql's output
    // (unaligned, tuples only) and sets ok to whether psql succeeded.
    std::string Psql(const std::string& database, const std::string& sql, bool* ok = nullptr) const;
    // Stops and starts the server (same folder and port).
    bool Stop();
    bool Start();

private:
    bool Run(const std::string& command, std::string* output = nullptr) const;

    ScratchFolder folder_{"tessaro-pg"};
    std::string bin_;
    std::string asUser_;  // "runuser -u postgres -- " when running as root
    int port_ = 0;
    bool running_ = false;
    std::string why_;
};

}  // namespace testsupport
