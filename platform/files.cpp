#include "files.h"

#include "accounts.h"
#include "held_signals.h"
#include "language.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform {
namespace {

std::string Reason(int error) {
  return std::strerror(error);
}

std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    if (slash != 0) parts.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::string Join(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string joined;
  for (const std::string& part : parts)
    joined += "/" + part;
  return joined;
}

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
  return text;
}

// The beginning of the name of a temporary file of ReplaceFileAtomically for the file name.
std::string TemporaryPrefix(const std::string& name) {
  return "." + name + ".new-";
}

// The process id a temporary file of ReplaceFileAtomically was made by, from the rest of its
// name after the prefix ("PID-N"); nothing for a name of another form.
std::optional<pid_t> TemporaryOwner(std::string_view rest) {
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
  for (char c : rest.substr(dash + 1))
    if (c < '0' || c > '9') return std::nullopt;
  pid_t pid = 0;
  const auto [end, failed] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (failed != std::errc() || end != rest.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

// Removes the temporary files ReplaceFileAtomically left beside target for processes that no
// longer run. Called with the edit lock held, so no live edit of ours is among them.
void RemoveStaleTemporaries(const std::filesystem::path& target) {
  const std::string prefix = TemporaryPrefix(target.filename().string());
  std::error_code error;
  // Stepped with the error code, so that a folder that fails to list ends the loop, never throws.
  for (std::filesystem::directory_iterator entry(FolderOf(target), error), end;
       !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::optional<pid_t> pid = TemporaryOwner(std::string_view(name).substr(prefix.size()));
    // A process of another user that runs answers EPERM: only ESRCH says it is gone.
    if (!pid || ::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    if (lstat(entry->path().c_str(), &info) != 0 || info.st_uid != geteuid()) continue;
    // One that cannot be removed stays until an edit can remove it.
    static_cast<void>(::unlink(entry->path().c_str()));
  }
}

// The exclusive lock of an edit: flock on a lock file, which its holder removes before letting
// go. A process that gets the lock on a file that is no longer the one at the name (removed by
// the holder before) tries again on the one there now, so that one lock is held at a time.
class TEditLock {
public:
  TEditLock() = default;
  ~TEditLock() {
    if (FFd < 0) return;
    // Removed while still held: a waiter on it sees that it is gone and takes the next one.
    static_cast<void>(::unlink(FPath.c_str()));
    ::close(FFd);
  }
  TEditLock(const TEditLock&) = delete;
  TEditLock& operator=(const TEditLock&) = delete;

  // Waits for the lock of the lock file at path, making it when missing. False with a reason in
  // error when it cannot be made or locked, or is no regular file of the user this process
  // runs as.
  bool Lock(const std::string& path, std::string& error) {
    // Each try follows an edit that ended meanwhile; so many in a row are no edits but a fault.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const int fd =
          ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
      if (fd < 0) {
        // Translators: the lock file, then the system's reason.
        error = Language::Fill("cannot make the lock file %s: %s", {path, Reason(errno)});
        return false;
      }
      struct stat held {};
      if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != geteuid()) {
        ::close(fd);
        // Translators: the lock file, then the user this program runs as.
        error = Language::Fill("the lock file %s is no file of %s", {path, UserLabel(geteuid())});
        return false;
      }
      int locked = 0;
      while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
      }
      if (locked != 0) {
        // Translators: the lock file, then the system's reason.
        error = Language::Fill("cannot lock %s: %s", {path, Reason(errno)});
        ::close(fd);
        return false;
      }
      struct stat named {};
      if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
          named.st_ino == held.st_ino) {
        FFd = fd;
        FPath = path;
        return true;
      }
      ::close(fd);
    }
    error = Language::Fill("cannot lock %s: it is made anew all the time", {path});
    return false;
  }

private:
  int FFd = -1;
  std::string FPath;
};

