#include "linux/device_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "linux/hid_devices.h"
#include "linux/serial_choice.h"
#include "linux/sysfs.h"
#include "linux/usbtmc_serial.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kGroupReadWrite = 060;
constexpr unsigned kOthersReadWrite = 006;
constexpr char kRulesFile[] = "/etc/udev/rules.d/70-qelvo.rules";

struct GroupEntry {
  std::string name;
  std::vector<std::string> members;
};

struct UserEntry {
  std::string name;
  gid_t primaryGroup = 0;
};

// The reentrant look-ups want a buffer; an entry with many members needs a
// bigger one.
template <typename Lookup>
bool WithBuffer(Lookup lookup) {
  std::vector<char> buffer(4096);
  for (;;) {
    const int err = lookup(buffer);
    if (err == ERANGE && buffer.size() < (1u << 22)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    return err == 0;
  }
}

std::optional<GroupEntry> GroupById(gid_t gid) {
  std::optional<GroupEntry> out;
  WithBuffer([&](std::vector<char>& buffer) {
    struct group entry {};
    struct group* found = nullptr;
    const int err = getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    if (err == 0 && found != nullptr) {
      out = GroupEntry{found->gr_name, {}};
      for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member)
        out->members.emplace_back(*member);
    }
    return err;
  });
  return out;
}

bool GroupExists(const char* name) {
  bool exists = false;
  WithBuffer([&](std::vector<char>& buffer) {
    struct group entry {};
    struct group* found = nullptr;
    const int err = getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found);
    exists = err == 0 && found != nullptr;
    return err;
  });
  return exists;
}

std::optional<UserEntry> UserById(uid_t uid) {
  std::optional<UserEntry> out;
  WithBuffer([&](std::vector<char>& buffer) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int err = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (err == 0 && found != nullptr) out = UserEntry{found->pw_name, found->pw_gid};
    return err;
  });
  return out;
}

// The groups the kernel checks an open against: the effective group and
// the supplementary ones this login was given.
bool LoginHasGroup(gid_t gid) {
  if (getegid() == gid) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  if (got < 0) return false;
  groups.resize(static_cast<std::size_t>(got));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}


// Up from the tty's or the hidraw node's device to the first folder with a
// vendor number: the USB device the port is on.
void FindUsbIds(DeviceAccess& access, const std::string& sysfsRoot) {
  const fs::path usb = access.hidraw ? UsbDeviceOfHidraw(access.kernelName, sysfsRoot)
                                     : UsbDeviceOfTty(access.kernelName, sysfsRoot);
  if (usb.empty()) return;
  access.usbVendor = ReadAttribute(usb / "idVendor");
  access.usbProduct = ReadAttribute(usb / "idProduct");
}

std::string UdevRule(const DeviceAccess& access) {
  const std::string assign = "GROUP=\"" + access.portGroup + "\", MODE=\"0660\"";
  if (!access.usbVendor.empty())
    return "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + access.usbVendor + "\", ATTRS{idProduct}==\"" +
           access.usbProduct + "\", " + assign;
  return "KERNEL==\"" + access.kernelName + "\", " + assign;
}

bool IsPseudoTerminal(const DeviceAccess& access) {
  return access.pseudoTerminal || access.kernelName.rfind("pts/", 0) == 0;
}

// A pseudo-terminal is its maker's: udev never sees /dev/pts.
std::string PseudoTerminalHint(const DeviceAccess& access) {
  const std::string node = access.kernelName.rfind("pts/", 0) == 0 ? "/dev/" + access.kernelName : "its slave";
  const std::string whose = access.owner.empty() ? "" : ", which belongs to the user " + access.owner;
  return "The device is a pseudo-terminal" + whose +
         ": only the program that made it can give access, by changing the owner or the mode of " + node +
         " (chown, chmod), or by running qelvo as the same user. A udev rule cannot give it: udev does not "
         "handle /dev/pts.";
}

// A stand-in socket is its maker's too: connecting to it takes write
// permission on it.
std::string SocketHint(const DeviceAccess& access) {
  const std::string whose = access.owner.empty() ? "" : ", which belongs to the user " + access.owner;
  return "The path is a socket, a HID cable's stand-in" + whose +
         ": only the program that made it can give access, by changing its owner or mode (chown, chmod), or by "
         "running qelvo as the same user.";
}

