/*
 * Tests the serial-port bindings: parsing and editing text of "COMn = PATH" lines, loading a user
 * and a system file under command-line bindings, and saving edits to disk. LoadBindings, BindPort
 * and UnbindPorts change one process-wide set of bindings that ResolvePort and DevicePath read, so
 * each test that loads or binds ends with UnbindPorts, leaving the defaults for the next one. An
 * unbound COMn resolves to /dev/ttyS(n-1): COM3 to /dev/ttyS2, COM4 to /dev/ttyS3. ParseBindings
 * and EditBindings work on text alone, while ReadBindingsFile, SaveBinding and EditBindingsFile
 * also check the file, its folder, their owners and their modes.
 */
#include "file_size_limit.h"
#include "port_bindings.h"
#include "ricomm.h"
#include "sim_fixture.h"
#include "temp_folder.h"
#include "terminal_text.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Serial::TBindingSource;

// One problem a case expects: its 1-based line and a part of its message, matched with find, so
// Says may be any piece of the whole text.
struct TExpectedProblem {
  int Line;
  const char* Says;
};

struct TFileCase {
  const char* Name;
  std::string Text;
  std::vector<Serial::TFileBinding> Bindings;
  std::vector<TExpectedProblem> Problems;
};

// A '#' starts a comment only at the start of a line or after a blank, and ports run from COM1 to
// COM64 with no leading zero. A second binding of a port is a problem that names the line of the
// first, and the first binding stays. Bad lines leave the good ones around them in use. In
// NulInPath the explicit length of 20 keeps the NUL and the "/junk" after it; without it the
// string would end at the NUL.
const TFileCase FileCases[] = {
    {"Empty", "", {}, {}},
    {"CommentsAndBlankLines", "# the UPS in the closet\n\n  \t\n#COM1 = /dev/ttyS0\n", {}, {}},
    {"BlanksAroundEquals", "COM1 = /dev/ttyUSB0\n", {{1, "/dev/ttyUSB0", 1}}, {}},
    {"NoBlanksNoLastLineBreak", "COM2=/dev/ttyACM0", {{2, "/dev/ttyACM0", 1}}, {}},
    {"TabsCommentAndCarriageReturn",
     "\tCOM3\t=\t/dev/serial/by-id/usb-FTDI_FT232R-if00-port0   # the UPS\r\n",
     {{3, "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", 1}},
     {}},
    {"LowerCaseName", "com4 = /dev/ttyS9\n", {{4, "/dev/ttyS9", 1}}, {}},
    {"PathWithEquals", "COM5 = /dev/x=y\n", {{5, "/dev/x=y", 1}}, {}},
    {"HighestPort", "COM64 = /dev/ttyUSB9\n", {{64, "/dev/ttyUSB9", 1}}, {}},
    {"NoEquals", "COM1 /dev/ttyUSB0\n", {}, {{1, "expected COMn = PATH, found no '='"}}},
    {"NotAPort", "LPT1 = /dev/lp0\n", {}, {{1, "'LPT1' is not a port from COM1 to COM64"}}},
    {"PortTooHigh", "COM65 = /dev/x\n", {}, {{1, "'COM65' is not a port from COM1 to COM64"}}},
    {"LeadingZero", "COM01 = /dev/x\n", {}, {{1, "'COM01' is not a port"}}},
    {"NoName", "= /dev/x\n", {}, {{1, "'' is not a port"}}},
    {"EmptyPath", "COM1 =   # to do\n", {}, {{1, "COM1 names no device"}}},
    {"RelativePath", "COM1 = ttyUSB0\n", {}, {{1, "the device 'ttyUSB0' is not an absolute path"}}},
    {"PortTwice",
     "COM1 = /dev/a\ncom1 = /dev/b\n",
     {{1, "/dev/a", 1}},
     {{2, "COM1 is bound already on line 1"}}},
    // What bind refuses to write is a problem when read: a NUL would end the path where it is
    // opened, while the rest of it shows in a list.
    {"NulInPath",
     std::string("COM2 = /dev/x\0/junk\n", 20),
     {},
     {{1, "holds a control character"}}},
    {"EscapeInPath", "COM2 = /dev/\x1b[2J\n", {}, {{1, "holds a control character"}}},
    {"TabInsidePath", "COM2 = /dev/a\tb\n", {}, {{1, "holds a control character"}}},
    // udev keeps '#' in /dev/serial/by-id names: only a '#' after a blank starts a comment.
    {"HashInsideAPath",
     "COM1 = /dev/serial/by-id/usb-Maker_UPS_A#1-if00-port0\n",
     {{1, "/dev/serial/by-id/usb-Maker_UPS_A#1-if00-port0", 1}},
     {}},
    {"HashAfterABlankStartsAComment",
     "COM1=/dev/a#1\t# rack\nCOM2 = /dev/b #c\n",
     {{1, "/dev/a#1", 1}, {2, "/dev/b", 2}},
     {}},
    {"IndentedCommentLine", "   # COM1 = /dev/x\n", {}, {}},
    {"GoodLinesAroundBadOnes",
     "# ports\nCOM1 = /dev/a\nbogus\n\nCOM2=/dev/b\nCOM3 =\n",
     {{1, "/dev/a", 2}, {2, "/dev/b", 5}},
     {{3, "no '='"}, {6, "COM3 names no device"}}},
};

