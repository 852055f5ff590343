// Reading the kernel's device tree (sysfs) without opening any device.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// A sysfs (or /proc) attribute file's text without its line end and
// trailing blanks; empty when the file is missing or cannot be read.
std::string ReadAttribute(const std::filesystem::path& path);

// The number an attribute's text holds, read with std::from_chars: decimal
// with an optional "-" ("4", "-1"), or hexadecimal with or without "0x"
// ("0x3f8"). Nothing when the text is anything else, empty included.
std::optional<long> DecimalAttribute(std::string_view text);
std::optional<unsigned long> HexAttribute(std::string_view text);

// The USB device a tty ("ttyUSB0") sits on below sysfsRoot: the first
// folder up from the tty's device that has a vendor number (idVendor);
// empty when the tty is not on USB.
std::filesystem::path UsbDeviceOfTty(const std::string& ttyName, const std::string& sysfsRoot);
