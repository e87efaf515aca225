#include "sys/listening_socket.h"
#include "core/unique_fd.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace tamsel::sys {

namespace {

constexpr uint32_t kTcpListen = 10;  // TCP_LISTEN of the kernel's TCP states

// Whether a listener bound to `src` (the kernel's form: network byte order, IPv4 in the
// first word) receives connections made to `address` (IPv4, network byte order).
bool receives(int family, const uint32_t (&src)[4], bool v6only, uint32_t address) {
  if (family == AF_INET) return src[0] == address || src[0] == htonl(INADDR_ANY);
  // The IPv6 wildcard takes IPv4 connections as well unless it is IPv6 only; a socket
  // bound to an IPv4-mapped address takes them for that address.
  const bool unspecified = src[0] == 0 && src[1] == 0 && src[2] == 0 && src[3] == 0;
  if (unspecified) return !v6only;
  const bool mapped = src[0] == 0 && src[1] == 0 && src[2] == htonl(0x0000ffff);
  return mapped && (src[3] == address || src[3] == htonl(INADDR_ANY));
}

// The socket inodes of the TCP listeners of one family on `port` that receive
// connections to `address`, from the kernel's socket table (one sock_diag dump). A dump
// that fails adds nothing.
void listeners_in(int family, uint16_t port, uint32_t address, std::set<uint64_t>& inodes) {
  const UniqueFd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!socket) return;
  const int fd = socket.get();
  struct {
    nlmsghdr head;
    inet_diag_req_v2 body;
  } request{};
  request.head.nlmsg_len = sizeof request;
  request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.body.sdiag_family = static_cast<uint8_t>(family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = 1u << kTcpListen;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof request))
    return;
  std::vector<char> space(64 * 1024);
  char* const buffer = space.data();
  std::set<uint64_t> found;
  bool done = false;
  while (!done) {
    const ssize_t got = ::recv(fd, buffer, space.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::size_t at = 0;
    const auto size = static_cast<std::size_t>(got);
    while (at + sizeof(nlmsghdr) <= size) {
      nlmsghdr head;
      std::memcpy(&head, buffer + at, sizeof head);
      if (head.nlmsg_len < sizeof head || at + head.nlmsg_len > size) {
        done = true;
        found.clear();  // a message cut short: the dump cannot be trusted
        break;
      }
      if (head.nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      if (head.nlmsg_type == NLMSG_ERROR) {
        done = true;
        found.clear();
        break;
      }
      const std::size_t data = at + NLMSG_HDRLEN;
      const std::size_t end = at + head.nlmsg_len;
      if (head.nlmsg_type == SOCK_DIAG_BY_FAMILY && data + sizeof(inet_diag_msg) <= end) {
        inet_diag_msg msg;
        std::memcpy(&msg, buffer + data, sizeof msg);
        if (ntohs(msg.id.idiag_sport) == port && msg.idiag_inode != 0) {
          // Attributes follow the message; the IPv6 table always gives IPV6_V6ONLY.
          bool v6only = false;
          std::size_t a = data + NLMSG_ALIGN(sizeof msg);
          while (a + sizeof(rtattr) <= end) {
            rtattr attr;
            std::memcpy(&attr, buffer + a, sizeof attr);
            if (attr.rta_len < sizeof attr || a + attr.rta_len > end) break;
            if (attr.rta_type == INET_DIAG_SKV6ONLY && attr.rta_len > sizeof attr)
              v6only = buffer[a + RTA_LENGTH(0)] != 0;
            a += RTA_ALIGN(attr.rta_len);
          }
          if (receives(family, msg.id.idiag_src, v6only, address)) found.insert(msg.idiag_inode);
        }
      }
      at += NLMSG_ALIGN(head.nlmsg_len);
    }
  }
  inodes.insert(found.begin(), found.end());
}

}  // namespace

PortListener port_listener(uint32_t address, uint16_t port, pid_t pid) {
  std::set<uint64_t> listening;
  listeners_in(AF_INET, port, htonl(address), listening);
  listeners_in(AF_INET6, port, htonl(address), listening);
  if (listening.empty()) return PortListener::None;
  std::set<uint64_t> held;
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (std::filesystem::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(it->path(), link_ec).native();
    // "socket:[12345]"
    if (!link_ec && target.starts_with("socket:[") && target.ends_with("]"))
      held.insert(std::strtoull(target.c_str() + 8, nullptr, 10));
  }
  for (uint64_t inode : listening)
    if (!held.contains(inode)) return PortListener::Other;
  return PortListener::Owned;
}

}  // namespace tamsel::sys
