#include "files.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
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

} // namespace

std::string TFileRead::Reason() const {
  switch (Status) {
  case Folder:
    return "it is a folder";
  case NotRegularFile:
    return "it is not a regular file";
  case TooLarge:
    return "it is too large";
  case Failed:
    return Platform::Reason(Error);
  case Read:
  case Missing:
    break;
  }
  return {};
}

TFileRead ReadWholeFile(const std::string& path, std::size_t maxBytes) {
  TFileRead read;
  // Non-blocking, so that opening a fifo returns at once and is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    read.Error = errno;
    read.Status = read.Error == ENOENT ? TFileRead::Missing : TFileRead::Failed;
    return read;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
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
    error = "cannot create the folder " + folder.string() + ": " + made.message();
    return false;
  }

  struct stat old {};
  const bool existed = stat(target.c_str(), &old) == 0;
  // A name of our own beside the target: the rename below stays within one file system.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = (folder / ("." + target.filename().string() + ".new-" + std::to_string(getpid()) +
                           "-" + std::to_string(attempt)))
                    .string();
    // A new file gets 0644 less the umask; a replaced one gets the old mode below.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                existed ? 0600 : 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = "cannot write in " + folder.string() + ": " + Reason(errno);
    return false;
  }
  auto fail = [&](const std::string& what) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    error = "cannot write " + target.string() + ": " + what;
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

} // namespace Platform
