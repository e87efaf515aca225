// Stands in for the program behind the launcher: writes to the file named by
// TAMSEL_TEST_PROBE_REPORT its process id, its process name, its file, its arguments and the allocator
// variables it was started with, one to a line ("-" for a variable that is not set).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

int main(int argc, char** argv) {
  const char* out = std::getenv("TAMSEL_TEST_PROBE_REPORT");
  if (!out) return 2;
  std::FILE* f = std::fopen(out, "w");
  if (!f) return 3;
  char comm[64] = {};
  if (std::FILE* c = std::fopen("/proc/self/comm", "r")) {
    if (!std::fgets(comm, sizeof comm, c)) comm[0] = '\0';
    std::fclose(c);
  }
  char exe[4096] = {};
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = '\0';
  std::fprintf(f, "%d\n%s%s\n%d\n", static_cast<int>(::getpid()), comm, exe, argc);
  for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  for (const char* name : {"Malloc", "TAMSEL_RESTARTED_FOR_ALLOCATOR"}) {
    const char* v = std::getenv(name);
    std::fprintf(f, "%s\n", v ? v : "-");
  }
  std::fclose(f);
  return 0;
}