// Why the user this process runs as may not edit path, which belongs to owner; nothing when it
// is theirs. With link, path is a symbolic link, and named as one.
std::optional<std::string> OtherOwner(const std::string& path, uid_t owner, bool link = false) {
  const uid_t me = geteuid();
  if (owner == me) return std::nullopt;
  const std::string name = UserLabel(owner);
  if (link) {
    // Translators: the link, its owner, the user this program runs as, then the owner again.
    return Language::Fill("the link %s belongs to %s, not to %s: run the program as %s to change "
                          "it",
                          {path, name, UserLabel(me), name});
  }
  // Translators: a file or folder, its owner, the user this program runs as, then the owner
  // again.
  return Language::Fill("%s belongs to %s, not to %s: run the program as %s to change it",
                        {path, name, UserLabel(me), name});
}

// The owner check of the folder at path; nothing when it is missing or theirs.
std::optional<std::string> OtherOwnersFolder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
  return OtherOwner(folder.string(), info.st_uid);
}

// The folder nearest to path on its way up that exists.
std::filesystem::path NearestExisting(std::filesystem::path path) {
  struct stat info {};
  while (::stat(path.c_str(), &info) != 0 && path.has_parent_path() && path.parent_path() != path)
    path = path.parent_path();
  return path;
}

} // namespace

std::string TFileRead::Reason() const {
  switch (Status) {
  case Folder:
    return Language::Text("it is a folder");
  case NotRegularFile:
    return Language::Text("it is not a regular file");
  case TooLarge:
    return Language::Text("it is too large");
  case Failed:
    return Platform::Reason(Error);
  case Read:
  case Missing:
    break;
  }
  return {};
}

TFileRead ReadWholeFile(const std::string& path, std::size_t maxBytes, bool followLinks) {
  TFileRead read;
  // Non-blocking, so that opening a fifo returns at once and is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                          (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    read.Error = errno;
    read.Status = read.Error == ENOENT ? TFileRead::Missing : TFileRead::Failed;
    return read;
  }
  struct stat info {};
  const bool known = fstat(fd, &info) == 0;
  if (known) {
    read.Owner = info.st_uid;
    read.Mode = info.st_mode;
  }
  if (!known) {
    read.Error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    read.Status = TFileRead::Folder;
  } else if (!S_ISREG(info.st_mode)) {
    read.Status = TFileRead::NotRegularFile;
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        read.Error = errno;
        break;
      }
      if (got == 0) {
        read.Status = TFileRead::Read;
        break;
      }
      read.Text.append(buffer, std::size_t(got));
      if (read.Text.size() > maxBytes) {
        read.Status = TFileRead::TooLarge;
        break;
      }
    }
  }
  ::close(fd);
  if (read.Status != TFileRead::Read) read.Text.clear();
  return read;
}

std::optional<std::string> ReadLink(const std::string& path) {
  char target[4096];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
  if (length < 0 || std::size_t(length) >= sizeof target) return std::nullopt;
  return std::string(target, std::size_t(length));
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    if (put == 0) {
      // Nothing taken and no error: trying again would only spin.
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(std::size_t(put));
  }
  return true;
}

std::optional<TLinkTarget> FollowLinks(const std::string& path, const std::string& root) {
  std::string base = root;
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  std::deque<std::string> todo;
  for (std::string& part : Split(path))
    todo.push_back(std::move(part));
  std::vector<std::string> done;
  if (path.empty() || path.front() != '/') {
    std::error_code error;
    done = Split(std::filesystem::current_path(error).string());
  }
  bool exists = true;
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(std::move(part));
    // Below a part that is not there, nothing is there either: the rest is only a name.
    if (!exists) continue;
    const std::string here = base + Join(done);
    struct stat info {};
    if (lstat(here.c_str(), &info) != 0) {
      exists = false;
      continue;
    }
    if (!S_ISLNK(info.st_mode)) continue;
    // The kernel gives up after 40 links; so does this.
    const std::optional<std::string> target = ReadLink(here);
    if (!target || ++links > 40) return std::nullopt;
    done.pop_back();
    if (!target->empty() && target->front() == '/') done.clear();
    const std::vector<std::string> parts = Split(*target);
    todo.insert(todo.begin(), parts.begin(), parts.end());
  }
  return TLinkTarget{Join(done), exists};
}

