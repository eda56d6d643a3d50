// Files as the programs read and write them: a whole small file read at once, bytes written out
// whole, symbolic links followed (under a root for a prepared tree), a file replaced so that a
// reader never sees half of it, a file edited by its own user under a lock so that edits at once
// never lose one another, and whether a file that others rely on could be written by someone
// else.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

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
  // The owner and the mode (type and permission bits) of what was opened; for Read, Folder,
  // NotRegularFile and TooLarge.
  uid_t Owner = 0;
  mode_t Mode = 0;

  // Why the file was not read, in words: "it is a folder", "it is not a regular file", "it is
  // too large", or the system's words for Error. Empty when it was read or is missing.
  std::string Reason() const;
};

// Reads the whole regular file at path, of at most maxBytes bytes, retrying reads that a signal
// interrupts. Opening it never blocks and never makes it the controlling terminal. With
// followLinks false, a path that is a symbolic link is not opened: Failed with ELOOP.
TFileRead ReadWholeFile(const std::string& path, std::size_t maxBytes, bool followLinks = true);

// Writes all of bytes to fd, retrying writes that a signal interrupts or that take only part of
// them. False when a write fails (or takes nothing); errno then says why, and some of the bytes
// may be written. Only calls that are safe in a signal handler.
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
// to a temporary file in the same folder (".NAME.new-PID-N"), is flushed to disk, and is renamed
// over the old file. The signals that end a process by default wait meanwhile (see
// THeldSignals), so that one that comes during the write ends the process only once the
// temporary file is renamed or removed; a
// process killed outright leaves it, for the next EditFile to remove. A path that is a symbolic
// link has the file it leads to replaced. Missing folders on the way are created. The new file
// keeps the old one's permissions (0644 for a new file, less the umask). False with a reason in
// error, the old file untouched and no temporary file left behind, when any step fails.
bool ReplaceFileAtomically(const std::string& path, std::string_view content, std::string& error);

// What an edit makes of the file it read (see EditFile).
struct TFileEdit {
  enum TAction {
    Keep,   // leave the file as it is
    Write,  // replace it with Text
    Refuse, // leave it, and fail with Text as the reason
  };
  TAction Action = Keep;
  std::string Text;
};

// How EditFile went.
enum class TEditOutcome { Changed, Unchanged, Failed };

// Edits the file at path as the user this process runs as, so that edits of several processes
// at once never lose one another: an exclusive lock (flock on ".NAME.lock" beside the file,
// removed again by its holder) is held from the read to the replacement. Under the lock,
// temporary files that ReplaceFileAtomically left there for processes that no longer run are
// removed, the file is read (as ReadWholeFile reads it, maxBytes at most) and edit is called
// with what the read found, whatever its status; the file is then replaced atomically (see
// ReplaceFileAtomically) when edit asks for a text that differs from the one read.
//
// Only a file of the user this process runs as is edited, in a folder of that user: the folder
// of path, the symbolic link path may be and the file it leads to, and that file's folder must
// all belong to them, and missing folders are made only inside a folder of theirs (or of root).
// Otherwise nothing is touched, and error names the owner and says to run the program as that
// user. A file its owner may not write (mode 0444, say) is left as it is too, and error says so.
// When the file's folder does not exist yet, edit is first asked about a missing file; only
// when it would write are the folders made.
//
// Gives Changed when the file was replaced, Unchanged when edit kept it or asked for the same
// text, Failed with a reason in error otherwise (edit's own reason when it refused).
TEditOutcome EditFile(const std::string& path, std::size_t maxBytes,
                      const std::function<TFileEdit(const TFileRead&)>& edit, std::string& error);

// Why the file at path, as read, could hold what a user other than root and the user this
// process runs as wrote, as sshd asks of its files: when it, the folder holding its name or (for
// a symbolic link) the folder holding the file it leads to belongs to another user, or its group
// or others may write it. E.g. "users other than root may write it (mode 0666)", "its folder
// /etc/x belongs to alice". Nothing when only those two can have written it. read is what
// ReadWholeFile gave for path, with status Read.
std::optional<std::string> WritableByOthers(const std::string& path, const TFileRead& read);

} // namespace Platform
