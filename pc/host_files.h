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
  Binary,  // for reading and writing, made (empty) when missing
};

// What holds a name, the name itself looked at: a symbolic link is not
// followed.
enum class NameHolder { RegularFile, Directory, SymbolicLink, Other };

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
  // Returns once what was written is on the disk.
  virtual FileError Sync() = 0;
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
  // Whether the name leads to something, through a symbolic link too.
  virtual bool Exists(const std::string& name) = 0;
  virtual FileError Delete(const std::string& name) = 0;
  // Gives the file under `from` the name `to`, never replacing what holds
  // `to` (EEXIST). When the file has taken the new name but its old one
  // could not be removed, the failure is that of the removal, with
  // oldNameKept set.
  virtual FileError RenameNoReplace(const std::string& from, const std::string& to, bool& oldNameKept) = 0;
};
