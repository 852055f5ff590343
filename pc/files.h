// File services on numbered channels (channel 1 is the meter port, in
// serial.h). Failures are numbered (failure.h). Names are code page 437
// texts naming files in the current directory.
#pragma once

#include <cstdint>

#include "text/text.h"

enum class FileChannel : int {
  DataFile = 2,  // the measurement data file
  Brief = 3,     // opened briefly: the error log, or the capture probe
};

// Creates a text file for writing, replacing an existing one.
void CreateFileChannel(FileChannel channel, const Text& name);
// Opens for appending, creating the file when missing.
void AppendFileChannel(FileChannel channel, const Text& name);
// Opens in binary mode (created empty when missing) to ask the length.
void OpenBinaryChannel(FileChannel channel, const Text& name);
std::int32_t ChannelLength(FileChannel channel);
bool ChannelOpen(FileChannel channel);
// Writes bytes exactly as given; they reach the operating system at once.
void WriteChannel(FileChannel channel, const Text& bytes);
void CloseChannel(FileChannel channel);  // closing a channel that is not open does nothing
void CloseAllFiles();

bool FileExists(const Text& name);
void DeleteFile(const Text& name);
void RenameFile(const Text& from, const Text& to);

inline constexpr char kLineEnd[] = "\r\n";
