#include "sys/listening_socket.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace tamsel::sys {

namespace {

constexpr std::string_view kListenState = "0A";

// The socket inodes of the listeners on `port` in one table ("sl local rem st ... inode").
void listeners_in(const char* table, uint16_t port, std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    if (state != kListenState) continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    if (inode != "0") inodes.insert(inode);
  }
}

}  // namespace

PortListener port_listener(uint16_t port, pid_t pid) {
  std::set<std::string> listening;
  listeners_in("/proc/net/tcp", port, listening);
  listeners_in("/proc/net/tcp6", port, listening);
  if (listening.empty()) return PortListener::None;
  std::set<std::string> held;
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (std::filesystem::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(it->path(), link_ec).native();
    // "socket:[12345]"
    if (!link_ec && target.starts_with("socket:[") && target.ends_with("]"))
      held.insert(target.substr(8, target.size() - 9));
  }
  for (const std::string& inode : listening)
    if (!held.contains(inode)) return PortListener::Other;
  return PortListener::Owned;
}

}  // namespace tamsel::sys