bool ReplaceFileAtomically(const std::string& path, std::string_view content, std::string& error) {
  // A path that is a link has the file it leads to replaced, and only then are links followed:
  // any other path is written, and named in the messages, as the caller gave it. Links that loop
  // lead to no file: the name itself is replaced, link and all.
  const std::filesystem::path target = [&] {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    const std::optional<TLinkTarget> followed = FollowLinks(path);
    return followed ? followed->Path : path;
  }();
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) {
    // Translators: the folder, then the system's reason.
    error = Language::Fill("cannot create the folder %s: %s", {folder.string(), made.message()});
    return false;
  }

  struct stat old {};
  const bool existed = stat(target.c_str(), &old) == 0;
  // From here on a signal that would end the process waits until the temporary file is renamed
  // or removed again.
  const THeldSignals held;
  // A name of our own beside the target: the rename below stays within one file system.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = (folder / (TemporaryPrefix(target.filename().string()) + std::to_string(getpid()) +
                           "-" + std::to_string(attempt)))
                    .string();
    // A new file gets 0644 less the umask; a replaced one gets the old mode below.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                existed ? 0600 : 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    // Translators: the folder, then the system's reason.
    error = Language::Fill("cannot write in %s: %s", {folder.string(), Reason(errno)});
    return false;
  }
  auto fail = [&](const std::string& what) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    // Translators: the file, then the system's reason.
    error = Language::Fill("cannot write %s: %s", {target.string(), what});
    return false;
  };
  if (existed) {
    fchmod(fd, old.st_mode & 07777);
    // Root editing another user's file leaves it theirs; anyone else cannot, and need not.
    if (geteuid() == 0 && fchown(fd, old.st_uid, old.st_gid) != 0) return fail(Reason(errno));
  }
  if (!WriteAll(fd, content)) return fail(Reason(errno));
  if (fsync(fd) != 0) return fail(Reason(errno));
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(Reason(errno));
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(Reason(errno));
  // The rename itself lasts only once the folder is on disk too.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return true;
}

TEditOutcome EditFile(const std::string& path, std::size_t maxBytes,
                      const std::function<TFileEdit(const TFileRead&)>& edit, std::string& error) {
  auto refuse = [&](const std::string& why) {
    error = why;
    return TEditOutcome::Failed;
  };
  // The file the edit changes: path, or where its link leads, once the link and the folder it
  // lies in are seen to be the user's own.
  std::filesystem::path target = path;
  struct stat link {};
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (auto why = OtherOwnersFolder(FolderOf(path))) return refuse(*why);
    if (auto why = OtherOwner(path, link.st_uid, true)) return refuse(*why);
    const std::optional<TLinkTarget> followed = FollowLinks(path);
    if (!followed) return refuse(Language::Fill("the links of %s lead nowhere: they loop", {path}));
    target = followed->Path;
  }
  const std::filesystem::path folder = FolderOf(target);
  struct stat folderInfo {};
  if (::stat(folder.c_str(), &folderInfo) == 0) {
    if (auto why = OtherOwner(folder.string(), folderInfo.st_uid)) return refuse(*why);
  } else if (errno == ENOENT) {
    // No folder, so no file: only an edit that writes one makes the folders.
    TFileRead missing;
    missing.Status = TFileRead::Missing;
    const TFileEdit first = edit(missing);
    if (first.Action == TFileEdit::Keep) return TEditOutcome::Unchanged;
    if (first.Action == TFileEdit::Refuse) return refuse(first.Text);
    const std::filesystem::path existing = NearestExisting(folder);
    struct stat existingInfo {};
    // Root's folders are made for root alone; elsewhere a folder of another user stays theirs.
    if (::stat(existing.c_str(), &existingInfo) == 0 && existingInfo.st_uid != 0)
      if (auto why = OtherOwner(existing.string(), existingInfo.st_uid))
        // Translators: the folder, then why it cannot be made, e.g. "/home/alice belongs to
        // alice, not to bob: ...".
        return refuse(Language::Fill("cannot make %s: %s", {folder.string(), *why}));
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made)
      return refuse(
          Language::Fill("cannot create the folder %s: %s", {folder.string(), made.message()}));
  } else {
    // Translators: the folder, then the system's reason.
    return refuse(
        Language::Fill("cannot reach the folder %s: %s", {folder.string(), Reason(errno)}));
  }

  TEditLock lock;
  if (!lock.Lock((folder / ("." + target.filename().string() + ".lock")).string(), error))
    return TEditOutcome::Failed;
  RemoveStaleTemporaries(target);
  // The target was found to be no link; one put there since is not followed.
  const TFileRead read = ReadWholeFile(target.string(), maxBytes, false);
  const bool opened = read.Status != TFileRead::Missing && read.Status != TFileRead::Failed;
  if (opened)
    if (auto why = OtherOwner(target.string(), read.Owner)) return refuse(*why);
  const TFileEdit change = edit(read);
  if (change.Action == TFileEdit::Refuse) return refuse(change.Text);
  if (change.Action == TFileEdit::Keep) return TEditOutcome::Unchanged;
  if (read.Status == TFileRead::Read && change.Text == read.Text) return TEditOutcome::Unchanged;
  if (opened && (read.Mode & S_IWUSR) == 0)
    // Translators: the file, then its mode in octal (0444).
    return refuse(Language::Fill("%s is read-only (mode %s): its owner may not write it, so it is "
                                 "left as it is",
                                 {target.string(), ModeText(read.Mode)}));
  if (!ReplaceFileAtomically(target.string(), change.Text, error)) return TEditOutcome::Failed;
  return TEditOutcome::Changed;
}

