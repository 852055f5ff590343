#include "support/virtual_display.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <type_traits>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

// The few Xlib functions the tests need, from the library SDL loads too.
struct VirtualDisplay::X {
  decltype(&XOpenDisplay) openDisplay = nullptr;
  decltype(&XCloseDisplay) closeDisplay = nullptr;
  decltype(&XInternAtom) internAtom = nullptr;
  decltype(&XQueryTree) queryTree = nullptr;
  decltype(&XGetWindowProperty) getWindowProperty = nullptr;
  decltype(&XFetchName) fetchName = nullptr;
  decltype(&XFree) free = nullptr;
  decltype(&XGetImage) getImage = nullptr;
  Display* display = nullptr;

  bool Load() {
    void* library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    if (library == nullptr) return false;
    auto find = [library](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
      return function != nullptr;
    };
    if (!(find(openDisplay, "XOpenDisplay") && find(closeDisplay, "XCloseDisplay") && find(internAtom, "XInternAtom") &&
          find(queryTree, "XQueryTree") && find(getWindowProperty, "XGetWindowProperty") &&
          find(fetchName, "XFetchName") && find(free, "XFree") && find(getImage, "XGetImage")))
      return false;
    display = openDisplay(nullptr);
    return display != nullptr;
  }
};

unsigned long VirtualDisplay::FindWindow(pid_t pid, const std::string& title) {
  if (x_ == nullptr) {
    x_ = new X;
    if (!x_->Load()) x_->display = nullptr;
  }
  if (x_->display == nullptr) return 0;
  X& x = *x_;
  const Atom pidAtom = x.internAtom(x.display, "_NET_WM_PID", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (x.queryTree(x.display, DefaultRootWindow(x.display), &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    if (x.getWindowProperty(x.display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left,
                            &data) != Success || data == nullptr)
      continue;
    const bool ours = format == 32 && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
    x.free(data);
    char* name = nullptr;
    if (ours && x.fetchName(x.display, children[i], &name) != 0 && name != nullptr) {
      if (title == name) found = children[i];
      x.free(name);
    }
  }
  if (children != nullptr) x.free(children);
  return found;
}

bool VirtualDisplay::ServerPixels(unsigned long window, int width, int height, std::vector<std::uint32_t>& rgb) {
  if (x_ == nullptr || x_->display == nullptr || window == 0) return false;
  XImage* image = x_->getImage(x_->display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                               AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const bool rgb888 = image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
  rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
  XDestroyImage(image);
  return rgb888;
}

void UseBuiltSdlModule() {
  const std::string program = QELVO_BINARY;
  ::setenv("QELVO_SDL_MODULE", (program.substr(0, program.rfind('/') + 1) + "qelvo-sdl.so").c_str(), 1);
}

VirtualDisplay& VirtualDisplay::Get() {
  static VirtualDisplay display;
  return display;
}

VirtualDisplay::VirtualDisplay() {
  HoldXLibraries();
  UseBuiltSdlModule();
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
  // The window draws as it chooses on a display without a graphics
  // processor; a renderer named by the user is for the tests that ask.
  ::unsetenv("SDL_RENDER_DRIVER");
}

VirtualDisplay::~VirtualDisplay() {
  if (x_ != nullptr && x_->display != nullptr) x_->closeDisplay(x_->display);
  delete x_;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}
