// Preloaded into the program by bench/startup_page.py: appends "main <seconds since the epoch>
// <process id> <program file>" to the file named by TAMSEL_BENCH_CLOCK as each program enters
// main(), once its libraries are loaded and started. It takes the C library's start of the
// program and hands it main() wrapped.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef int (*main_fn)(int, char**, char**);
typedef int (*start_fn)(main_fn, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);

static main_fn program_main;

static int timed_main(int argc, char** argv, char** envp) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const char* out = getenv("TAMSEL_BENCH_CLOCK");
  if (out) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    int fd = open(out, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dprintf(fd, "main %lld.%09ld %d %s\n", (long long)now.tv_sec, now.tv_nsec, (int)getpid(), exe);
      close(fd);
    }
  }
  return program_main(argc, argv, envp);
}

int __libc_start_main(main_fn main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void* stack_end) {
  program_main = main;
  start_fn start = (start_fn)dlsym(RTLD_NEXT, "__libc_start_main");
  return start(timed_main, argc, argv, init, fini, rtld_fini, stack_end);
}
