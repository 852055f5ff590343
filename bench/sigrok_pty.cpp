// sigrok-cli on a pseudo-terminal: the sysfs entry libserialport looks
// for, and the mount namespace the child stands it in.
#include "sigrok_pty.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench_support.h"

// The sysfs entry libserialport looks for: /sys/class/tty/pts/N/device for
// /dev/pts/N, a link to a platform serial device (it reads only the link).
std::string MakeTtyClass(const std::string& directory, const std::string& ptyPath) {
  const std::string prefix = "/dev/";
  if (ptyPath.compare(0, prefix.size(), prefix) != 0) Fail("not a device path: " + ptyPath);
  const std::string classDir = directory + "/tty-class";
  std::string entry = classDir;
  ::mkdir(classDir.c_str(), 0755);
  std::string rest = ptyPath.substr(prefix.size());  // "pts/N"
  for (std::size_t slash; (slash = rest.find('/')) != std::string::npos; rest.erase(0, slash + 1)) {
    entry += "/" + rest.substr(0, slash);
    ::mkdir(entry.c_str(), 0755);
  }
  entry += "/" + rest;
  if (::mkdir(entry.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot make " + entry);
  const std::string link = entry + "/device";
  ::unlink(link.c_str());
  if (::symlink("/sys/devices/platform/serial8250", link.c_str()) != 0) Fail("cannot make " + link);
  return classDir;
}

// In the child: a private mount namespace with the class directory over
// /sys/class/tty. Says why on stderr and ends the child when it cannot.
void EnterNamespace(const std::string& classDir) {
  auto refuse = [](const char* what) {
    std::fprintf(stderr, "qelvo-bench: %s failed (%s)\n", what, std::strerror(errno));
    ::_exit(125);
  };
  if (::unshare(CLONE_NEWNS) != 0) refuse("unshare of the mount namespace");
  // Nothing mounted here reaches the machine's own namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) refuse("making the mounts private");
  if (::mount(classDir.c_str(), "/sys/class/tty", nullptr, MS_BIND, nullptr) != 0)
    refuse("the bind mount over /sys/class/tty");
}

