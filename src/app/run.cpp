#include "app/run.h"

#include <pthread.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

#include "extract/extract.h"
#include "keyring/secret_service.h"
#include "settings/api_keys.h"
#include "sys/system_info.h"

namespace tamsel::app {
namespace {

struct ConfigJob {
  Platform* platform;
  bool built = false;
};

void* build_context_on_thread(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    job->platform->build_context();
    job->built = true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[tamsel] the configuration thread failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[tamsel] the configuration thread failed\n");
  }
  return nullptr;
}

[[noreturn]] void fail_startup(const char* line) {
  std::fprintf(stderr, "[tamsel] %s\n", line);
  std::fflush(stderr);
  std::exit(kStartupFailureCode);
}

}  // namespace

void raise_open_file_limit() {
  // A desktop session's soft limit (often 1,024) is far below what a book of thousands of
  // chapters, its watches and its snapshots can need at once; the hard limit is ours to
  // take, as long-running desktop programs do.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    std::fprintf(stderr, "[tamsel] could not raise the open-file limit: %s\n", std::strerror(errno));
}

void run(Platform& platform) {
  raise_open_file_limit();
  // The application lives until the process ends; tasks and grace threads may still hold
  // it while the process exits.
  App* app = new App(platform.shell());
  // Prompt budgets of the local runtime depend on the machine's memory.
  extract::set_total_memory_source([] { return sys::system_info().total_memory_bytes(); });
  // Keys still found in the settings file move into the credential store once per start.
  app->setup_hook = [](App&) {
    settings::migrate_api_keys(settings::resolve_app_config_dir, keyring::secret_service(), std::cerr);
  };

  ConfigJob job{&platform};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigThreadStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::string line = std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc);
    fail_startup(line.c_str());
  }
  pthread_join(thread, nullptr);
  if (!job.built) fail_startup("building the application context failed during its creation");

  if (auto built = platform.build(*app); !built) {
    std::string line = "building the application failed: " + built.error().text();
    fail_startup(line.c_str());
  }
  int code = platform.run_loop(*app);
  // Writes still queued when the window went (a close whose answer never came) reach the
  // disk before the process ends.
  app->queue.flush();
  // The tasks still running are told to stop (a model request ends at its next network
  // piece, an extraction at its next step) and given a short while; the open book's
  // prunes are stopped and waited for.
  app->state.extraction_cancel.flag.store(true);
  if (std::size_t left = app->runtime.stop_and_join(kExitTaskWait))
    std::fprintf(stderr, "[tamsel] %zu task(s) still running at exit\n", left);
  app->state.session.close();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

}  // namespace tamsel::app