std::optional<std::string> WritableByOthers(const std::string& path, const TFileRead& read) {
  const uid_t me = geteuid();
  // Translators: "root" is the name of the user, kept as it is; then the user this program
  // runs as.
  const std::string trusted = me == 0 ? "root" : Language::Fill("root and %s", {UserLabel(me)});
  // The file itself, or with folder one of its folders.
  auto check = [&](const std::string* folder, uid_t owner,
                   mode_t mode) -> std::optional<std::string> {
    if (owner != 0 && owner != me) {
      if (!folder) {
        // Translators: the owner of the file.
        return Language::Fill("it belongs to %s", {UserLabel(owner)});
      }
      // Translators: the folder, then its owner.
      return Language::Fill("its folder %s belongs to %s", {*folder, UserLabel(owner)});
    }
    if ((mode & (S_IWGRP | S_IWOTH)) != 0) {
      if (!folder) {
        // Translators: the users trusted ("root", or "root and alice"), then the mode in octal
        // (0666).
        return Language::Fill("users other than %s may write it (mode %s)",
                              {trusted, ModeText(mode)});
      }
      // Translators: the users trusted ("root", or "root and alice"), the folder, then its mode
      // in octal (0777).
      return Language::Fill("users other than %s may write its folder %s (mode %s)",
                            {trusted, *folder, ModeText(mode)});
    }
    return std::nullopt;
  };
  if (auto why = check(nullptr, read.Owner, read.Mode)) return why;
  // The folder that holds the name, where a link could be put in its place, and the one that
  // holds the file it leads to.
  std::vector<std::filesystem::path> folders{FolderOf(path)};
  if (const std::optional<TLinkTarget> followed = FollowLinks(path))
    if (FolderOf(followed->Path) != FolderOf(path).lexically_normal())
      folders.push_back(FolderOf(followed->Path));
  for (const std::filesystem::path& folder : folders) {
    struct stat info {};
    const std::string name = folder.string();
    if (::stat(folder.c_str(), &info) != 0)
      return Language::Fill("its folder %s cannot be read", {name});
    if (auto why = check(&name, info.st_uid, info.st_mode)) return why;
  }
  return std::nullopt;
}

} // namespace Platform
