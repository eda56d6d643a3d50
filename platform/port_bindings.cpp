#include "port_bindings.h"

#include "accounts.h"
#include "files.h"
#include "language.h"
#include "network_address.h"
#include "network_words.h"
#include "serial_devices.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <unistd.h>

namespace Serial {
namespace {

// A binding as the resolution keeps it; an empty path is no binding.
struct TBound {
  std::string Path;
  std::string File;
  int Line = 0;
};

std::array<TBound, MaxBoundPort + 1> OptionBindings;
std::array<TBound, MaxBoundPort + 1> UserBindings;
std::array<TBound, MaxBoundPort + 1> SystemBindings;

// Bindings files are a few lines; anything bigger is not one.
constexpr std::size_t MaxBindingsFileBytes = 1 << 20;

// What a message quotes of a line, and how many problems of a file are told one by one: enough
// to mend a file by, few enough for a message box.
constexpr std::size_t MaxExcerptBytes = 100;
constexpr std::size_t MaxProblemsTold = 10;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

// One line of a bindings file as read.
struct TLine {
  enum TKind { Empty, Binding, Problem } Kind = Empty;
  int Port = 0;
  std::string Path;
  std::string What;                        // for a problem
  std::size_t Comment = std::string::npos; // where its comment begins
};

// Where the comment of a line begins: at a '#' that is the first thing on the line but blanks,
// or that follows a blank. A '#' inside a word is part of it, as in the names udev gives
// (/dev/serial/by-id/usb-...A#1-if00-port0).
std::size_t CommentStart(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at)
    if (text[at] == '#' && (at == 0 || IsBlank(text[at - 1]))) return at;
  return std::string_view::npos;
}

bool IsControl(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// text quoted for a message: whole up to MaxExcerptBytes bytes, else cut there (never inside a
// UTF-8 sequence), ended by "…" and followed by its length, so that a line of any length gives a
// message of a few words.
std::string Quoted(std::string_view text) {
  if (text.size() <= MaxExcerptBytes) return "'" + std::string(text) + "'";
  std::size_t cut = MaxExcerptBytes;
  // Back to the start of the character cut through: continuation bytes are 10xxxxxx.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
       ++back)
    --cut;
  // Translators: the start of a line, cut short, then the line's length. English says "bytes"
  // for any number.
  return Language::FillCount("'%s\u2026' (%s bytes)", "'%s\u2026' (%s bytes)", text.size(),
                             {text.substr(0, cut), std::to_string(text.size())});
}

TLine ParseLine(std::string_view text) {
  TLine line;
  line.Comment = CommentStart(text);
  std::string_view content = Trim(text.substr(0, line.Comment));
  if (content.empty()) return line;
  line.Kind = TLine::Problem;
  const std::size_t equals = content.find('=');
  if (equals == std::string_view::npos) {
    // Translators: "COMn = PATH" is how a line of the file reads, kept as it is.
    line.What = Language::Text("expected COMn = PATH, found no '='");
    return line;
  }
  const std::string_view name = Trim(content.substr(0, equals));
  const std::string_view path = Trim(content.substr(equals + 1));
  const auto port = ParsePortName(name);
  if (!port) {
    // Translators: the name as the line gives it, quoted, then the highest port number.
    line.What = Language::Fill("%s is not a port from COM1 to COM%s",
                               {Quoted(name), std::to_string(MaxBoundPort)});
  } else if (path.empty()) {
    // Translators: the port, e.g. COM3.
    line.What = Language::Fill("%s names no device", {PortName(*port)});
  } else if (IsNetworkName(path)) {
    const TNetworkParse parsed = ParseNetworkAddress(path);
    if (parsed.Address) {
      line.Kind = TLine::Binding;
      line.Port = *port;
      line.Path = path;
    } else {
      line.What = Language::Fill(
          // Translators: the device as the line gives it, quoted, then why it does not read, e.g.
          // "it gives no host".
          "the device %s is not a valid network device name: %s",
          {Quoted(path), NetworkNameProblemText(parsed)});
    }
  } else if (path.front() != '/') {
    // Translators: the device as the line gives it, quoted.
    line.What = Language::Fill("the device %s is not an absolute path", {Quoted(path)});
  } else if (std::find_if(path.begin(), path.end(), IsControl) != path.end()) {
    // A NUL would end the path where the device is opened, and a program shows the rest.
    // Translators: the device as the line gives it, quoted.
    line.What = Language::Fill("the device %s holds a control character", {Quoted(path)});
  } else {
    line.Kind = TLine::Binding;
    line.Port = *port;
    line.Path = path;
  }
  return line;
}

// The lines of a text, each without its line break; a last line without one counts too.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Why a bindings file that read gave cannot be read: as the words after "FILE: " of a problem,
// or with file as a sentence that names it. Empty when it can, or is missing.
std::string Unreadable(const Platform::TFileRead& read, const std::string* file = nullptr) {
  if (read.Status == Platform::TFileRead::TooLarge) {
    if (file) {
      // Translators: the bindings file.
      return Language::Fill("%s cannot be read: it is larger than a bindings file can be", {*file});
    }
    // Translators: follows the name of a bindings file and ": ".
    return Language::Text("cannot be read: it is larger than a bindings file can be");
  }
  if (read.Status != Platform::TFileRead::Read && read.Status != Platform::TFileRead::Missing) {
    if (file) {
      // Translators: the bindings file, then why, e.g. "it is a folder".
      return Language::Fill("%s cannot be read: %s", {*file, read.Reason()});
    }
    // Translators: follows the name of a bindings file and ": "; then why, e.g. "it is a folder".
    return Language::Fill("cannot be read: %s", {read.Reason()});
  }
  return {};
}

// Reads a bindings file; with trusted, one that someone other than root and the user this
// process runs as may have written gives one problem and no bindings.
TBindingsFile ReadFile(const std::string& file, bool trusted) {
  const Platform::TFileRead read = Platform::ReadWholeFile(file, MaxBindingsFileBytes);
  if (read.Status == Platform::TFileRead::Read) {
    const std::optional<std::string> untrusted =
        trusted ? Platform::WritableByOthers(file, read) : std::nullopt;
    if (!untrusted) return ParseBindings(read.Text, file);
    // Translators: follows the name of the system's bindings file and ": "; then why, e.g. "it
    // belongs to alice".
    return {file, {}, {{file, 0, Language::Fill("is not used: %s", {*untrusted})}}};
  }
  TBindingsFile result;
  result.File = file;
  if (const std::string why = Unreadable(read); !why.empty())
    result.Problems.push_back({file, 0, why});
  return result;
}

void Fill(std::array<TBound, MaxBoundPort + 1>& layer, const TBindingsFile& file) {
  for (TBound& bound : layer)
    bound = {};
  for (const TFileBinding& binding : file.Bindings)
    layer[std::size_t(binding.Port)] = {binding.Path, file.File, binding.Line};
}

} // namespace

