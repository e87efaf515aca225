#include "app/run.h"
#include "core/allocator.h"
#include "models/models.h"
#include "platform/desktop.h"
#include "platform/page_processes.h"

int main(int argc, char** argv) {
  // First of all: it may start the program once more.
  tamsel::platform::start_with_system_allocator(argv);
  tamsel::core::keep_large_buffers_in_heap();
  // The HTTP library's global set-up is not safe once other threads run.
  tamsel::models::init_http_library();
  tamsel::platform::DesktopShell shell(argc, argv);
  tamsel::app::run(shell);
}
