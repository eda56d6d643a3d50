// What a port name COMn opens. Three kinds of binding decide it, the first that has one wins:
// a binding made for this run (a command-line option), one from the user's bindings file, one
// from the system's bindings file; a port bound nowhere opens /dev/ttyS(n-1).
//
// A bindings file holds one binding a line, "COMn = PATH" (blanks around "=" optional), with
// comments and blank lines. A comment starts at a "#" that begins a line (after blanks) or
// follows a blank, and runs to the end of the line; a "#" inside a word is part of it, as in
// the /dev/serial/by-id names udev gives. The user's file is
// $XDG_CONFIG_HOME/ups-output/ports.conf (~/.config/ups-output/ports.conf when that is not
// set), the system's /etc/ups-output/ports.conf. The system's file is used only while no user
// but root (and the user the program runs as) can have written it or its folder; the user's
// file is edited only by its owner, under a lock (see Platform::EditFile).
//
// The bindings are process-wide, meant to be made at start-up by the one thread that later
// opens ports.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Serial {

// Ports COM1 to COM64 can be bound.
constexpr int MaxBoundPort = 64;

// The window's port list has the entries COM1 to COM8; `ports` always lists these, and higher
// ones only where something binds them.
constexpr int WindowPortCount = 8;

// "COM3" (or "com3") gives 3; nothing for any other text, a leading zero or a number outside 1
// to MaxBoundPort included.
std::optional<int> ParsePortName(std::string_view name);

// The name of port 3: "COM3".
std::string PortName(int port);

// Binds a port for this run, above the files. False when port is outside 1 to MaxBoundPort.
bool BindPort(int port, std::string path);

// Forgets every binding: those made for this run and those read from files.
void UnbindPorts();

enum class TBindingSource { Option, UserFile, SystemFile, Default };

// "option", "user file", "system file", "default": the stable names, for scripts and JSON.
const char* BindingSourceName(TBindingSource source);

// The same words in the user's language, for a person.
const char* BindingSourceText(TBindingSource source);

// What a port opens and why.
struct TResolvedPort {
  int Port = 0;
  std::string Path;
  TBindingSource Source = TBindingSource::Default;
  std::string File; // the bindings file, for a binding from one
  int Line = 0;     // its line there, counted from 1
};

// Resolves a port number; nothing when it is outside 1 to MaxBoundPort.
std::optional<TResolvedPort> ResolvePort(int port);

// The device path a port name opens; empty for a name that is no port.
std::string DevicePath(std::string_view portName);

// A line of a bindings file that could not be read, or a file that could not be read or is not
// used at all (Line 0). What says what is wrong, in words; what it quotes of the line is cut to
// about a hundred bytes.
struct TBindingProblem {
  std::string File;
  int Line = 0;
  std::string What;
};

// "FILE:LINE: WHAT", or "FILE: WHAT" for the file as a whole.
std::string FormatProblem(const TBindingProblem& problem);

struct TFileBinding {
  int Port = 0;
  std::string Path;
  int Line = 0;
};

// What a bindings file gave: its bindings in file order, each port at most once (the first
// line that names it), and the lines that could not be read.
struct TBindingsFile {
  std::string File;
  std::vector<TFileBinding> Bindings;
  std::vector<TBindingProblem> Problems;
};

// Reads the text of a bindings file; file names it in the problems. A line is a problem when it
// has no "=", names no port from COM1 to COM64, names no device, a device path that is not
// absolute or one that holds a control character (a NUL, a tab, ESC), a network device name
// that does not read (see ParseNetworkAddress), or names a port an earlier line bound already. The
// first ten problem lines are told one by one; any more are told as one more problem, on the first
// line not told: "N more lines cannot be read, from this one on".
TBindingsFile ParseBindings(std::string_view text, const std::string& file);

// Reads a bindings file. A missing file gives no bindings and no problem; a file that exists
// but cannot be read (no permission, a folder, too large) gives one problem with Line 0.
TBindingsFile ReadBindingsFile(const std::string& file);

// The two bindings files. An empty name stands for no file.
struct TBindingFiles {
  std::string User;
  std::string System;
};

// The user's file from XDG_CONFIG_HOME (when set to an absolute path), else from HOME, else from
// the password database; the system's file under root ("" for the running system).
TBindingFiles DefaultBindingFiles(const std::string& root = {});

// The bindings a program starts with. Reads both files and makes their bindings the file
// bindings of the resolution, in place of any read before, then binds each port of
// optionBindings (port number and device path, as a command line gives them) for this run, above
// the files. Gives the problems of both files, user file first; the lines that could be read are
// used all the same. A system file that a user other than root and the one this process runs as
// owns or may write, or whose folder they own or may write (see Platform::WritableByOthers), is
// not used at all: one problem (Line 0) names it and says why. A port of optionBindings outside
// 1 to MaxBoundPort is left unbound, as BindPort leaves it.
std::vector<TBindingProblem>
LoadBindings(const TBindingFiles& files,
             const std::vector<std::pair<int, std::string>>& optionBindings = {});

// Why path cannot be written into a bindings file so that it reads back the same: empty, not
// absolute (unless relativeAllowed, for a caller that makes it absolute afterwards), with a line
// break or another control character, with blanks at either end, or with a "#" that a bindings
// file reads as the start of a comment (at the start, or after a blank). A network device name
// (see network_address.h) takes the place of an absolute path, and must read. Nothing when it
// can.
std::optional<std::string> UnwritablePath(std::string_view path, bool relativeAllowed = false);

struct TSerialDevice;

// The path that binds device: its stable name (TSerialDevice::BindName) when a bindings file can
// hold it, else its node when one can; nothing when neither can.
std::optional<std::string> BindablePath(const TSerialDevice& device);

// The text of a bindings file with port bound to path, or with its binding removed when path is
// null. Every other line stays as it was, comments and unreadable lines included. Binding
// rewrites the first line that binds the port, keeping its comment, and drops any later ones;
// a port not bound yet gets a line of its own at the end. Every line of the result ends in a
// line break.
std::string EditBindings(std::string_view text, int port, const std::string* path);

// How EditBindingsFile went.
struct TBindingSave {
  enum TOutcome {
    Saved,     // the file now binds port as asked
    Unchanged, // it did already: bound so, or (unbinding) not bound
    Failed,    // nothing was changed; Error says why
  };
  TOutcome Outcome = Failed;
  std::string Error;
  std::vector<TBindingProblem> Problems; // the lines that could not be read, as the edit found them
};

// Binds port to path in the bindings file, or removes its binding when path is empty, creating
// the file and its folder when missing (never for an unbinding). The file is read, edited (see
// EditBindings) and replaced atomically under the lock of Platform::EditFile, which both
// programs take, so that edits at once each see the one before; only the user who owns the file
// and its folder edits it. Failed with a reason when path cannot be written into the file, when
// the file exists but cannot be read, when it belongs to another user or is read-only (see
// Platform::EditFile), or when it cannot be written.
TBindingSave EditBindingsFile(const std::string& file, int port, const std::string& path);

// EditBindingsFile for a caller that asks only whether it failed: false with the reason in error.
bool SaveBinding(const std::string& file, int port, const std::string& path, std::string& error);

} // namespace Serial