// Takes each TFileCase as its parameter and adds nothing else.
class BindingsFileLines : public testing::TestWithParam<TFileCase> {};

// Parses each case under a made-up file name, then compares bindings and problems pairwise, in
// order.
TEST_P(BindingsFileLines, GiveTheirBindingsAndProblems) {
  const TFileCase& c = GetParam();
  // The name is only a label for the problems; no file is read.
  const Serial::TBindingsFile file = Serial::ParseBindings(c.Text, "/home/u/ports.conf");
  // Asserted, not expected, so the indexing below never runs past the end of either vector.
  ASSERT_EQ(file.Bindings.size(), c.Bindings.size());
  for (std::size_t i = 0; i < c.Bindings.size(); ++i) {
    EXPECT_EQ(file.Bindings[i].Port, c.Bindings[i].Port);
    EXPECT_EQ(file.Bindings[i].Path, c.Bindings[i].Path);
    EXPECT_EQ(file.Bindings[i].Line, c.Bindings[i].Line);
  }
  ASSERT_EQ(file.Problems.size(), c.Problems.size());
  for (std::size_t i = 0; i < c.Problems.size(); ++i) {
    const Serial::TBindingProblem& problem = file.Problems[i];
    EXPECT_EQ(problem.File, "/home/u/ports.conf");
    EXPECT_EQ(problem.Line, c.Problems[i].Line);
    EXPECT_NE(problem.What.find(c.Problems[i].Says), std::string::npos) << problem.What;
    // A problem is formatted as "file:line: what", e.g. "/home/u/ports.conf:3: no '='".
    EXPECT_EQ(Serial::FormatProblem(problem),
              "/home/u/ports.conf:" + std::to_string(c.Problems[i].Line) + ": " + problem.What);
  }
}

// Each case's Name becomes its test name, so every name has to be a valid identifier and unique.
INSTANTIATE_TEST_SUITE_P(Bindings, BindingsFileLines, testing::ValuesIn(FileCases),
                         [](auto& I) { return std::string(I.param.Name); });

// One layout of COM3's bindings: nullptr in Option, User or System means no binding of that kind;
// Path and Source are what COM3 must resolve to.
struct TPrecedenceCase {
  const char* Name;
  const char* Option; // nullptr: no binding of that kind
  const char* User;
  const char* System;
  const char* Path;
  TBindingSource Source;
};

// The order is command-line option, then user file, then system file, then the /dev/ttyS2 default.
const TPrecedenceCase PrecedenceCases[] = {
    {"NoneGivesTheDefault", nullptr, nullptr, nullptr, "/dev/ttyS2", TBindingSource::Default},
    {"SystemFile", nullptr, nullptr, "/dev/sys", "/dev/sys", TBindingSource::SystemFile},
    {"UserFile", nullptr, "/dev/user", nullptr, "/dev/user", TBindingSource::UserFile},
    {"UserOverSystem", nullptr, "/dev/user", "/dev/sys", "/dev/user", TBindingSource::UserFile},
    {"OptionOverBothFiles", "/dev/opt", "/dev/user", "/dev/sys", "/dev/opt",
     TBindingSource::Option},
    {"OptionAlone", "/dev/opt", nullptr, nullptr, "/dev/opt", TBindingSource::Option},
};

class BindingPrecedence : public testing::TestWithParam<TPrecedenceCase> {};

TEST_P(BindingPrecedence, FirstBindingWins) {
  const TPrecedenceCase& c = GetParam();
  TTempFolder folder;
  // Each file also binds COM1, which nothing else binds, so it is seen to be read.
  const Serial::TBindingFiles files{
      folder.Write("user.conf", c.User ? "COM1 = /dev/u1\n# COM3\nCOM3 = " + std::string(c.User)
                                       : "COM1 = /dev/u1\n"),
      folder.Write("system.conf",
                   "COM2 = /dev/s2\n" + (c.System ? "COM3 = " + std::string(c.System) : ""))};
  // Only a system file that no one else may write is used, whatever the umask.
  ASSERT_EQ(chmod(files.System.c_str(), 0644), 0);
  // The files are loaded first and the option is bound over them, so the option must win even
  // though it came last.
  EXPECT_TRUE(Serial::LoadBindings(files).empty());
  // The port is given as its number, 3, not as "COM3".
  if (c.Option) Serial::BindPort(3, c.Option);

  const auto resolved = Serial::ResolvePort(3);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->Path, c.Path);
  EXPECT_EQ(resolved->Source, c.Source);
  EXPECT_EQ(Serial::DevicePath("COM3"), c.Path);
  // Only a binding from a file has a file and a line to report.
  if (c.Source == TBindingSource::UserFile) {
    EXPECT_EQ(resolved->File, files.User);
    EXPECT_EQ(resolved->Line, 3);
  } else if (c.Source == TBindingSource::SystemFile) {
    EXPECT_EQ(resolved->File, files.System);
    EXPECT_EQ(resolved->Line, 2);
  }
  EXPECT_EQ(Serial::DevicePath("COM1"), "/dev/u1");
  EXPECT_EQ(Serial::DevicePath("COM2"), "/dev/s2");
  // COM4 is bound by nothing, so it falls back to /dev/ttyS3.
  EXPECT_EQ(Serial::DevicePath("COM4"), "/dev/ttyS3");

  // Clears the file bindings too, not only the option: COM1 and COM3 go back to their defaults.
  Serial::UnbindPorts();
  EXPECT_EQ(Serial::DevicePath("COM1"), "/dev/ttyS0") << "file bindings outlived UnbindPorts";
  EXPECT_EQ(Serial::DevicePath("COM3"), "/dev/ttyS2");
}

