#include "linux/sysfs.h"

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

std::string ReadAttribute(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!content.empty() && (content.back() == '\n' || content.back() == ' ')) content.pop_back();
  return content;
}

fs::path UsbDeviceOfTty(const std::string& ttyName, const std::string& sysfsRoot) {
  std::error_code error;
  const fs::path device = fs::canonical(fs::path(sysfsRoot) / "class/tty" / ttyName / "device", error);
  if (error) return {};
  for (fs::path at = device; !at.empty() && at != at.root_path(); at = at.parent_path())
    if (!ReadAttribute(at / "idVendor").empty()) return at;
  return {};
}