// A hidraw node and a usbtmc node are root's alone unless a rule gives
// them away; the package's rule gives the meter cables' and the
// instruments' nodes to the user at the machine (uaccess). `node` names
// the node, `nodes` the ones the rule gives, `device` what is to be
// plugged in again.
std::string PackageRuleHint(const DeviceAccess& access, const std::string& node, const std::string& nodes,
                            const std::string& device) {
  const std::string ids = access.usbVendor.empty() ? "" : " (USB id " + access.usbVendor + ":" + access.usbProduct + ")";
  return "The device is " + node + ids +
         ", which is open to root alone until a udev rule gives it to you. Qelvo's package installs the rule " +
         kPackageUdevRule + ", which gives " + nodes +
         " to the user logged in at the machine; without the package, "
         "copy packaging/60-qelvo.rules from Qelvo's sources to /etc/udev/rules.d/ and run  sudo udevadm control "
         "--reload. Then unplug the " + device + " and plug it in again. A login from elsewhere (ssh) is not given the " +
         device + " by that rule.";
}

std::string HidrawHint(const DeviceAccess& access) {
  return PackageRuleHint(access, "the hidraw node of a USB-HID cable", "the nodes of the meter cables", "cable");
}

std::string UsbtmcHint(const DeviceAccess& access) {
  return PackageRuleHint(access, "the node of a USBTMC instrument", "the instruments' nodes", "instrument");
}

}  // namespace

std::string PermissionHint(const DeviceAccess& access) {
  const bool groupMayUse = (access.mode & kGroupReadWrite) == kGroupReadWrite;
  const bool othersMayUse = (access.mode & kOthersReadWrite) == kOthersReadWrite;
  if (othersMayUse || (groupMayUse && access.loginHasGroup))
    return "The file permissions let this login use the device, so something else refuses it: an access control "
           "list, a security module, or a file system mounted without device access (nodev).";

  if (IsPseudoTerminal(access)) return PseudoTerminalHint(access);
  if (access.socket) return SocketHint(access);
  if (access.hidraw) return HidrawHint(access);
  if (access.usbtmc) return UsbtmcHint(access);

  if (groupMayUse && !access.group.empty() && access.group != "root") {
    const std::string& group = access.group;
    if (access.userInGroup)
      return "The device belongs to the group " + group +
             ", and you are in that group, but this login does not have it yet: log out and in again, or run  newgrp " +
             group + "  and start qelvo from the shell it opens.";
    return "The device belongs to the group " + group + ". Add yourself to that group with  sudo usermod -aG " + group +
           " $USER  and then log out and in again.";
  }

  const bool onUsb = !access.usbVendor.empty();
  return std::string("The device is open to root alone. To give access, write a udev rule: as root, create the file ") +
         kRulesFile + " holding the line  " + UdevRule(access) +
         "  then run  sudo udevadm control --reload  and  sudo udevadm trigger  " +
         (onUsb ? "(or plug the adapter in again)." : "to apply it.");
}

DeviceAccess GatherDeviceAccess(const std::string& path, const std::string& sysfsRoot) {
  DeviceAccess access;
  std::error_code error;
  const fs::path node = fs::canonical(path, error);
  const fs::path named = error ? fs::path(path) : node;
  access.kernelName = named.filename().string();
  // The kernel names a pseudo-terminal by its folder too: pts/7.
  if (named.parent_path().filename() == "pts") access.kernelName = "pts/" + access.kernelName;
  if (!GroupExists("dialout") && GroupExists("uucp")) access.portGroup = "uucp";

  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    access.mode = static_cast<unsigned>(info.st_mode) & 07777u;
    access.pseudoTerminal = S_ISCHR(info.st_mode) && IsPseudoTerminalMajor(major(info.st_rdev));
    access.socket = S_ISSOCK(info.st_mode);
    if (S_ISCHR(info.st_mode)) {
      if (const auto hid = HidrawDeviceOf(major(info.st_rdev), minor(info.st_rdev), sysfsRoot)) {
        access.hidraw = true;
        access.kernelName = hid->kernelName;
      } else if (const auto instrument = UsbtmcDeviceOf(major(info.st_rdev), minor(info.st_rdev), sysfsRoot)) {
        access.usbtmc = true;
        access.kernelName = instrument->kernelName;
        access.usbVendor = instrument->vendorId;
        access.usbProduct = instrument->productId;
      }
    }
    if (const auto owner = UserById(info.st_uid)) access.owner = owner->name;
    access.loginHasGroup = LoginHasGroup(info.st_gid);
    if (const auto group = GroupById(info.st_gid)) {
      access.group = group->name;
      if (const auto user = UserById(getuid()))
        access.userInGroup = user->primaryGroup == info.st_gid ||
                             std::find(group->members.begin(), group->members.end(), user->name) != group->members.end();
    }
  }
  if (!access.usbtmc) FindUsbIds(access, sysfsRoot);
  return access;
}