INSTANTIATE_TEST_SUITE_P(Bindings, BindingPrecedence, testing::ValuesIn(PrecedenceCases),
                         [](auto& I) { return std::string(I.param.Name); });

// Loading two files that do not exist gives no problems at all.
TEST(BindingFiles, MissingIsNoProblemUnreadableIsOneAndGoodLinesAreUsedAnyway) {
  TTempFolder folder;
  EXPECT_TRUE(Serial::LoadBindings({folder / "none.conf", folder / "nor-this.conf"}).empty());

  // A folder where the file should be: it exists and cannot be read.
  std::filesystem::create_directories(folder / "folder.conf");
  const std::string bad = folder.Write("bad.conf", "COM1 = /dev/good\nCOM2 /dev/bad\n");
  const auto problems = Serial::LoadBindings({bad, folder / "folder.conf"});
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(Serial::FormatProblem(problems[0]), bad + ":2: expected COMn = PATH, found no '='");
  EXPECT_EQ(problems[1].Line, 0);
  EXPECT_EQ(Serial::FormatProblem(problems[1]),
            folder / "folder.conf" + ": cannot be read: it is a folder");
  EXPECT_EQ(Serial::DevicePath("COM1"), "/dev/good");
  EXPECT_EQ(Serial::DevicePath("COM2"), "/dev/ttyS1");

  ASSERT_EQ(mkfifo((folder / "fifo.conf").c_str(), 0600), 0);
  // Reads one file without loading it. A FIFO would block an open until a writer came, so it must
  // be refused by its type.
  const auto fifo = Serial::ReadBindingsFile(folder / "fifo.conf");
  ASSERT_EQ(fifo.Problems.size(), 1u) << "a fifo must be refused, not waited on";
  EXPECT_EQ(fifo.Problems[0].What, "cannot be read: it is not a regular file");
  // Bindings files are a few lines: a larger one is not one, and is not read at all.
  const auto large =
      Serial::ReadBindingsFile(folder.Write("large.conf", std::string((1 << 20) + 1, '#')));
  // (1 << 20) + 1 is 1,048,577 bytes, one byte over 1 MiB.
  ASSERT_EQ(large.Problems.size(), 1u);
  EXPECT_EQ(large.Problems[0].What, "cannot be read: it is larger than a bindings file can be");

  // Reading again replaces what was read before.
  EXPECT_TRUE(Serial::LoadBindings({folder / "none.conf", {}}).empty());
  // Loading again with only a missing user file and no system file drops the earlier COM1 binding:
  // a load replaces the earlier bindings and does not merge with them.
  EXPECT_EQ(Serial::DevicePath("COM1"), "/dev/ttyS0");
  Serial::UnbindPorts();
}

// The second argument of LoadBindings holds command-line bindings as {port, path}, placed above
// both files.
TEST(BindingFiles, LoadBindingsPutsTheCommandLineAboveThem) {
  TTempFolder folder;
  const std::string user = folder.Write("user.conf", "COM1 = /dev/u1\nCOM2 = /dev/u2\nbogus\n");
  const auto problems = Serial::LoadBindings({user, {}}, {{2, "/dev/option"}, {3, "/dev/three"}});
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(Serial::FormatProblem(problems[0]), user + ":3: expected COMn = PATH, found no '='");
  EXPECT_EQ(Serial::DevicePath("COM1"), "/dev/u1") << "the lines that could be read are not used";
  EXPECT_EQ(Serial::ResolvePort(2)->Source, TBindingSource::Option);
  EXPECT_EQ(Serial::DevicePath("COM2"), "/dev/option");
  EXPECT_EQ(Serial::DevicePath("COM3"), "/dev/three");
  Serial::UnbindPorts();
}

