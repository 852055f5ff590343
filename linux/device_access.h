// Who may open a serial device node, and what to tell a user whose open
// was refused.
#pragma once

#include <string>

// The facts that decide whether this login may open a device node.
struct DeviceAccess {
  std::string group;           // name of the node's group; empty when it has none
  unsigned mode = 0;           // the node's permission bits (07777)
  bool loginHasGroup = false;  // this process carries the group (effective or supplementary)
  bool userInGroup = false;    // the group database gives it to the user (member list or primary group)
  std::string kernelName;      // the device's kernel name: "ttyUSB0", "ttyS4", "pts/7"
  bool pseudoTerminal = false; // a pseudo-terminal slave (major 136 to 143)
  std::string owner;           // name of the node's owner; empty when it has none
  bool hidraw = false;         // the hidraw node of a HID device (a USB-HID meter cable)
  bool usbtmc = false;         // the usbtmc node of a USBTMC instrument
  bool socket = false;         // a socket (a HID cable's stand-in)
  std::string usbVendor;       // idVendor of the USB adapter or HID device; empty when not on USB
  std::string usbProduct;      // idProduct of the USB adapter or HID device
  std::string portGroup = "dialout";  // the group serial ports are given on this system
};

// How to get access to a device whose open was refused for want of
// permission, as sentences in English (UTF-8). A pseudo-terminal (kernel
// name pts/N, or a major number of 136 to 143) is given by the program that
// made it alone, which may change its owner or mode or run Qelvo as the same
// user: no udev rule applies to /dev/pts; so is a HID cable's stand-in
// socket. A hidraw node is root's alone until a udev rule gives it away:
// the package's rule does for the meter cables, for the user at the
// machine, once the cable is plugged in again after the rule came; so is a
// USBTMC instrument's usbtmc node, which the same rule gives away. Otherwise
// a group is named as the way in only when it may read and write the device
// and is not root; else the fix is a udev rule.
std::string PermissionHint(const DeviceAccess& access);

// Where the Debian package installs Qelvo's udev rule (packaging/60-qelvo.rules).
inline constexpr char kPackageUdevRule[] = "/usr/lib/udev/rules.d/60-qelvo.rules";

// The facts for a device path: the node (symbolic links followed), the
// user and group databases, this process's groups, and the USB device above
// the tty or the hidraw node in sysfs.
DeviceAccess GatherDeviceAccess(const std::string& path, const std::string& sysfsRoot = "/sys");
