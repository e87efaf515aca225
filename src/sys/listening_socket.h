// Who listens on a TCP port of this machine, from the kernel's socket tables (sock_diag)
// and a process's open descriptors.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace tamsel::sys {

enum class PortListener {
  None,   // nothing that could receive the connections listens on the port yet
  Owned,  // every such listening socket on the port is one of the process's descriptors
  Other,  // some other process listens there (alone or beside the process)
};

// The listeners of `port` that receive TCP connections made to the IPv4 address
// `address` (host byte order): those bound to that address or to 0.0.0.0, and IPv6
// sockets bound to ::ffff:<that address>, to ::ffff:0.0.0.0 or to :: without
// IPV6_V6ONLY. Listeners on other addresses (127.0.0.2, ::1, :: with IPV6_V6ONLY) never
// see those connections and are left out. The rest are compared with the sockets that
// `pid` holds open. A table that cannot be read counts as no listener.
PortListener port_listener(uint32_t address, uint16_t port, pid_t pid);

}  // namespace tamsel::sys
