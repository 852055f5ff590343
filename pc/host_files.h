// The files of the host, as the file channels (files.h) use them. Names are
// plain names in the current directory, spelt as the host spells them
// (UTF-8); the channels check them before they get here. Every operation
// reports what went wrong as the operating system's error number (errno);
// the channels turn it into a numbered failure with its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// 0 when the operation succeeded, otherwise its errno value.
using FileError = int;

enum class FileOpening {
  New,     // for writing, a file made new: a name already taken is EEXIST
  Append,  // for writing at the end, made when missing
  Binary,  // for reading, a file that is there: never made, never through a symbolic link (ELOOP)
};

// What holds a name, the name itself looked at: a symbolic link is not
// followed.
enum class NameHolder { RegularFile, Directory, SymbolicLink, Other };

// What tells one file from every other on the machine, whatever its name:
// its file system's device, its inode and, where the file system keeps it,
// the moment the file was made (an inode number freed by a deletion is
// soon given to a new file). All zero for no file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t birthNanoseconds = 0;  // 0 where the file system keeps no birth time
  bool operator==(const FileIdentity&) const = default;
  bool Known() const { return inode != 0 || device != 0; }
};

// A lock that other programs ask about before they move or take a file's
// name (HostFiles::HeldElsewhere); it lasts until the object goes.
class HostFileHold {
 public:
  virtual ~HostFileHold() = default;
};

// One open file.
class HostFile {
 public:
  virtual ~HostFile() = default;  // closes the file if still open, failures unheard

  // Writes from data; written is what the system took: all of it, part of
  // it (a disk that is filling up) or nothing.
  virtual FileError Write(const char* data, std::size_t size, std::size_t& written) = 0;
  // Cuts the file to length bytes; what is written next follows them.
  virtual FileError CutTo(std::int64_t length) = 0;
  virtual FileError Length(std::int64_t& length) = 0;
  // Returns once what was written is on the disk, with all that describes
  // the file.
  virtual FileError Sync() = 0;
  // Returns once what was written is on the disk, with what it takes to
  // read it back (the length), but not the times of the file.
  virtual FileError SyncData() = 0;
  virtual FileError Identify(FileIdentity& identity) = 0;
  // Locks the file against other programs until the hold goes, even after
  // this file is closed. EWOULDBLOCK when another program holds it.
  virtual FileError Hold(std::unique_ptr<HostFileHold>& hold) = 0;
  // Closes the file; nothing else is called after it.
  virtual FileError Close() = 0;
};

class HostFiles {
 public:
  virtual ~HostFiles() = default;

  // Opens a file. New and Append never open through a symbolic link: a
  // name held by one fails (EEXIST, ELOOP), the link and what it points to
  // untouched.
  virtual FileError Open(const std::string& name, FileOpening how, std::unique_ptr<HostFile>& file) = 0;
  // What holds the name; ENOENT when nothing does.
  virtual FileError Look(const std::string& name, NameHolder& holder) = 0;
  // The file under the name, itself (a symbolic link is not followed), and
  // its length; ENOENT when nothing holds the name.
  virtual FileError Identify(const std::string& name, FileIdentity& identity, std::int64_t& length) = 0;
  // Whether another program holds the regular file under the name
  // (HostFile::Hold); false when nothing or no regular file holds it.
  virtual bool HeldElsewhere(const std::string& name) = 0;
  // Locks the current directory for the steps that choose, move and make
  // the names of recordings, so that two programs never take them at the
  // same time. Waits a short while for another program's lock to go; a
  // directory that cannot be locked gives no hold and no failure.
  virtual void HoldDirectory(std::unique_ptr<HostFileHold>& hold) = 0;
  // Returns once the names made, renamed or removed in the current
  // directory are on the disk.
  virtual FileError SyncDirectory() = 0;
  // Whether the name leads to something, through a symbolic link too.
  virtual bool Exists(const std::string& name) = 0;
  virtual FileError Delete(const std::string& name) = 0;
  // Gives the file under `from` the name `to`, never replacing what holds
  // `to` (EEXIST). When the file has taken the new name but its old one
  // could not be removed, the failure is that of the removal, with
  // oldNameKept set.
  virtual FileError RenameNoReplace(const std::string& from, const std::string& to, bool& oldNameKept) = 0;
};
