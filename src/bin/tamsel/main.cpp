#include "app/run.h"
#include "platform/desktop.h"

int main(int argc, char** argv) {
  tamsel::platform::DesktopShell shell(argc, argv);
  tamsel::app::run(shell);
}
