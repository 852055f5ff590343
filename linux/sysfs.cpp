#include "linux/sysfs.h"

#include <charconv>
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

namespace {

// The whole text as a number of that base, or nothing.
template <typename Number>
std::optional<Number> WholeNumber(std::string_view text, int base) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto read = std::from_chars(text.data(), end, value, base);
  if (text.empty() || read.ec != std::errc() || read.ptr != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<long> DecimalAttribute(std::string_view text) { return WholeNumber<long>(text, 10); }

std::optional<unsigned long> HexAttribute(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  return WholeNumber<unsigned long>(text, 16);
}

fs::path UsbDeviceOfTty(const std::string& ttyName, const std::string& sysfsRoot) {
  std::error_code error;
  const fs::path device = fs::canonical(fs::path(sysfsRoot) / "class/tty" / ttyName / "device", error);
  if (error) return {};
  for (fs::path at = device; !at.empty() && at != at.root_path(); at = at.parent_path())
    if (!ReadAttribute(at / "idVendor").empty()) return at;
  return {};
}
