#include "support/virtual_display.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

// The system libraries behind SDL (D-Bus, the GL drivers) keep some memory
// for the life of the process; the leak checker of sanitizer builds is told.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libX11.so\nleak:libXi.so\nleak:libXcursor.so\nleak:libXrandr.so\n"
         "leak:libXext.so\nleak:libXss.so\nleak:libGLX_mesa.so\nleak:_dri.so\nleak:libLLVM\n";
}

namespace {

// SDL loads the X libraries itself and unloads them when its video ends;
// held here, they stay loaded, so that the leak checker can name them.
void HoldXLibraries() {
  for (const char* library : {"libX11.so.6", "libXext.so.6", "libXi.so.6", "libXcursor.so.1", "libXrandr.so.2",
                              "libXss.so.1", "libXfixes.so.3", "libxkbcommon.so.0", "libGL.so.1", "libGLX.so.0",
                              "libGLdispatch.so.0", "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    ::dlopen(library, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}

}  // namespace

VirtualDisplay& VirtualDisplay::Get() {
  static VirtualDisplay display;
  return display;
}

VirtualDisplay::VirtualDisplay() {
  HoldXLibraries();
  // A death test's child runs on the display of its parent.
  if (const char* inherited = std::getenv("QELVO_TEST_XVFB"); inherited != nullptr && *inherited != '\0') {
    ::setenv("DISPLAY", inherited, 1);
    borrowed_ = true;
    return;
  }
  std::string xvfb;
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    if (::access((std::string(dir) + "/Xvfb").c_str(), X_OK) == 0) xvfb = std::string(dir) + "/Xvfb";
  }
  if (xvfb.empty()) {
    why_ = "Xvfb is not installed (Debian package xvfb)";
    return;
  }
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    why_ = "no pipe";
    return;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != pipeFds[1]) ::close(fd);  // the test's own pipes stay with the test
    std::string fd = std::to_string(pipeFds[1]);
    ::execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
            "-noreset",  // a server that resets after its last client refuses the next one meanwhile
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // Xvfb writes its display number once it accepts clients.
  std::string number;
  pollfd p{pipeFds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
    char buffer[16];
    ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  if (number.empty() || number.find('\n') == std::string::npos) {
    why_ = "Xvfb did not start";
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return;
  }
  pid_ = pid;
  number.pop_back();
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  ::setenv("QELVO_TEST_XVFB", (":" + number).c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  // SDL's own renderer: no GL driver of the machine between the picture
  // and its read-back.
  ::setenv("SDL_RENDER_DRIVER", "software", 1);
}

VirtualDisplay::~VirtualDisplay() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}
