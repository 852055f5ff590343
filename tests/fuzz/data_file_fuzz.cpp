// The data file reader on any bytes: no crash, no undefined behaviour; a
// file read has rows in time order, a refused one names a line and a
// reason.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recording/data_file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const DataFileRead read = ReadDataFile(bytes);
  if (!read.contents) {
    if (read.line < 1 || read.why.empty()) __builtin_trap();
    return 0;
  }
  const DataFileContents& file = *read.contents;
  for (std::size_t i = 1; i < file.rows.size(); ++i)
    if (file.timeBase == TimeBase::RunTime && file.rows[i].seconds < file.rows[i - 1].seconds) __builtin_trap();
  for (const DataFileRow& row : file.rows)
    if (row.valueText.empty()) __builtin_trap();
  return 0;
}