std::optional<int> ParsePortName(std::string_view name) {
  if (name.size() < 4 || (name.substr(0, 3) != "COM" && name.substr(0, 3) != "com"))
    return std::nullopt;
  name.remove_prefix(3);
  if (name[0] == '0') return std::nullopt;
  int number = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  if (number < 1 || number > MaxBoundPort) return std::nullopt;
  return number;
}

std::string PortName(int port) {
  return "COM" + std::to_string(port);
}

bool BindPort(int port, std::string path) {
  if (port < 1 || port > MaxBoundPort) return false;
  OptionBindings[std::size_t(port)] = {std::move(path), {}, 0};
  return true;
}

void UnbindPorts() {
  for (auto* layer : {&OptionBindings, &UserBindings, &SystemBindings})
    for (TBound& bound : *layer)
      bound = {};
}

const char* BindingSourceText(TBindingSource source) {
  switch (source) {
  case TBindingSource::Option:
    // Translators: where a binding comes from: a command-line option.
    return Language::Text("option");
  case TBindingSource::UserFile:
    // Translators: where a binding comes from: the user's bindings file.
    return Language::Text("user file");
  case TBindingSource::SystemFile:
    // Translators: where a binding comes from: the system's bindings file.
    return Language::Text("system file");
  case TBindingSource::Default:
    break;
  }
  // Translators: where a binding comes from: nowhere, so the port opens its default device.
  return Language::Text("default");
}