// The user file goes under XDG_CONFIG_HOME when it is set and absolute, else under HOME/.config.
// The system file goes under /etc, or under the root path given.
TEST(BindingFiles, WhereTheyAre) {
  {
    TScopedEnv config("XDG_CONFIG_HOME", "/x/config");
    TScopedEnv home("HOME", "/home/u");
    const auto files = Serial::DefaultBindingFiles();
    EXPECT_EQ(files.User, "/x/config/ups-output/ports.conf");
    EXPECT_EQ(files.System, "/etc/ups-output/ports.conf");
    EXPECT_EQ(Serial::DefaultBindingFiles("/tree").System, "/tree/etc/ups-output/ports.conf");
  }
  // An empty or relative XDG_CONFIG_HOME is passed over for HOME.
  for (const char* ignored : {"", "relative/config"}) {
    TScopedEnv config("XDG_CONFIG_HOME", ignored);
    TScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(Serial::DefaultBindingFiles().User, "/home/u/.config/ups-output/ports.conf")
        << "XDG_CONFIG_HOME='" << ignored << "'";
  }
  // With both variables given as nullptr, a user path is still expected.
  TScopedEnv config("XDG_CONFIG_HOME", nullptr);
  TScopedEnv home("HOME", nullptr);
  EXPECT_NE(Serial::DefaultBindingFiles().User, "") << "no home from the password database";
}

// Opens a port through a binding read from a file, using the simulator's device.
TEST(BindingFiles, TheLinkOpensWhatAFileBinds) {
  TSimPort ups({.Dialect = upPar}, 7);
  // The simulator fixture binds a port of its own, which would otherwise sit among the file's
  // bindings.
  Serial::UnbindPorts(); // the fixture's own binding for this run is not wanted here
  TTempFolder folder;
  const std::string user =
      folder.Write("ports.conf", "COM4 = " + ups.Sim().DevicePath() + "  # the simulator\n");
  ASSERT_TRUE(Serial::LoadBindings({user, {}}).empty());
  ASSERT_TRUE(RIComm->OpenPort(4, 2400)) << RIComm->LastError();
  RIComm->ClosePort();
  Serial::UnbindPorts();
}

// One edit: the text before it, the port, the new path (nullptr to unbind) and the exact text
// expected after it.
struct TEditCase {
  const char* Name;
  const char* Before;
  int Port;
  const char* Path; // nullptr: unbind
  const char* After;
};

// A rebind rewrites the port's first line as "COMn = PATH", keeps any comment after one blank and
// drops the port's later lines. A new binding is appended, after a line break is added if the text
// lacks one. Unreadable lines stay as they are. Unbinding removes every line of that port and
// leaves others alone, such as COM12 when COM1 is unbound.
const TEditCase EditCases[] = {
    {"BindInEmptyFile", "", 1, "/dev/a", "COM1 = /dev/a\n"},
    {"AppendKeepsTheRest", "# UPS ports\n\nCOM2 = /dev/b   # rack\n", 1, "/dev/a",
     "# UPS ports\n\nCOM2 = /dev/b   # rack\nCOM1 = /dev/a\n"},
    {"RebindInPlaceKeepsItsComment", "# top\nCOM1=/dev/old   # the closet\nCOM2 = /dev/b\n", 1,
     "/dev/a", "# top\nCOM1 = /dev/a # the closet\nCOM2 = /dev/b\n"},
    {"LaterLinesOfThePortGo", "COM1 = /dev/x\n# between\ncom1 = /dev/y\n", 1, "/dev/a",
     "COM1 = /dev/a\n# between\n"},
    {"UnreadableLinesStay", "COM1 /dev/x\nbogus = line\n", 1, "/dev/a",
     "COM1 /dev/x\nbogus = line\nCOM1 = /dev/a\n"},
    {"NoLastLineBreak", "COM2 = /dev/b", 1, "/dev/a", "COM2 = /dev/b\nCOM1 = /dev/a\n"},
    {"UnbindRemovesEveryLineOfThePort", "# c\nCOM1 = /dev/x\n\nCOM1=/dev/y # old\nCOM12 = /dev/z\n",
     1, nullptr, "# c\n\nCOM12 = /dev/z\n"},
    {"UnbindOfAnUnboundPortChangesNothing", "# c\nCOM2 = /dev/b\n", 1, nullptr,
     "# c\nCOM2 = /dev/b\n"},
    {"RebindAPathWithAHashKeepsTheComment", "COM1 = /dev/a#1   # closet\n", 1, "/dev/b#2",
     "COM1 = /dev/b#2 # closet\n"},
};

class BindingsFileEdit : public testing::TestWithParam<TEditCase> {};

// After each edit, parses the result to show that it reads back as intended.
TEST_P(BindingsFileEdit, ChangesOnlyThePortsLines) {
  const TEditCase& c = GetParam();
  // Holds the path in a string so that its address can be passed; "" when the case unbinds.
  const std::string path = c.Path ? c.Path : "";
  const std::string after = Serial::EditBindings(c.Before, c.Port, c.Path ? &path : nullptr);
  EXPECT_EQ(after, c.After);
  const Serial::TBindingsFile read = Serial::ParseBindings(after, "f");
  bool found = false;
  // Takes the last binding of the port; after an edit there is at most one. An unbind leaves none,
  // so found stays false.
  for (const auto& binding : read.Bindings)
    if (binding.Port == c.Port) found = binding.Path == path;
  EXPECT_EQ(found, c.Path != nullptr) << "the edited file does not read back as bound";
}

