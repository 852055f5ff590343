// Reading the kernel's device tree (sysfs) without opening any device.
#pragma once

#include <filesystem>
#include <string>

// A sysfs attribute file's text without its line end and trailing blanks;
// empty when the file is missing or unreadable.
std::string ReadAttribute(const std::filesystem::path& path);

// The USB device a tty ("ttyUSB0") sits on below sysfsRoot: the first
// folder up from the tty's device that has a vendor number (idVendor);
// empty when the tty is not on USB.
std::filesystem::path UsbDeviceOfTty(const std::string& ttyName, const std::string& sysfsRoot);