const char* BindingSourceName(TBindingSource source) {
  switch (source) {
  case TBindingSource::Option:
    return "option";
  case TBindingSource::UserFile:
    return "user file";
  case TBindingSource::SystemFile:
    return "system file";
  case TBindingSource::Default:
    break;
  }
  return "default";
}

std::optional<TResolvedPort> ResolvePort(int port) {
  if (port < 1 || port > MaxBoundPort) return std::nullopt;
  const std::size_t index = std::size_t(port);
  const std::pair<const TBound&, TBindingSource> layers[] = {
      {OptionBindings[index], TBindingSource::Option},
      {UserBindings[index], TBindingSource::UserFile},
      {SystemBindings[index], TBindingSource::SystemFile},
  };
  for (const auto& [bound, source] : layers)
    if (!bound.Path.empty()) return TResolvedPort{port, bound.Path, source, bound.File, bound.Line};
  return TResolvedPort{port, "/dev/ttyS" + std::to_string(port - 1), TBindingSource::Default};
}

std::string DevicePath(std::string_view portName) {
  const auto port = ParsePortName(portName);
  if (!port) return {};
  return ResolvePort(*port)->Path;
}

std::string FormatProblem(const TBindingProblem& problem) {
  if (problem.Line <= 0) return problem.File + ": " + problem.What;
  return problem.File + ":" + std::to_string(problem.Line) + ": " + problem.What;
}

TBindingsFile ParseBindings(std::string_view text, const std::string& file) {
  TBindingsFile result;
  result.File = file;
  std::array<int, MaxBoundPort + 1> boundOn{}; // the line that bound each port, 0: none yet
  int number = 0;
  std::size_t problems = 0;
  int firstUntold = 0;
  for (std::string_view text : Lines(text)) {
    ++number;
    TLine line = ParseLine(text);
    if (line.Kind == TLine::Binding && boundOn[std::size_t(line.Port)] != 0) {
      line.Kind = TLine::Problem;
      const std::string earlier = std::to_string(boundOn[std::size_t(line.Port)]);
      // Translators: the port, e.g. COM3, then the number of the line that bound it.
      line.What = Language::Fill("%s is bound already on line %s", {PortName(line.Port), earlier});
    }
    if (line.Kind == TLine::Problem) {
      ++problems;
      if (problems <= MaxProblemsTold) result.Problems.push_back({file, number, line.What});
      if (problems == MaxProblemsTold + 1) firstUntold = number;
    } else if (line.Kind == TLine::Binding) {
      boundOn[std::size_t(line.Port)] = number;
      result.Bindings.push_back({line.Port, line.Path, number});
    }
  }
  if (problems > MaxProblemsTold) {
    const std::size_t untold = problems - MaxProblemsTold;
    const std::string what = Language::FillCount(
        // Translators: how many lines are not told one by one. English says "lines" for any
        // number.
        "%s more lines cannot be read, from this one on",
        "%s more lines cannot be read, from this one on", untold, {std::to_string(untold)});
    result.Problems.push_back({file, firstUntold, what});
  }
  return result;
}

TBindingsFile ReadBindingsFile(const std::string& file) {
  return ReadFile(file, false);
}

TBindingFiles DefaultBindingFiles(const std::string& root) {
  TBindingFiles files;
  files.System = root + "/etc/ups-output/ports.conf";
  // Only an absolute XDG_CONFIG_HOME counts; a relative one is to be ignored.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') {
    files.User = std::string(config) + "/ups-output/ports.conf";
    return files;
  }
  std::string home;
  if (const char* fromEnvironment = std::getenv("HOME"); fromEnvironment && *fromEnvironment)
    home = fromEnvironment;
  else
    home = Platform::HomeFolder(getuid()).value_or(std::string());
  if (!home.empty()) files.User = home + "/.config/ups-output/ports.conf";
  return files;
}

std::vector<TBindingProblem>
LoadBindings(const TBindingFiles& files,
             const std::vector<std::pair<int, std::string>>& optionBindings) {
  std::vector<TBindingProblem> problems;
  struct TLayer {
    const std::string& File;
    std::array<TBound, MaxBoundPort + 1>& Bindings;
    bool Trusted; // only a file that no other user may have written is used
  };
  const TLayer layers[] = {{files.User, UserBindings, false}, {files.System, SystemBindings, true}};
  for (const auto& [file, layer, trusted] : layers) {
    TBindingsFile read;
    if (!file.empty()) read = ReadFile(file, trusted);
    Fill(layer, read);
    problems.insert(problems.end(), read.Problems.begin(), read.Problems.end());
  }
  for (const auto& [port, path] : optionBindings)
    BindPort(port, path);
  return problems;
}