INSTANTIATE_TEST_SUITE_P(Bindings, BindingsFileEdit, testing::ValuesIn(EditCases),
                         [](auto& I) { return std::string(I.param.Name); });

// Gives the permission bits together with setuid, setgid and sticky; if stat fails, info stays
// zeroed and the mode returned is 0.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Missing folders are made, and a new file gets mode 0644 less the umask. umask(0) reads the
// current mask and umask(mask) puts it back, so a mask of 022 expects 0644.
TEST(SaveBinding, MakesTheFolderAndFileAndKeepsAnExistingFilesMode) {
  TTempFolder folder;
  const std::string file = folder / "config/ups-output/ports.conf";
  std::string error;
  ASSERT_TRUE(Serial::SaveBinding(file, 1, "/dev/ttyUSB0", error)) << error;
  EXPECT_EQ(ReadText(file), "COM1 = /dev/ttyUSB0\n");
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(ModeOf(file), 0644 & ~mask);

  // A mode set by hand must survive the rewrite, and binding to "" unbinds.
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(Serial::SaveBinding(file, 2, "/dev/ttyACM0", error)) << error;
  EXPECT_EQ(ReadText(file), "COM1 = /dev/ttyUSB0\nCOM2 = /dev/ttyACM0\n");
  EXPECT_EQ(ModeOf(file), 0600u);
  ASSERT_TRUE(Serial::SaveBinding(file, 1, "", error)) << error;
  EXPECT_EQ(ReadText(file), "COM2 = /dev/ttyACM0\n");
  // Only the file is in the folder, so no temporary file was left behind.
  EXPECT_EQ(folder.Names("config/ups-output"), std::vector<std::string>{"ports.conf"});
}

// The link must stay a link, and the text must change in the file it points to.
TEST(SaveBinding, ALinkedFileIsEditedWhereItLives) {
  TTempFolder folder;
  const std::string real = folder.Write("dotfiles/ports.conf", "# mine\n");
  std::filesystem::create_directories(folder / "config");
  std::filesystem::create_symlink("../dotfiles/ports.conf", folder / "config/ports.conf");
  std::string error;
  ASSERT_TRUE(Serial::SaveBinding(folder / "config/ports.conf", 3, "/dev/ttyS4", error)) << error;
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "config/ports.conf"));
  EXPECT_EQ(ReadText(real), "# mine\nCOM3 = /dev/ttyS4\n");
}

// Each path would not read back as written: a relative path, a '#' after a blank that would start
// a comment, a line break that would add a line, and a trailing blank that would be trimmed. Each
// refusal must give its reason, and the file must stay untouched.
TEST(SaveBinding, RefusesWhatCannotBeWrittenOrRead) {
  TTempFolder folder;
  const std::string file = folder.Write("ports.conf", "# untouched\n");
  const std::pair<const char*, const char*> paths[] = {
      {"dev/ttyUSB0", "not absolute"},
      {"/dev/tty #1", "'#'"},
      {"/dev/a\nCOM2 = /dev/b", "line break"},
      {"/dev/a ", "blank"},
  };
  for (const auto& [path, why] : paths) {
    std::string error;
    EXPECT_FALSE(Serial::SaveBinding(file, 1, path, error)) << path;
    EXPECT_NE(error.find(why), std::string::npos) << error;
  }
  EXPECT_EQ(ReadText(file), "# untouched\n");

  // A folder at the file's path is refused as unreadable and left a folder.
  std::filesystem::create_directories(folder / "folder.conf");
  std::string error;
  EXPECT_FALSE(Serial::SaveBinding(folder / "folder.conf", 1, "/dev/a", error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::is_directory(folder / "folder.conf"));
}

// While the size limit holds, the new text cannot be written in full and the save must fail with
// EFBIG. It must leave the old text as it was and no partial file beside it. Once the limit is
// gone the same kind of save succeeds.
TEST(SaveBinding, AWriteFailingPartWayLeavesTheOldFileWhole) {
  TTempFolder folder;
  const std::string old = "# the UPS in the closet\nCOM2 = /dev/ttyUSB1\n";
  const std::string file = folder.Write("ports.conf", old);
  std::string error;
  bool saved = true;
  {
    TFileSizeLimit limit(16); // the new text is longer than 16 bytes
    saved = Serial::SaveBinding(file, 1, "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", error);
  }
  EXPECT_FALSE(saved);
  EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
  EXPECT_EQ(ReadText(file), old);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"ports.conf"})
      << "a partial temporary file was left behind";

  ASSERT_TRUE(Serial::SaveBinding(file, 1, "/dev/ttyUSB0", error)) << error;
  EXPECT_EQ(ReadText(file), old + "COM1 = /dev/ttyUSB0\n");
}

