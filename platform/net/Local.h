#pragma once
// Unix-domain stream sockets named by a path: the pipes between the programs of this computer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/Net.h"

namespace plat::net {

// The longest path a local socket address holds.
inline constexpr size_t kMaxLocalPath = 107;

// A connection to the socket at `path`; invalid with *error set (ENAMETOOLONG for a path
// longer than a socket address holds, ECONNREFUSED or ENOENT when nobody serves it).
Socket ConnectLocal(const std::string& path, int* error);

enum LocalListenFlags : unsigned {
    kLocalNonBlocking = 1,  // accepts never wait: for loops that wait for readiness first
    kLocalPrivateBind = 2,  // bound while the process's file mask is 077, so that the file is
                            // never open to others before `mode` is set
};
// A socket bound at `path`, its file given `mode`, listening; invalid with *error set.
Socket ListenLocal(const std::string& path, int backlog, unsigned mode, unsigned flags,
                   int* error);
// One connection of a listening socket (not inherited by child programs); invalid with errno.
Socket AcceptLocal(const Socket& listener);
// The account at the other end of a local connection; false when the system cannot tell.
bool PeerAccount(int fd, uint32_t& uid, uint32_t& gid);
// Removes the file at `path` when it is a socket (one left by a program that ended without
// removing it); anything else stays.
void RemoveSocketFile(const std::string& path);

}  // namespace plat::net
