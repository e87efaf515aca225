#include "app/run.h"
#include "models/models.h"
#include "platform/desktop.h"

int main(int argc, char** argv) {
  // The HTTP library's global set-up is not safe once other threads run.
  tamsel::models::init_http_library();
  tamsel::platform::DesktopShell shell(argc, argv);
  tamsel::app::run(shell);
}
