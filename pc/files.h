// File services on numbered channels (channel 1 is the meter port, in
// serial.h). Failures are numbered (failure.h). Names are code page 437
// texts naming files in the current directory; the files are the current
// host's (host_files.h).
#pragma once

#include <cstdint>

#include "text/text.h"

enum class FileChannel : int {
  DataFile = 2,  // the measurement data file
  Brief = 3,     // opened briefly: the error log, or the capture probe
};

// Creates a new text file for writing. A name already taken (a file, a
// directory, a symbolic link, even one that points nowhere) is a failure,
// and what holds the name stays as it is.
void CreateFileChannel(FileChannel channel, const Text& name);
// Opens for appending, creating the file when missing. A symbolic link is
// never written through: it is a failure (75) that says so.
void AppendFileChannel(FileChannel channel, const Text& name);
// Opens in binary mode (created empty when missing) to ask the length.
void OpenBinaryChannel(FileChannel channel, const Text& name);
std::int32_t ChannelLength(FileChannel channel);
bool ChannelOpen(FileChannel channel);
// Writes bytes exactly as given; they reach the operating system at once.
// A write that does not go through whole is taken back: the file is cut to
// where the last whole write ended, and the failure (61 when the disk is
// full) says so in its detail.
void WriteChannel(FileChannel channel, const Text& bytes);
void CloseChannel(FileChannel channel);  // closing a channel that is not open does nothing
void CloseAllFiles();

bool FileExists(const Text& name);
void DeleteFile(const Text& name);
// Gives a file a new name, which must be free. Only a regular file is
// renamed; a symbolic link at either name is a failure, the link untouched.
void RenameFile(const Text& from, const Text& to);
// Writes a new file whole or not at all: the bytes go into a hidden
// temporary file beside it (made new, never through a link), which takes
// the name once they are all on disk. A name already taken is a failure, as
// for RenameFile, and what holds it stays; a failure at any point leaves no
// file behind.
void WriteNewFile(const Text& name, const Text& bytes);

inline constexpr char kLineEnd[] = "\r\n";