// A '#' that follows no blank is kept in the written path and read back whole, with no problem.
TEST(SaveBinding, AcceptsAHashInsideAPathAndTheFileReadsItBack) {
  TTempFolder folder;
  const std::string file = folder / "ports.conf";
  const std::string byId = "/dev/serial/by-id/usb-Maker_UPS_A#1-if00-port0";
  std::string error;
  ASSERT_TRUE(Serial::SaveBinding(file, 1, byId, error)) << error;
  const Serial::TBindingsFile read = Serial::ReadBindingsFile(file);
  ASSERT_EQ(read.Bindings.size(), 1u);
  EXPECT_EQ(read.Bindings[0].Path, byId);
  EXPECT_TRUE(read.Problems.empty());
  // A path to be made absolute is checked as given: the blank it begins with is refused.
  EXPECT_TRUE(Serial::UnwritablePath(" /tmp/x", true));
  EXPECT_FALSE(Serial::UnwritablePath("tmp/x", true));
}

// Each bad line is 200,000 bytes, well under the 1 MiB cap: what is told of it stays short.
TEST(BindingProblems, QuoteAFewWordsOfALongLineAndTellTheRestInNumbers) {
  // Four bad lines: a 200,000-byte relative path, a 200,000-byte name, a line with no '=', and a
  // relative path that ends in 20,000 bytes that are not UTF-8. Each formatted problem must stay
  // under 200 bytes.
  const std::string longName(200000, 'Q');
  const std::string text = "COM1 = " + std::string(200000, 'r') + "\n" + longName + " = /dev/x\n" +
                           std::string(200000, '-') + "\n" + "COM2 = " + std::string(99, 'u') +
                           std::string(20000, '\xe9') + "\n";
  const Serial::TBindingsFile read = Serial::ParseBindings(text, "/f");
  ASSERT_EQ(read.Problems.size(), 4u);
  for (const Serial::TBindingProblem& problem : read.Problems) {
    EXPECT_LT(Serial::FormatProblem(problem).size(), 200u) << problem.Line;
  }
  // Quotes show the first 100 bytes, then the ellipsis U+2026 and the full length in bytes.
  EXPECT_NE(read.Problems[0].What.find("'" + std::string(100, 'r') + "\u2026' (200000 bytes)"),
            std::string::npos)
      << read.Problems[0].What.substr(0, 300);
  EXPECT_NE(read.Problems[1].What.find("'" + std::string(100, 'Q') + "\u2026'"), std::string::npos);
  EXPECT_EQ(read.Problems[2].What, "expected COMn = PATH, found no '='");

  // Thirty bad lines: ten told one by one, the rest in one.
  std::string many;
  for (int line = 1; line <= 30; ++line)
    many += "bad line " + std::to_string(line) + "\n";
  const Serial::TBindingsFile manyRead = Serial::ParseBindings("COM1 = /dev/a\n" + many, "/f");
  ASSERT_EQ(manyRead.Problems.size(), 11u);
  EXPECT_EQ(manyRead.Problems[9].Line, 11);
  EXPECT_EQ(Serial::FormatProblem(manyRead.Problems[10]),
            "/f:12: 20 more lines cannot be read, from this one on");
  EXPECT_EQ(manyRead.Bindings.size(), 1u);
  EXPECT_EQ(Serial::ParseBindings(many.substr(0, many.find("bad line 12")), "/f").Problems.size(),
            11u)
      << "eleven are told one by one";
}

// 99 'a' bytes and then two two-byte characters. A cut at 100 bytes would fall inside the first
// one, so the quote must stop after the 99 'a' bytes, and TerminalText must find nothing to escape
// as \x.
TEST(BindingProblems, AreCutBetweenCharacters) {
  // The cut after 100 bytes would fall inside the two bytes of an e-acute.
  const std::string name = std::string(99, 'a') + "\xc3\xa9\xc3\xa9";
  const auto read = Serial::ParseBindings(name + " = /dev/x\n", "/f");
  ASSERT_EQ(read.Problems.size(), 1u);
  EXPECT_EQ(Platform::TerminalText(read.Problems[0].What).find("\\x"), std::string::npos)
      << Platform::TerminalText(read.Problems[0].What);
  EXPECT_NE(read.Problems[0].What.find("'" + std::string(99, 'a') + "\u2026'"), std::string::npos);
}

// The system file as an administrator, or someone else, left it.
struct TSystemFileCase {
  // One state of the system file. OwnedByNobody and FolderOwnedByNobody give that item to uid
  // 65534, and Says is a part of the refusal expected.
  const char* Name;
  mode_t FileMode;
  mode_t FolderMode;
  bool OwnedByNobody;       // the file (not the folder) belongs to another user
  bool FolderOwnedByNobody; // the folder does
  const char* Says;         // nullptr: the file is used
  bool Linked = false;      // the name is a link to the file, in a folder of root's
};

// A system file is refused when its group or others may write it, when others may write its
// folder, or when it or its folder belongs to another user. A link in a folder only its owner
// writes is followed, while one in a folder anyone may write is refused.
const TSystemFileCase SystemFileCases[] = {
    {"OnlyItsOwnerWrites", 0644, 0755, false, false, nullptr},
    {"AnyoneMayWriteIt", 0666, 0755, false, false, "may write it (mode 0666)"},
    {"ItsGroupMayWriteIt", 0664, 0755, false, false, "may write it (mode 0664)"},
    {"AnyoneMayWriteItsFolder", 0644, 0777, false, false, "may write its folder"},
    {"OwnedByAnotherUser", 0644, 0755, true, false, "it belongs to nobody"},
    {"ItsFolderOwnedByAnotherUser", 0644, 0755, false, true, "belongs to nobody"},
    {"ALinkToAFileOnlyRootWrites", 0644, 0755, false, false, nullptr, true},
    // Anyone could put another link in its place.
    {"ALinkInAFolderAnyoneMayWrite", 0644, 0777, false, false, "may write its folder", true},
};

