#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tamsel::platform {

// True when `dri` (normally /dev/dri) holds no render node ("renderD128", ...): the machine
// has no GPU the page's engine could draw with, so its GPU path would run on a software GL.
bool lacks_gpu_render_node(const std::filesystem::path& dri);

// Whether the page's engine would draw through a software renderer: no GPU render node
// under `dri`, or the GL library told to render in software (`always_software`, the value of
// LIBGL_ALWAYS_SOFTWARE, read as true; `gallium_driver`, that of GALLIUM_DRIVER, naming
// llvmpipe or softpipe). There the window is drawn without compositing: the software GL
// works for seconds after every change and goes on costing a share of a core while the page
// rests, where painting on the CPU alone is done in a few milliseconds. Asked without
// opening any GL context, so it costs the start nothing.
bool software_renderer(const std::filesystem::path& dri, const char* always_software,
                       const char* gallium_driver);

// The file this process runs from (the target of /proc/self/exe), or an empty path when it
// is gone or replaced since the start.
std::filesystem::path running_program();

// How this process starts with respect to the engine's allocator switch ("Malloc"), which
// the engine reads when the program is loaded, before main() runs.
enum class AllocatorStart {
  Restart,    // start the program once more with the switch set
  Restarted,  // this is that second start: the switch is taken out of the environment again
  AsIs,       // the user has set the switch: it is left as it is
};
AllocatorStart allocator_start(const char* switch_value, const char* restarted_marker);

// This process takes its engine memory (the bridge's reply strings) from the system
// allocator too, for the reason given below. The launcher (sys/launcher.h) sets the switch
// before it runs the program; here it is taken out of the environment again. The program
// run without the launcher starts itself once more with the switch set, under the same
// process id, and returns in that second start with the environment as it was. Returns at
// once when a restart is not needed or cannot be made.
// The switch cannot be set from inside the program's own start: a hook that runs before the
// libraries start up does not yet see the environment, and by main() the engine has read it.
// That second load of the program and its libraries would cost start-up about 200 ms.
void start_with_system_allocator(char** argv);

// The environment the page's engine processes start with. They inherit this process's
// environment when the engine starts them, so the variables are set just before and taken
// out again once the page has loaded: nothing else this program starts (a browser for a
// followed link, the local model server, a restart after an update) sees them.
class PageProcessEnvironment {
 public:
  // The variables for the page's processes:
  // - without a GPU render node, the engine paints on the CPU, several times quicker than
  //   its GPU path on a software GL (with no first-frame stall while that GL compiles its
  //   shaders);
  // - the engine's processes take their memory from the system allocator, which keeps
  //   freed memory for the next large string instead of returning it to the system at
  //   once: a reply of a megabyte otherwise lands on fresh pages each time. The engine's
  //   own allocator hardens it against hostile web content; this window shows only the
  //   program's own page and never navigates elsewhere.
  static std::vector<std::pair<std::string, std::string>> wanted(
      const std::filesystem::path& dri = "/dev/dri");

  // Sets each variable the user has not set already, remembering which it set.
  void apply(const std::vector<std::pair<std::string, std::string>>& variables = wanted());
  // Takes out the variables apply() set; the user's own are left as they were.
  void restore();

 private:
  std::vector<std::string> set_;
};

}  // namespace tamsel::platform
