// File services on numbered channels (channel 1 is the meter port, in
// serial.h). Failures are numbered (failure.h). Names are code page 437
// texts naming files in the current directory; the files are the current
// host's (host_files.h).
#pragma once

#include <cstdint>
#include <memory>

#include "pc/host_files.h"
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
// Opens a file that is there in binary mode, to ask its length; a missing
// file is a failure, and none is made. A symbolic link is not followed.
void OpenBinaryChannel(FileChannel channel, const Text& name);
std::int32_t ChannelLength(FileChannel channel);
bool ChannelOpen(FileChannel channel);
// Writes bytes exactly as given; they are on the disk when it returns (on
// hosts with a real file system), so a crash, a kill or a power cut after
// it loses none of them. A write that does not go through whole is taken
// back: the file is cut to where the last whole write ended, and the
// failure (61 when the disk is full) says so in its detail.
void WriteChannel(FileChannel channel, const Text& bytes);
void CloseChannel(FileChannel channel);  // closing a channel that is not open does nothing
void CloseAllFiles();

// The file a channel has open.
FileIdentity ChannelFileIdentity(FileChannel channel);
// The file under a name (not through a symbolic link); unknown when
// nothing holds the name.
FileIdentity FileIdentityOf(const Text& name);

// Holds the file a channel has open against every other Qelvo until the
// program ends (CloseAllFiles), closed or not; holding another file on the
// same channel lets the first go. Where the file system has no locks the
// file stays unheld, without a failure.
void HoldChannelFile(FileChannel channel);
void ReleaseChannelHold(FileChannel channel);
// Whether a running program holds the file under the name.
bool FileHeldElsewhere(const Text& name);

// While one lives, this program alone chooses, moves and makes the names of
// recordings in the current directory.
class NamingTurn {
 public:
  NamingTurn();
  ~NamingTurn();
  NamingTurn(const NamingTurn&) = delete;
  NamingTurn& operator=(const NamingTurn&) = delete;

 private:
  std::unique_ptr<HostFileHold> hold_;
};

bool FileExists(const Text& name);
// Whether anything holds the name, a symbolic link (even one that leads
// nowhere) too.
bool NameTaken(const Text& name);
void DeleteFile(const Text& name);
// Deletes the file under the name only when it is the file `own` names:
// one another program put under that name in the meantime is a failure,
// and stays.
void DeleteOwnFile(const Text& name, const FileIdentity& own);
// Opens for appending as AppendFileChannel does, when the name still leads
// to the file `own` names; otherwise a failure, and the channel stays
// closed.
void AppendOwnFileChannel(FileChannel channel, const Text& name, const FileIdentity& own);
// Gives a file a new name, which must be free; the change of names is on
// the disk when it returns. Only a regular file is renamed; a symbolic link
// at either name is a failure, the link untouched.
void RenameFile(const Text& from, const Text& to);
// Writes a new file whole or not at all: the bytes go into a hidden
// temporary file beside it (made new, never through a link), which takes
// the name once they are all on disk. A name already taken is a failure, as
// for RenameFile, and what holds it stays; a failure at any point leaves no
// file behind.
void WriteNewFile(const Text& name, const Text& bytes);

inline constexpr char kLineEnd[] = "\r\n";