class SystemFile : public testing::TestWithParam<TSystemFileCase> {};

// chown to another user needs root, so those cases are skipped without it.
TEST_P(SystemFile, IsUsedOnlyWhenNoOtherUserCanHaveWrittenIt) {
  const TSystemFileCase& c = GetParam();
  if ((c.OwnedByNobody || c.FolderOwnedByNobody) && geteuid() != 0)
    GTEST_SKIP() << "only root can give a file to another user";
  TTempFolder folder;
  const std::string system = folder / "etc/ups-output/ports.conf";
  if (c.Linked) {
    std::filesystem::create_directories(folder / "etc/ups-output");
    std::filesystem::create_symlink(folder.Write("real/ports.conf", "COM3 = /dev/ttyUSB3\n"),
                                    system);
  } else {
    folder.Write("etc/ups-output/ports.conf", "COM3 = /dev/ttyUSB3\n");
  }
  // chmod follows the link, so in the linked cases the mode lands on the real file.
  ASSERT_EQ(chmod(system.c_str(), c.FileMode), 0);
  ASSERT_EQ(chmod((folder / "etc/ups-output").c_str(), c.FolderMode), 0);
  if (c.OwnedByNobody) {
    ASSERT_EQ(chown(system.c_str(), 65534, 65534), 0);
  }
  if (c.FolderOwnedByNobody) {
    ASSERT_EQ(chown((folder / "etc/ups-output").c_str(), 65534, 65534), 0);
  }

  // Loads only the system file; the empty user path stands for none.
  const auto problems = Serial::LoadBindings({{}, system});
  if (!c.Says) {
    EXPECT_TRUE(problems.empty()) << Serial::FormatProblem(problems[0]);
    EXPECT_EQ(Serial::DevicePath("COM3"), "/dev/ttyUSB3");
  } else {
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].File, system);
    EXPECT_EQ(problems[0].Line, 0);
    // rfind from position 0 is a prefix test: every refusal begins "is not used: ".
    EXPECT_EQ(problems[0].What.rfind("is not used: ", 0), 0u) << problems[0].What;
    EXPECT_NE(problems[0].What.find(c.Says), std::string::npos) << problems[0].What;
    EXPECT_EQ(Serial::DevicePath("COM3"), "/dev/ttyS2") << "an untrusted file was used";
  }
  Serial::UnbindPorts();
}

INSTANTIATE_TEST_SUITE_P(Bindings, SystemFile, testing::ValuesIn(SystemFileCases),
                         [](auto& I) { return std::string(I.param.Name); });

