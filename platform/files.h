// Files as the programs read and write them: a whole small file read at once, bytes written out
// whole, symbolic links followed (under a root for a prepared tree), and a file replaced so that
// a reader never sees half of it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// What ReadWholeFile found.
struct TFileRead {
  enum TStatus {
    Read,           // Text holds the whole file
    Missing,        // nothing is there (ENOENT)
    Folder,         // it is a folder
    NotRegularFile, // a fifo, a device or a socket, which could block or never end
    TooLarge,       // it holds more than the bytes allowed
    Failed,         // a call failed; Error says why
  };
  TStatus Status = Failed;
  std::string Text;
  int Error = 0; // errno of the call that failed, for Failed

  // Why the file was not read, in words: "it is a folder", "it is not a regular file", "it is
  // too large", or the system's words for Error. Empty when it was read or is missing.
  std::string Reason() const;
};

// Reads the whole regular file at path, of at most maxBytes bytes, retrying reads that a signal
// interrupts. Opening it never blocks and never makes it the controlling terminal.
TFileRead ReadWholeFile(const std::string& path, std::size_t maxBytes);

// Writes all of bytes to fd, retrying writes that a signal interrupts or that take only part of
// them. False when a write fails; errno then says why, and some of the bytes may be written.
bool WriteAll(int fd, std::string_view bytes);

// What the symbolic link at path says, as it is written in the link. Nothing when path is no
// link or cannot be read, or the target is longer than a path can be.
std::optional<std::string> ReadLink(const std::string& path);

// Where a path leads once its symbolic links are followed.
struct TLinkTarget {
  std::string Path;    // absolute and without the root, with no link, "." or ".." in it
  bool Exists = false; // every part of Path is there
};

// Follows the symbolic links of path part by part, as the kernel does, in the tree under root:
// "" for the running system, or a folder holding a prepared tree, where path and the absolute
// targets of links start at root and ".." stops at it. A relative path starts from the working
// folder. From the first part that is not there on, the rest of path is taken as it is named
// ("." and ".." applied), so a name that does not exist yet resolves too and Exists is false.
// Nothing when the links loop (more than 40 of them, as the kernel allows) or one cannot be read.
std::optional<TLinkTarget> FollowLinks(const std::string& path, const std::string& root = {});

// Replaces the file at path with content so that a reader sees either the old file or the new
// one, never a mix, even when the write fails part way or the machine stops: the content goes
// to a temporary file in the same folder, is flushed to disk, and is renamed over the old file.
// A path that is a symbolic link has the file it leads to replaced. Missing folders on the way
// are created. The new file keeps the old one's permissions (0644 for a new file, less the
// umask). False with a reason in error, the old file untouched and no temporary file left
// behind, when any step fails.
bool ReplaceFileAtomically(const std::string& path, std::string_view content, std::string& error);

} // namespace Platform