std::optional<std::string> UnwritablePath(std::string_view path, bool relativeAllowed) {
  if (path.empty()) return Language::Text("the device path is empty");
  if (Trim(path) != path) return Language::Text("the device path begins or ends with a blank");
  for (std::size_t at = 0; at < path.size(); ++at) {
    if (IsControl(path[at]))
      return Language::Text("the device path holds a line break or another control character");
    if (path[at] == '#' && at > 0 && IsBlank(path[at - 1]))
      return Language::Text("the device path holds a blank and then '#', which a bindings file "
                            "reads as the start of a comment");
  }
  if (path.front() == '#')
    return Language::Text("the device path begins with '#', which a bindings file reads as the "
                          "start of a comment");
  if (IsNetworkName(path)) {
    const TNetworkParse parsed = ParseNetworkAddress(path);
    if (!parsed.Address) {
      // Translators: why the device name does not read, e.g. "it gives no host".
      return Language::Fill("the device is not a valid network device name: %s",
                            {NetworkNameProblemText(parsed)});
    }
    return std::nullopt;
  }
  if (!relativeAllowed && path.front() != '/')
    return Language::Text("the device path is not absolute");
  return std::nullopt;
}

std::optional<std::string> BindablePath(const TSerialDevice& device) {
  for (const std::string& path : {device.BindName(), device.Node})
    if (!UnwritablePath(path)) return path;
  return std::nullopt;
}

std::string EditBindings(std::string_view text, int port, const std::string* path) {
  std::string edited;
  bool written = false;
  for (std::string_view lineText : Lines(text)) {
    const TLine line = ParseLine(lineText);
    if (line.Kind == TLine::Binding && line.Port == port) {
      if (path && !written) {
        edited += PortName(port) + " = " + *path;
        if (line.Comment != std::string::npos)
          edited += " " + std::string(lineText.substr(line.Comment));
        edited += '\n';
        written = true;
      }
      continue;
    }
    edited.append(lineText);
    edited += '\n';
  }
  if (path && !written) edited += PortName(port) + " = " + *path + "\n";
  return edited;
}

TBindingSave EditBindingsFile(const std::string& file, int port, const std::string& path) {
  TBindingSave save;
  if (port < 1 || port > MaxBoundPort) {
    // Translators: the port, e.g. COM65.
    save.Error = Language::Fill("there is no port %s", {PortName(port)});
    return save;
  }
  if (!path.empty()) {
    if (auto why = UnwritablePath(path)) {
      save.Error = *why;
      return save;
    }
  }
  const Platform::TEditOutcome outcome = Platform::EditFile(
      file, MaxBindingsFileBytes,
      [&](const Platform::TFileRead& read) {
        if (const std::string why = Unreadable(read, &file); !why.empty())
          return Platform::TFileEdit{Platform::TFileEdit::Refuse, why};
        const TBindingsFile parsed = ParseBindings(read.Text, file);
        save.Problems = parsed.Problems;
        // Unbinding a port the file does not bind leaves the file as it is, not there included.
        const auto bindsPort = [&](const TFileBinding& binding) { return binding.Port == port; };
        if (path.empty() && std::none_of(parsed.Bindings.begin(), parsed.Bindings.end(), bindsPort))
          return Platform::TFileEdit{};
        return Platform::TFileEdit{Platform::TFileEdit::Write,
                                   EditBindings(read.Text, port, path.empty() ? nullptr : &path)};
      },
      save.Error);
  save.Outcome = outcome == Platform::TEditOutcome::Changed     ? TBindingSave::Saved
                 : outcome == Platform::TEditOutcome::Unchanged ? TBindingSave::Unchanged
                                                                : TBindingSave::Failed;
  return save;
}

bool SaveBinding(const std::string& file, int port, const std::string& path, std::string& error) {
  TBindingSave save = EditBindingsFile(file, port, path);
  error = std::move(save.Error);
  return save.Outcome != TBindingSave::Failed;
}

} // namespace Serial