// Writer w binds ports 1+w, 5+w and so on up to MaxBoundPort, so together the four bind each port
// once. Every binding must be there at the end, none lost to a rewrite that raced another, and no
// lock or temporary file may remain.
TEST(SaveBinding, EditsAtOnceKeepEveryBinding) {
  TTempFolder folder;
  const std::string file = folder / "config/ports.conf";
  // Four processes bind sixteen ports each, all at once, to a file that is not there yet.
  constexpr int Writers = 4;
  std::vector<pid_t> children;
  for (int writer = 0; writer < Writers; ++writer) {
    // Each child does its saves and leaves with _exit, which runs no atexit handlers or static
    // destructors, so it never returns into the test framework.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string error;
      bool saved = true;
      for (int port = 1 + writer; port <= Serial::MaxBoundPort; port += Writers)
        saved = Serial::SaveBinding(file, port, "/dev/w" + std::to_string(port), error) && saved;
      _exit(saved ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }
  const Serial::TBindingsFile read = Serial::ReadBindingsFile(file);
  EXPECT_TRUE(read.Problems.empty());
  EXPECT_EQ(read.Bindings.size(), std::size_t(Serial::MaxBoundPort)) << ReadText(file);
  EXPECT_EQ(folder.Names("config"), std::vector<std::string>{"ports.conf"})
      << "a lock or temporary file was left behind";
}

// A file mode 0444 is neither rebound nor unbound, and its text and mode stay the same.
TEST(SaveBinding, LeavesAFileItsOwnerMayNotWrite) {
  TTempFolder folder;
  const std::string file = folder.Write("ports.conf", "COM2 = /dev/ttyACM0\n");
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  std::string error;
  EXPECT_FALSE(Serial::SaveBinding(file, 1, "/dev/ttyUSB0", error));
  EXPECT_NE(error.find(file + " is read-only (mode 0444)"), std::string::npos) << error;
  EXPECT_FALSE(Serial::SaveBinding(file, 2, "", error));
  EXPECT_EQ(ReadText(file), "COM2 = /dev/ttyACM0\n");
  EXPECT_EQ(ModeOf(file), 0444u);
  // Nothing to change is no edit: the file says so already.
  EXPECT_TRUE(Serial::SaveBinding(file, 2, "/dev/ttyACM0", error)) << error;
}

// EditBindingsFile reports its outcome instead of a bool. A FIFO fails even for an unbind, since
// it cannot be read to find the port's lines.
TEST(SaveBinding, AnUnreadableFileIsAFailureEvenToUnbind) {
  TTempFolder folder;
  ASSERT_EQ(mkfifo((folder / "ports.conf").c_str(), 0600), 0);
  const Serial::TBindingSave save = Serial::EditBindingsFile(folder / "ports.conf", 1, "");
  EXPECT_EQ(save.Outcome, Serial::TBindingSave::Failed);
  EXPECT_NE(save.Error.find("cannot be read: it is not a regular file"), std::string::npos)
      << save.Error;
  // Unbinding in a folder not there yet makes nothing.
  const Serial::TBindingSave none = Serial::EditBindingsFile(folder / "new/ports.conf", 1, "");
  // Unbinding in a folder that does not exist is Unchanged, and the folder is not made.
  EXPECT_EQ(none.Outcome, Serial::TBindingSave::Unchanged);
  EXPECT_FALSE(std::filesystem::exists(folder / "new"));
}

// Root with another user's HOME (sudo -E, a root shell that kept it) meets that user's folders.
class OtherUsersFolder : public testing::Test {
protected:
  // Gives the home to uid 65534 before each test, which needs root.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make folders of another user";
    ASSERT_EQ(chown(Home.Path().c_str(), 65534, 65534), 0);
  }

  // Makes a folder below the home that belongs to nobody, as they would have made it.
  std::string NobodysFolder(const std::string& relative) const {
    // Made as root, then handed to uid 65534.
    std::filesystem::create_directories(Home / relative);
    EXPECT_EQ(chown((Home / relative).c_str(), 65534, 65534), 0);
    return Home / relative;
  }

  // The other user's home; Root is a folder left to root.
  TTempFolder Home;
  TTempFolder Root; // a folder of root's, for a file of root's
};

// The save must stop at the home itself rather than make .config in it, and the error names the
// home's owner.
TEST_F(OtherUsersFolder, RootMakesNoFolderInIt) {
  const Serial::TBindingSave save =
      Serial::EditBindingsFile(Home / ".config/ups-output/ports.conf", 1, "/dev/ttyUSB0");
  EXPECT_EQ(save.Outcome, Serial::TBindingSave::Failed);
  EXPECT_NE(save.Error.find(Home.Path() + " belongs to nobody, not to root: run the program as "
                                          "nobody"),
            std::string::npos)
      << save.Error;
  EXPECT_EQ(Home.Names(), std::vector<std::string>{}) << "a folder was made in the user's home";
}

// Both the folder and the file are the other user's, and the file must keep its text.
TEST_F(OtherUsersFolder, RootWritesNoFileThere) {
  const std::string folder = NobodysFolder(".config/ups-output");
  const std::string file = Home.Write(".config/ups-output/ports.conf", "# theirs\n");
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  std::string error;
  EXPECT_FALSE(Serial::SaveBinding(file, 1, "/dev/ttyUSB0", error));
  EXPECT_NE(error.find(folder + " belongs to nobody"), std::string::npos) << error;
  EXPECT_EQ(ReadText(file), "# theirs\n");
}

// lchown gives the link itself, not the secret it points to, to the other user. The link must not
// be followed, and the secret, mode 0600, must keep its text.
TEST_F(OtherUsersFolder, RootFollowsNoLinkOfTheirsToAFileOfRoots) {
  NobodysFolder(".config/ups-output");
  const std::string secret = Root.Write("secret", "root only\n");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string link = Home / ".config/ups-output/ports.conf";
  std::filesystem::create_symlink(secret, link);
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  std::string error;
  EXPECT_FALSE(Serial::SaveBinding(link, 1, "/dev/ttyUSB0", error));
  EXPECT_NE(error.find("belongs to nobody"), std::string::npos) << error;
  EXPECT_EQ(ReadText(secret), "root only\n");
}

// Here the link and every folder are root's, and only the file the link leads to is not; the error
// names that file.
TEST_F(OtherUsersFolder, NoLinkIsFollowedToAFileOfAnotherUser) {
  // Root's own folders and link, but the file it leads to is someone else's.
  const std::string theirs = Root.Write("theirs.conf", "# theirs\n");
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  std::filesystem::create_directories(Root / "config");
  std::filesystem::create_symlink(theirs, Root / "config/ports.conf");
  std::string error;
  EXPECT_FALSE(Serial::SaveBinding(Root / "config/ports.conf", 1, "/dev/ttyUSB0", error));
  EXPECT_NE(error.find(theirs + " belongs to nobody"), std::string::npos) << error;
  EXPECT_EQ(ReadText(theirs), "# theirs\n");
}

} // namespace
