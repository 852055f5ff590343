#include "pc/files.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "pc/failure.h"
#include "pc/host.h"

namespace {

struct Channel {
  std::unique_ptr<HostFile> file;  // none while the channel is closed
  bool binary = false;
  std::string path;        // the name on this machine, for the details of a failure
  std::int64_t whole = 0;  // the length of the file after the last whole write
  Text pending;            // bytes not yet taken by the operating system
};
Channel channels[4];
// The files held against other programs, by channel (HoldChannelFile).
std::unique_ptr<HostFileHold> holds[4];

HostFiles& Files() { return CurrentHost().Files(); }

// Why an operation failed, in a few words, for the detail of its failure.
std::string Cause(int err) {
  switch (err) {
    case EACCES: case EPERM: return "no permission";
    case EROFS: return "the file system is read-only";
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "the disk quota is used up";
    case EFBIG: return "the file has reached its size limit";
    default: return std::strerror(err);
  }
}

// Refuses a name held by a symbolic link (dangling or not), a directory or
// anything else that is not a regular file, with a failure that says which;
// returns when the name holds a regular file or nothing.
void RefuseLinkOrDirectory(const std::string& path, const char* linkRefusal) {
  NameHolder holder = NameHolder::Other;
  if (Files().Look(path, holder) != 0) return;
  switch (holder) {
    case NameHolder::RegularFile: return;
    case NameHolder::SymbolicLink:
      RaiseFailure(FailureNumber::PathFileAccessError, path + " is a symbolic link; " + linkRefusal);
    case NameHolder::Directory:
      RaiseFailure(FailureNumber::PathFileAccessError, path + " is a directory, not a file");
    case NameHolder::Other: break;
  }
  RaiseFailure(FailureNumber::PathFileAccessError, path + " is not a regular file");
}

bool NameHeld(const std::string& path) {
  NameHolder holder = NameHolder::Other;
  return Files().Look(path, holder) == 0;
}

[[noreturn]] void RaiseOpenFailure(FileError err, const std::string& path, bool creating) {
  RefuseLinkOrDirectory(path, "Qelvo writes no file through a link");
  if (err == EEXIST) RaiseFailure(FailureNumber::FileAlreadyExists, path + " already exists; Qelvo replaces no file");
  RaiseErrnoFailure(err, (creating ? "Cannot create " : "Cannot open ") + path + ": " + Cause(err));
}

Channel& ChannelFor(FileChannel channel) {
  const int number = static_cast<int>(channel);
  if (number < 2 || number > 3) RaiseFailure(FailureNumber::BadFileNumber);
  return channels[number];
}

// The name on this machine's file system. The program's names are plain
// file names in the current directory; anything that would reach another
// directory is refused.
std::string HostName(const Text& name) {
  if (name.empty() || name.find('/') != Text::npos || name.find('\0') != Text::npos || name == "." ||
      name == "..")
    RaiseFailure(FailureNumber::BadFileName, name);
  return Utf8Glyphs(name);
}

// Hands bytes to the file until all are taken; done counts those taken. A
// write that takes nothing at all counts as a full disk.
FileError WriteOut(HostFile& file, const char* data, std::size_t size, std::size_t& done) {
  done = 0;
  while (done < size) {
    std::size_t written = 0;
    if (FileError err = file.Write(data + done, size - done, written)) return err;
    if (written == 0) return ENOSPC;
    done += written;
  }
  return 0;
}

// A write that did not go through whole is taken back: the file is cut to
// the end of the last whole write, so that it never ends in half a line (a
// cut-off row would read as a value of its own).
[[noreturn]] void TakeBackWrite(Channel& ch, FileError err, std::size_t done) {
  ch.pending.clear();
  bool cut = done == 0 || ch.file->CutTo(ch.whole) == 0;
  std::string cause = err == ENOSPC ? "The disk is full"
                      : err == EDQUOT ? "The disk quota is used up"
                      : err == EFBIG ? "The file has reached its size limit"
                                     : "Writing failed: " + Cause(err);
  RaiseErrnoFailure(err, cause + "; " + ch.path +
                             (cut ? " ends with the last line written in full" : " may end in a cut-off line"));
}

void Flush(Channel& ch) {
  std::size_t done = 0;
  if (FileError err = WriteOut(*ch.file, ch.pending.data(), ch.pending.size(), done)) TakeBackWrite(ch, err, done);
  ch.whole += static_cast<std::int64_t>(done);
  ch.pending.clear();
}

void Open(FileChannel number, const Text& name, FileOpening how) {
  Channel& ch = ChannelFor(number);
  if (ch.file) RaiseFailure(FailureNumber::FileAlreadyOpen);
  std::string path = HostName(name);
  const bool making = how == FileOpening::New || (how == FileOpening::Append && !NameHeld(path));
  std::unique_ptr<HostFile> file;
  if (FileError err = Files().Open(path, how, file)) RaiseOpenFailure(err, path, how == FileOpening::New);
  // The new name on the disk with the file, so that a power cut cannot
  // leave the rows of a file whose name is lost. A directory that cannot
  // be synced shows its fault at the first write.
  if (making) Files().SyncDirectory();
  std::int64_t length = 0;
  if (how == FileOpening::Append) {
    if (FileError err = file->Length(length)) {
      file.reset();
      RaiseErrnoFailure(err, path);
    }
  }
  ch.file = std::move(file);
  ch.binary = how == FileOpening::Binary;
  ch.path = path;
  ch.whole = length;
  ch.pending.clear();
}

}  // namespace

