// File services. Channels: 2 = measurement data file, 3 = error log or
// capture probe. Failures are numbered (failure.h). Names are code page 437
// texts naming files in the current directory.
#pragma once

#include <cstdint>

#include "text/text.h"

// Creates a text file for writing, replacing an existing one.
void CreateFileChannel(int channel, const Text& name);
// Opens for appending, creating the file when missing.
void AppendFileChannel(int channel, const Text& name);
// Opens in binary mode (created empty when missing) to ask the length.
void OpenBinaryChannel(int channel, const Text& name);
std::int32_t ChannelLength(int channel);
bool ChannelOpen(int channel);
// Writes bytes exactly as given; they reach the operating system at once.
void WriteChannel(int channel, const Text& bytes);
void CloseChannel(int channel);  // closing a channel that is not open does nothing
void CloseAllFiles();

bool FileExists(const Text& name);
void DeleteFile(const Text& name);
void RenameFile(const Text& from, const Text& to);

inline constexpr char kLineEnd[] = "\r\n";
