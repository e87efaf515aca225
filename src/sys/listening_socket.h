// Who listens on a TCP port of this machine, from /proc/net/tcp and /proc/net/tcp6 and a
// process's open descriptors.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace tamsel::sys {

enum class PortListener {
  None,   // nothing listens on the port yet
  Owned,  // every listening socket on the port is one of the process's descriptors
  Other,  // some other process listens there (alone or beside the process)
};

// The listeners of `port` on any local address, compared with the sockets that `pid`
// holds open. A table that cannot be read counts as no listener.
PortListener port_listener(uint16_t port, pid_t pid);

}  // namespace tamsel::sys