void CreateFileChannel(FileChannel channel, const Text& name) { Open(channel, name, FileOpening::New); }

void AppendFileChannel(FileChannel channel, const Text& name) { Open(channel, name, FileOpening::Append); }

void OpenBinaryChannel(FileChannel channel, const Text& name) { Open(channel, name, FileOpening::Binary); }

std::int32_t ChannelLength(FileChannel channel) {
  Channel& ch = ChannelFor(channel);
  if (!ch.file) RaiseFailure(FailureNumber::BadFileNumber);
  Flush(ch);
  std::int64_t length = 0;
  if (FileError err = ch.file->Length(length)) RaiseErrnoFailure(err);
  return length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(length);
}

bool ChannelOpen(FileChannel channel) {
  const int number = static_cast<int>(channel);
  return number >= 2 && number <= 3 && channels[number].file != nullptr;
}

void WriteChannel(FileChannel channel, const Text& bytes) {
  Channel& ch = ChannelFor(channel);
  if (!ch.file) RaiseFailure(FailureNumber::BadFileNumber);
  if (ch.binary) RaiseFailure(FailureNumber::BadFileMode);
  ch.pending += bytes;
  // Everything written goes to the disk at once, so a crash, a kill or a
  // power cut loses nothing already recorded.
  Flush(ch);
  if (FileError err = ch.file->SyncData())
    RaiseErrnoFailure(err, "Cannot bring " + ch.path + " onto the disk: " + Cause(err));
}

void CloseChannel(FileChannel channel) {
  const int number = static_cast<int>(channel);
  if (number < 2 || number > 3) return;
  Channel& ch = channels[number];
  if (!ch.file) return;
  try {
    Flush(ch);
  } catch (...) {
    ch.file.reset();
    throw;
  }
  std::unique_ptr<HostFile> file = std::move(ch.file);
  if (FileError err = file->Close()) RaiseErrnoFailure(err);
}

void CloseAllFiles() {
  for (FileChannel channel : {FileChannel::DataFile, FileChannel::Brief}) {
    try {
      CloseChannel(channel);
    } catch (const Failure&) {
      // The program is ending; what could be written has been written.
    }
  }
  for (auto& hold : holds) hold.reset();
}

FileIdentity ChannelFileIdentity(FileChannel channel) {
  Channel& ch = ChannelFor(channel);
  if (!ch.file) RaiseFailure(FailureNumber::BadFileNumber);
  FileIdentity identity;
  if (FileError err = ch.file->Identify(identity)) RaiseErrnoFailure(err, ch.path);
  return identity;
}

FileIdentity FileIdentityOf(const Text& name) {
  FileIdentity identity;
  std::int64_t length = 0;
  if (Files().Identify(HostName(name), identity, length) != 0) return {};
  return identity;
}

void HoldChannelFile(FileChannel channel) {
  Channel& ch = ChannelFor(channel);
  if (!ch.file) RaiseFailure(FailureNumber::BadFileNumber);
  std::unique_ptr<HostFileHold>& hold = holds[static_cast<int>(channel)];
  hold.reset();
  // A file system without locks (some network ones) records all the same;
  // there another Qelvo of the same minute may move the file aside.
  ch.file->Hold(hold);
}

void ReleaseChannelHold(FileChannel channel) {
  ChannelFor(channel);  // a channel that is none is a failure
  holds[static_cast<int>(channel)].reset();
}

bool FileHeldElsewhere(const Text& name) { return Files().HeldElsewhere(HostName(name)); }

NamingTurn::NamingTurn() { Files().HoldDirectory(hold_); }
NamingTurn::~NamingTurn() = default;

bool FileExists(const Text& name) { return Files().Exists(HostName(name)); }

bool NameTaken(const Text& name) { return NameHeld(HostName(name)); }

void DeleteFile(const Text& name) {
  std::string path = HostName(name);
  if (FileError err = Files().Delete(path)) RaiseErrnoFailure(err, path);
}

namespace {

// Refuses a name that no longer leads to the file `own` names.
void RequireOwnFile(const std::string& path, const FileIdentity& own) {
  FileIdentity identity;
  std::int64_t length = 0;
  if (FileError err = Files().Identify(path, identity, length)) RaiseErrnoFailure(err, path);
  if (!own.Known() || identity != own)
    RaiseFailure(FailureNumber::PathFileAccessError,
                 path + " is no longer the file this recording made; Qelvo leaves it as it is");
}

}  // namespace

void DeleteOwnFile(const Text& name, const FileIdentity& own) {
  const std::string path = HostName(name);
  RequireOwnFile(path, own);
  if (FileError err = Files().Delete(path)) RaiseErrnoFailure(err, path);
}

void AppendOwnFileChannel(FileChannel channel, const Text& name, const FileIdentity& own) {
  RequireOwnFile(HostName(name), own);
  AppendFileChannel(channel, name);
  // Checked again on the open file: the name may have changed hands
  // between the look and the open.
  if (ChannelFileIdentity(channel) == own) return;
  ChannelFor(channel).file.reset();
  RaiseFailure(FailureNumber::PathFileAccessError, HostName(name) + " changed while it was opened");
}

namespace {

// The new name of a rename is taken: by a link, a directory or a file.
[[noreturn]] void RaiseNameTaken(const std::string& target) {
  RefuseLinkOrDirectory(target, "Qelvo renames no file onto a link");
  RaiseFailure(FailureNumber::FileAlreadyExists, target + " already exists; Qelvo replaces no file");
}

}  // namespace

void RenameFile(const Text& from, const Text& to) {
  std::string source = HostName(from);
  std::string target = HostName(to);
  NameHolder holder = NameHolder::Other;
  if (FileError err = Files().Look(source, holder)) RaiseErrnoFailure(err, source);
  RefuseLinkOrDirectory(source, "Qelvo renames no link");
  if (NameHeld(target)) RaiseNameTaken(target);
  bool oldNameKept = false;
  const FileError err = Files().RenameNoReplace(source, target, oldNameKept);
  if (err == 0) {
    Files().SyncDirectory();
    return;
  }
  if (oldNameKept) RaiseErrnoFailure(err, source);
  if (err == EEXIST) RaiseNameTaken(target);
  RaiseErrnoFailure(err, "Cannot rename " + source + " to " + target + ": " + Cause(err));
}

namespace {

// Makes the hidden file beside `name` into which a new file is written: the
// first free one of ".NAME.part", ".NAME.part1" … (one left behind by a
// program killed while writing stays as it is).
std::unique_ptr<HostFile> CreateTemporary(const Text& name, Text& temporary) {
  for (int n = 0; n < 100; ++n) {
    temporary = "." + name + ".part" + (n == 0 ? std::string() : std::to_string(n));
    const std::string path = HostName(temporary);
    std::unique_ptr<HostFile> file;
    const FileError err = Files().Open(path, FileOpening::New, file);
    if (err == 0) return file;
    if (err != EEXIST) RaiseOpenFailure(err, path, true);
  }
  RaiseFailure(FailureNumber::FileAlreadyExists, "no free temporary name beside " + HostName(name));
}

[[noreturn]] void RaiseWriteFailure(FileError err, const std::string& path) {
  RaiseErrnoFailure(err, "Cannot write " + path + ": " + Cause(err));
}

void WriteWhole(HostFile& file, const std::string& path, const Text& bytes) {
  std::size_t done = 0;
  if (FileError err = WriteOut(file, bytes.data(), bytes.size(), done)) RaiseWriteFailure(err, path);
  // On disk before it takes the name: a name never stands for half a file,
  // not even after a power cut.
  if (FileError err = file.Sync()) RaiseWriteFailure(err, path);
}

}  // namespace

void WriteNewFile(const Text& name, const Text& bytes) {
  const std::string path = HostName(name);
  if (NameHeld(path)) RaiseNameTaken(path);
  Text temporary;
  std::unique_ptr<HostFile> file = CreateTemporary(name, temporary);
  const std::string temporaryPath = HostName(temporary);
  try {
    WriteWhole(*file, temporaryPath, bytes);
  } catch (...) {
    file.reset();
    Files().Delete(temporaryPath);
    throw;
  }
  if (FileError err = file->Close()) {
    Files().Delete(temporaryPath);
    RaiseWriteFailure(err, temporaryPath);
  }
  try {
    RenameFile(temporary, name);
  } catch (...) {
    Files().Delete(temporaryPath);
    throw;
  }
}
