// ups-output-cli's port commands as a person and a script run them: ports and bind on prepared
// sysfs trees, scan over simulated UPSes, and COMn resolved through the bindings files.
#include "process_fixture.h"
#include "sim_fixture.h"
#include "sysfs_tree.h"
#include "terminal_fixture.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>

namespace {

// Runs the command-line program from its built path with the given arguments and returns its exit
// code and output. Each call is a new process, so only files and the environment carry over from
// one call to the next.
TProgramRun Cli(std::vector<std::string> args) {
  return RunProgram(UPS_CLI_PATH, std::move(args));
}

// The by-id name that the prepared tree resolves to its ttyUSB0 adapter, as the checks below show.
// It is used wherever a binding should name the adapter by its stable name.
const std::string AdapterById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600ABCD-if00-port0";

// A machine's tree, and bindings files of the test's own: the user's through XDG_CONFIG_HOME,
// the system's in the tree.
class CliPorts : public testing::Test {
protected:
  // XDG_CONFIG_HOME points at a temporary folder for as long as the fixture lives, so the
  // program's user file is written there and never in the real home. Tree.Machine prepares the
  // machine whose devices the expectations below name.
  CliPorts() : FConfig("XDG_CONFIG_HOME", Config.Path().c_str()) { Tree.Machine(); }

  // The user file where the program is expected to put it under the config home.
  std::string UserFile() const { return Config / "ups-output/ports.conf"; }
  void WriteUser(const std::string& text) const { Config.Write("ups-output/ports.conf", text); }
  // The system's file as an administrator leaves it: theirs alone to write, whatever the umask.
  void WriteSystem(const std::string& text, mode_t mode = 0644) const {
    Tree.File("etc/ups-output/ports.conf", text);
    // The modes are set after writing because the umask may have taken bits away. A mode such as
    // 0666 lets a case make the file writable by others.
    chmod((Tree / "etc/ups-output").c_str(), 0755);
    chmod((Tree / "etc/ups-output/ports.conf").c_str(), mode);
  }

  // Tree holds the sys, proc and etc files that the program reads under --root. Config is the
  // folder behind XDG_CONFIG_HOME.
  TSysfsTree Tree;
  TTempFolder Config;

private:
  // This member is declared after Config, so Config is built before its path is read in the
  // constructor's initializer.
  TScopedEnv FConfig;
};

// The line of text that begins with start; empty when there is none.
std::string LineStarting(const std::string& text, const std::string& start) {
  // Each pass compares start at the beginning of a line and otherwise jumps past the next newline.
  // A last line without a newline ends at text.size(), and at = end + 1 then passes the size and
  // stops the loop. For example, "a\nCOM1 x" with start "COM1 " gives "COM1 x".
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (text.compare(at, start.size(), start) == 0) return text.substr(at, end - at);
    at = end + 1;
  }
  return {};
}

// A line's columns: runs of text two or more blanks apart.
std::vector<std::string> Columns(const std::string& line) {
  // For example, "COM1  /dev/ttyS0  default" gives three columns. A single blank stays inside a
  // column, so "no UART (driver serial8250)" stays whole.
  std::vector<std::string> columns;
  std::size_t at = line.find_first_not_of(' ');
  while (at != std::string::npos && at < line.size()) {
    // Two blanks end the column, and the next column starts at the next character that is not a
    // blank.
    std::size_t end = line.find("  ", at);
    if (end == std::string::npos) end = line.size();
    columns.push_back(line.substr(at, end - at));
    at = line.find_first_not_of(' ', end);
  }
  return columns;
}

// The access column for a device path as this machine has it (the tree stands in for sysfs,
// not for /dev): no port helper is on the bus the tests run with.
std::string Access(const std::string& path) {
  // access() checks the real /dev of the machine running the tests, so the expected column follows
  // what that machine grants, not what the tree holds.
  return access(path.c_str(), R_OK | W_OK) == 0 ? "yes" : "no";
}

// The user file binds COM3 on its second line, after a comment, and overrides the system file's
// COM3. The system file's COM12 still takes effect. Each expected row is the line's columns in
// order, and a device that does not exist has no description column.
TEST_F(CliPorts, ListsTheEntriesAndTheDevicesNoEntryOpens) {
  WriteUser("# the UPS in the closet\nCOM3 = " + AdapterById + "\n");
  WriteSystem("COM3 = /dev/ttyUSB9\nCOM12 = /dev/ttyS1");
  const TProgramRun run = Cli({"ports", "--root", Tree.Root()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  const std::vector<std::vector<std::string>> rows = {
      {"COM1", "/dev/ttyS0", "default", Access("/dev/ttyS0"),
       "16550A UART at 0x3F8, irq 4 (driver serial)"},
      {"COM2", "/dev/ttyS1", "default", Access("/dev/ttyS1"), "no UART (driver serial8250)"},
      {"COM3", AdapterById, "user file:2", Access(AdapterById),
       "ttyUSB0: FTDI FT232R USB UART (USB 0403:6001, serial A600ABCD)"},
      // Nothing there, no access to tell.
      {"COM4", "/dev/ttyS3", "default", "does not exist"},
      {"COM8", "/dev/ttyS7", "default", "does not exist"},
      {"COM12", "/dev/ttyS1", "system file:2", Access("/dev/ttyS1"), "no UART (driver serial8250)"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(Columns(LineStarting(run.Out, row[0] + " ")), row) << run.Out;
  // Ports past the defaults shown here get a row only when a file binds them, and no file binds
  // COM9.
  EXPECT_EQ(LineStarting(run.Out, "COM9 "), "") << "COM9 is bound nowhere";
  // The file paths are printed as a header, with the "user:" label padded so the paths line up.
  EXPECT_NE(run.Out.find("user:    " + UserFile() + "\n"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find(Tree / "etc/ups-output/ports.conf"), std::string::npos);

  // COM2's own device has no UART, so COM2 is the first port free for the devices left over.
  const std::string unbound = run.Out.substr(run.Out.find("no entry opens:"));
  EXPECT_EQ(
      Columns(LineStarting(unbound, "  /dev/rfcomm0")),
      (std::vector<std::string>{"/dev/rfcomm0", Access("/dev/rfcomm0"), "Bluetooth RFCOMM link"}));
  EXPECT_NE(unbound.find("ups-output-cli bind COM2 /dev/rfcomm0\n"), std::string::npos) << unbound;
  EXPECT_NE(unbound.find("ups-output-cli bind COM4 /dev/serial/by-id/usb-Acme_UPS_Link_7523-if00"),
            std::string::npos)
      << unbound;
  // The adapter and ttyS1 must not show up among the unbound devices.
  EXPECT_EQ(unbound.find("ttyUSB0"), std::string::npos) << "COM3 opens the adapter";
  EXPECT_EQ(unbound.find("ttyS1"), std::string::npos) << "a port without UART is not present";
}

// The JSON report mirrors the text: the files, whether the devices could be listed, the problems,
// the eight entries in port order, and the unbound devices with the command that would bind each.
// Indexing the entries by position relies on that order, with COM3 at 2.
TEST_F(CliPorts, Json) {
  WriteUser("COM3 = " + AdapterById + "\n");
  const TProgramRun run = Cli({"ports", "--json", "--root", Tree.Root()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  EXPECT_EQ(report["files"]["user"], UserFile());
  EXPECT_EQ(report["files"]["system"], Tree / "etc/ups-output/ports.conf");
  EXPECT_TRUE(report["devices_listed"]);
  EXPECT_EQ(report["problems"], nlohmann::json::array());
  ASSERT_EQ(report["entries"].size(), 8u);

  const nlohmann::json& com3 = report["entries"][2];
  EXPECT_EQ(com3["port"], "COM3");
  EXPECT_EQ(com3["path"], AdapterById);
  EXPECT_EQ(com3["source"], "user file");
  EXPECT_EQ(com3["file"], UserFile());
  // The line is 1 here because this user file has no comment before its binding, unlike the
  // previous test's "user file:2".
  EXPECT_EQ(com3["line"], 1);
  EXPECT_EQ(com3["exists"], true);
  // The by-id path resolves to the node /dev/ttyUSB0, and "device" describes that node.
  EXPECT_EQ(com3["node"], "/dev/ttyUSB0");
  const nlohmann::json& adapter = com3["device"];
  EXPECT_EQ(adapter["name"], "ttyUSB0");
  EXPECT_EQ(adapter["kind"], "usb-serial");
  EXPECT_EQ(adapter["driver"], "ftdi_sio");
  EXPECT_EQ(adapter["by_id"], AdapterById);
  EXPECT_EQ(adapter["usb"]["vendor_id"], "0403");
  EXPECT_EQ(adapter["usb"]["product_id"], "6001");
  EXPECT_EQ(adapter["usb"]["manufacturer"], "FTDI");
  EXPECT_EQ(adapter["usb"]["serial"], "A600ABCD");
  // The adapter has no UART record. COM1's ttyS0 has one, whose type number and name the next
  // lines check, and a device that does not exist has null in place of the whole device.
  EXPECT_TRUE(adapter["uart"].is_null());

  const nlohmann::json& com1 = report["entries"][0];
  EXPECT_EQ(com1["source"], "default");
  EXPECT_TRUE(com1["file"].is_null());
  EXPECT_EQ(com1["device"]["uart"]["type"], 4);
  EXPECT_EQ(com1["device"]["uart"]["type_name"], "16550A");
  const nlohmann::json& com4 = report["entries"][3];
  EXPECT_EQ(com4["exists"], false);
  EXPECT_TRUE(com4["device"].is_null());

  // With the adapter taken by COM3, two devices are left unbound. The second, ttyACM0, is
  // suggested for COM4, as in the text listing.
  ASSERT_EQ(report["unbound"].size(), 2u);
  EXPECT_EQ(report["unbound"][1]["device"]["name"], "ttyACM0");
  EXPECT_EQ(report["unbound"][1]["port"], "COM4");
  EXPECT_EQ(report["unbound"][1]["bind"],
            "ups-output-cli bind COM4 /dev/serial/by-id/usb-Acme_UPS_Link_7523-if00");
}

// ModemManager and brltty running, udev marking the ACM device for ModemManager to leave alone,
// and a CH340 adapter that brltty holds.
TEST_F(CliPorts, ProgramsThatGrabSerialDevicesAreNamedWhereTheyMayTouchOne) {
  // Udev marks ttyACM0 as a device that ModemManager leaves alone, so only the adapter is named as
  // one it may probe. HeldAdapter makes a USB device that brltty holds and that has no tty.
  WriteUser("COM3 = " + AdapterById + "\n");
  Tree.Process(1, "systemd");
  Tree.Process(640, "ModemManager");
  Tree.Process(641, "brltty");
  Tree.UdevData("ttyACM0", "E:ID_MM_CANDIDATE=1\nE:ID_MM_DEVICE_IGNORE=1");
  Tree.HeldAdapter({.Bus = "3-1",
                    .VendorId = "1a86",
                    .ProductId = "7523",
                    .Manufacturer = "",
                    .Product = "USB Serial",
                    .Serial = "",
                    .ById = ""});
  const std::string modemManager =
      "ModemManager runs and may probe /dev/ttyUSB0 with AT commands, and hold the line while "
      "it does; ups-output-cli bind prints the udev rule that keeps it away.";
  const std::string brltty =
      "brltty runs and claims USB devices with the ids 0403:6001 for braille displays: it may "
      "take /dev/ttyUSB0 away from its serial driver. If no braille display is attached, stop "
      "brltty or remove it.";
  const std::string held = "brltty runs and holds USB Serial (USB 1a86:7523 at 3-1)";

  const TProgramRun text = Cli({"ports", "--root", Tree.Root()});
  ASSERT_EQ(text.ExitCode, 0) << text.Err;
  ASSERT_NE(text.Out.find(modemManager), std::string::npos) << text.Out;
  // These orderings put each warning after COM3's line and before COM4's, under the entry it
  // concerns.
  EXPECT_LT(text.Out.find("\nCOM3 "), text.Out.find(modemManager));
  EXPECT_LT(text.Out.find(modemManager), text.Out.find("\nCOM4 ")) << "below its entry";
  EXPECT_LT(text.Out.find(modemManager), text.Out.find(brltty));
  EXPECT_LT(text.Out.find(brltty), text.Out.find("\nCOM4 ")) << text.Out;
  EXPECT_EQ(text.Out.find("probe /dev/ttyACM0"), std::string::npos) << "udev keeps it away";
  const std::size_t heldAt =
      text.Out.find("USB devices that brltty holds, which have no tty:\n  " + held);
  EXPECT_NE(heldAt, std::string::npos) << text.Out;

  const nlohmann::json report =
      nlohmann::json::parse(Cli({"ports", "--json", "--root", Tree.Root()}).Out);
  EXPECT_EQ(report["grabbers_listed"], true);
  // Both programs are named for the adapter: ModemManager may probe it, and brltty claims its USB
  // ids.
  EXPECT_EQ(report["entries"][2]["device"]["grabbed_by"],
            nlohmann::json({"ModemManager", "brltty"}));
  EXPECT_EQ(report["entries"][0]["device"]["grabbed_by"], nlohmann::json::array()) << "ttyS0";
  ASSERT_EQ(report["unbound"].size(), 2u);
  EXPECT_EQ(report["unbound"][1]["device"]["name"], "ttyACM0");
  EXPECT_EQ(report["unbound"][1]["device"]["grabbed_by"], nlohmann::json::array());
  ASSERT_EQ(report["held_by_brltty"].size(), 1u);
  const nlohmann::json& adapter = report["held_by_brltty"][0];
  EXPECT_EQ(adapter["bus"], "3-1");
  EXPECT_EQ(adapter["vendor_id"], "1a86");
  EXPECT_EQ(adapter["driver"], "usbfs");
  // rfind(held, 0) == 0 checks only that the message starts with held, so whatever follows is left
  // free.
  EXPECT_EQ(adapter["message"].get<std::string>().rfind(held, 0), 0u) << adapter["message"];

  // Where /proc hides other users' processes, nothing is said of what runs.
  Tree.Remove("proc/1");
  // With proc/1 gone, the program treats the process list as incomplete: grabbers_listed is false
  // and it names nothing, instead of a partial list.
  const nlohmann::json hidden =
      nlohmann::json::parse(Cli({"ports", "--json", "--root", Tree.Root()}).Out);
  EXPECT_EQ(hidden["grabbers_listed"], false);
  EXPECT_EQ(hidden["entries"][2]["device"]["grabbed_by"], nlohmann::json::array());
  EXPECT_EQ(hidden["held_by_brltty"], nlohmann::json::array());
}

TEST_F(CliPorts, BindPrintsTheUdevRuleThatKeepsModemManagerAwayAndWritesNone) {
  // The serial number of ttyUSB1 holds a quote followed by more rule text, for the second bind
  // below.
  Tree.UsbAdapter("ttyUSB1", {.Bus = "1-4",
                              .Serial = "A1\", RUN+=\"/bin/touch /tmp/x",
                              .ById = "usb-FTDI_FT232R_USB_UART_odd-if00-port0"});
  Tree.Process(1, "systemd");
  Tree.Process(640, "ModemManager");
  TProgramRun run = Cli({"bind", "COM1", AdapterById, "--root", Tree.Root()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Out.find("This line in /etc/udev/rules.d/70-ups-output-modemmanager.rules keeps "
                         "ModemManager away from the adapter once it is plugged in again:\n"
                         "  ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
                         "ATTRS{serial}==\"A600ABCD\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n"),
            std::string::npos)
      << run.Out;
  // The rule is only printed: nothing is made under the tree's etc/udev.
  EXPECT_FALSE(std::filesystem::exists(Tree / "etc/udev"));

  // A serial number that would end the rule's value is left out, and the rule says so.
  run = Cli({"bind", "COM2", "/dev/ttyUSB1", "--root", Tree.Root()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Out.find("  ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
                         "ENV{ID_MM_DEVICE_IGNORE}=\"1\"\nIt matches every adapter with the same "
                         "USB ids: its serial number has characters that a udev rule reads "
                         "specially.\n"),
            std::string::npos)
      << run.Out;
  // No part of that serial number reaches the output, not even the text after the quote.
  EXPECT_EQ(run.Out.find("RUN"), std::string::npos) << run.Out;

  // Udev marks the tty: ModemManager leaves it alone, and nothing more is said.
  Tree.UdevData("ttyUSB0", "E:ID_MM_DEVICE_IGNORE=1");
  run = Cli({"bind", "COM1", AdapterById, "--root", Tree.Root()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  // Once udev marks the tty, the output is the bare confirmation line with no rule.
  EXPECT_EQ(run.Out, "COM1 opens " + AdapterById + " from now on (in " + UserFile() + ").\n");
}

TEST_F(CliPorts, TheKernelConsoleIsMarked) {
  // Of the two console names only ttyS0 is a port's device, so COM1 is marked and COM2 is not.
  Tree.Console("tty0 ttyS0");
  const TProgramRun text = Cli({"ports", "--root", Tree.Root()});
  ASSERT_EQ(text.ExitCode, 0) << text.Err;
  EXPECT_EQ(
      Columns(LineStarting(text.Out, "COM1 ")),
      (std::vector<std::string>{"COM1", "/dev/ttyS0", "default", Access("/dev/ttyS0"),
                                "16550A UART at 0x3F8, irq 4 (driver serial), kernel console"}))
      << text.Out;
  EXPECT_EQ(Columns(LineStarting(text.Out, "COM2 ")).back(), "no UART (driver serial8250)");

  const nlohmann::json report =
      nlohmann::json::parse(Cli({"ports", "--json", "--root", Tree.Root()}).Out);
  EXPECT_EQ(report["entries"][0]["device"]["console"], true);
  EXPECT_EQ(report["entries"][1]["device"]["console"], false);
  for (nlohmann::json unbound : report["unbound"]) // a copy: a key it lacks reads as null
    EXPECT_EQ(unbound["device"]["console"], false) << unbound.dump();
}

TEST_F(CliPorts, WithoutTheTtyClassSaysTheDevicesCannotBeListed) {
  // Without the tty class the program still prints all eight entries and exits 0. It says the
  // devices cannot be listed, not that every device has an entry.
  Tree.Remove("sys/class/tty");
  const TProgramRun text = Cli({"ports", "--root", Tree.Root()});
  EXPECT_EQ(text.ExitCode, 0) << text.Err;
  EXPECT_NE(text.Out.find("the serial devices present cannot be listed"), std::string::npos)
      << text.Out;
  EXPECT_EQ(text.Out.find("Every serial device present has an entry"), std::string::npos);
  const nlohmann::json report =
      nlohmann::json::parse(Cli({"ports", "--json", "--root", Tree.Root()}).Out);
  EXPECT_FALSE(report["devices_listed"]);
  EXPECT_NE(report["message"].get<std::string>().find("cannot be listed"), std::string::npos);
  EXPECT_EQ(report["entries"].size(), 8u);
}

TEST_F(CliPorts, ABadLineIsReportedWithItsFileAndLine) {
  WriteUser("COM1 = /dev/ttyUSB0\nCOM2 /dev/ttyUSB1\n");
  const TProgramRun text = Cli({"ports", "--root", Tree.Root()});
  EXPECT_EQ(text.ExitCode, 2);
  EXPECT_NE(text.Err.find("ups-output-cli: " + UserFile() + ":2: expected COMn = PATH"),
            std::string::npos)
      << text.Err;
  EXPECT_EQ(Columns(LineStarting(text.Out, "COM1 "))[2], "user file:1")
      << "the lines that can be read are used";

  const TProgramRun json = Cli({"ports", "--json", "--root", Tree.Root()});
  EXPECT_EQ(json.ExitCode, 2);
  const nlohmann::json problems = nlohmann::json::parse(json.Out)["problems"];
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0]["file"], UserFile());
  EXPECT_EQ(problems[0]["line"], 2);
  EXPECT_EQ(problems[0]["what"], "expected COMn = PATH, found no '='");
}

TEST_F(CliPorts, BindAndUnbindKeepTheRestOfTheFile) {
  WriteUser("# mine\nCOM2 = /dev/ttyACM0   # the rack UPS\n");
  // Bind appends a line and keeps comments, blanks and the other lines exactly as they were.
  TProgramRun run = Cli({"bind", "COM1", AdapterById, "--root", Tree.Root()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, "COM1 opens " + AdapterById + " from now on (in " + UserFile() + ").\n");
  EXPECT_EQ(ReadText(UserFile()),
            "# mine\nCOM2 = /dev/ttyACM0   # the rack UPS\nCOM1 = " + AdapterById + "\n");

  // The node of an adapter that has a stable name: bound, with the stable name suggested.
  run = Cli({"bind", "com1", "/dev/ttyUSB0", "--root", Tree.Root()});
  // The lower-case port name is accepted and written as COM1, and the new line replaces the
  // earlier COM1 line.
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Out.find("ups-output-cli bind COM1 " + AdapterById), std::string::npos) << run.Out;
  EXPECT_EQ(ReadText(UserFile()),
            "# mine\nCOM2 = /dev/ttyACM0   # the rack UPS\nCOM1 = /dev/ttyUSB0\n");

  // Unbind edits the user file and then reports the default device the port opens, with no --root
  // needed.
  run = Cli({"unbind", "COM2"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, "COM2 opens /dev/ttyS1 (default).\n");
  EXPECT_EQ(ReadText(UserFile()), "# mine\nCOM1 = /dev/ttyUSB0\n");
  // Unbinding a port that is not bound is no error: it exits 0 with a note.
  run = Cli({"unbind", "COM2"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Out.find("COM2 is not bound in " + UserFile()), std::string::npos) << run.Out;
  // Only ports.conf is left in the folder, so the edits left no temporary file beside it.
  EXPECT_EQ(Config.Names("ups-output"), std::vector<std::string>{"ports.conf"});
}

// Each refusal exits 2 and leaves the user file exactly as it was. --force lets a device that does
// not exist, or the console, be bound, but not a path with '#' or with a blank at either end, nor
// a port past COM64.
TEST_F(CliPorts, BindRefusesWhatIsNoSerialDevicePresentUnlessForced) {
  Tree.Console("tty0 ttyS0");
  const std::string before = "# untouched\n";
  WriteUser(before);
  struct TRefusal {
    std::vector<std::string> Args;
    int ExitCode;
    const char* Says;
  };
  // /dev/ttyS1 is in the tree but has no UART. /dev/ttyS0 is refused because the console was set
  // on it above.
  const TRefusal refusals[] = {
      {{"bind", "COM1", "/dev/ttyUSB7"}, 2, "/dev/ttyUSB7 does not exist. Give --force"},
      {{"bind", "COM1", "/dev/tty0"}, 2, "/dev/tty0 is not a serial device of this machine"},
      {{"bind", "COM1", "/dev/ttyS1"}, 2, "where the kernel found no UART"},
      {{"bind", "COM1", "/dev/ttyS0"}, 2, "/dev/ttyS0 is the kernel's console: a detection"},
      {{"bind", "COM1", "/dev/tty #1", "--force"}, 2, "'#'"},
      // Checked as given: made absolute first, the blank would be inside the path.
      {{"bind", "COM1", " /dev/ttyUSB7", "--force"}, 2, "begins or ends with a blank"},
      {{"bind", "COM65", "/dev/ttyS0"}, 2, "'COM65' is not a port from COM1 to COM64"},
      {{"bind", "COM1"}, 2, "PATH is required"},
  };
  for (const TRefusal& refusal : refusals) {
    std::vector<std::string> args = refusal.Args;
    args.insert(args.end(), {"--root", Tree.Root()});
    const TProgramRun run = Cli(args);
    EXPECT_EQ(run.ExitCode, refusal.ExitCode) << args[2];
    EXPECT_NE(run.Err.find(refusal.Says), std::string::npos) << run.Err;
  }
  EXPECT_EQ(ReadText(UserFile()), before);

  // Forced binds append one line each, in the order they are made.
  TProgramRun forced = Cli({"bind", "COM5", "/dev/ttyUSB7", "--force", "--root", Tree.Root()});
  ASSERT_EQ(forced.ExitCode, 0) << forced.Err;
  EXPECT_EQ(ReadText(UserFile()), before + "COM5 = /dev/ttyUSB7\n");
  forced = Cli({"bind", "COM6", "/dev/ttyS0", "--force", "--root", Tree.Root()});
  ASSERT_EQ(forced.ExitCode, 0) << forced.Err;
  EXPECT_EQ(ReadText(UserFile()), before + "COM5 = /dev/ttyUSB7\nCOM6 = /dev/ttyS0\n");
}

TEST_F(CliPorts, BindThatCannotBeSavedSaysWhy) {
  // A folder where the user's file should be: it can be neither read nor replaced.
  std::filesystem::create_directories(UserFile());
  const TProgramRun run = Cli({"bind", "COM1", "/dev/ttyS0", "--root", Tree.Root()});
  // Exit code 1 marks a failure to save, apart from the usage errors that exit 2.
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("COM1 was not bound: " + UserFile()), std::string::npos) << run.Err;
}

// The user file's COM4 overrides the system file's, so detect --port COM4 finds the simulated UPS.
// A duplicate COM4 line then fails every --port lookup, even COM1's, with exit 2 and no output,
// while --device does not read the files.
TEST_F(CliPorts, PortIsResolvedThroughTheFilesAndABadLineIsAUsageError) {
  TSimPort ups({.Dialect = upHex, .Voltage = 220}, 9);
  WriteSystem("COM4 = /dev/does-not-exist");
  WriteUser("COM4 = " + ups.Sim().DevicePath() + "\n");
  TProgramRun run = Cli({"detect", "--port", "COM4", "--json"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(nlohmann::json::parse(run.Out)["device"], ups.Sim().DevicePath());

  WriteUser("COM4 = " + ups.Sim().DevicePath() + "\nCOM4 = /dev/ttyUSB0\n");
  ups.Sim().ClearEvents();
  run = Cli({"detect", "--port", "COM1"});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find(UserFile() + ":2: COM4 is bound already on line 1"), std::string::npos)
      << run.Err;
  EXPECT_EQ(run.Out, "");
  run = Cli({"detect", "--device", ups.Sim().DevicePath()});
  EXPECT_EQ(run.ExitCode, 0) << "the files are read only to resolve a port name: " << run.Err;
}

// Runs two commands at once and gives both runs.
std::pair<TProgramRun, TProgramRun> AtOnce(const std::vector<std::string>& first,
                                           const std::vector<std::string>& second) {
  // The second command runs on its own thread while the first runs here. join waits for it, so
  // both runs are complete before they are returned.
  TProgramRun one, two;
  std::thread other([&] { two = Cli(second); });
  one = Cli(first);
  other.join();
  return {one, two};
}

// Twenty rounds of edits made at once. Two binds must both land, in either order, and a bind
// beside an unbind must leave exactly the bind's line, so neither write loses the other's change.
// The folder is removed each round so that the first edit makes the file.
TEST_F(CliPorts, EditsAtOnceKeepEveryLine) {
  for (int round = 1; round <= 20; ++round) {
    std::filesystem::remove_all(Config / "ups-output");
    auto [one, two] = AtOnce({"bind", "COM1", "/dev/one", "--force", "--root", Tree.Root()},
                             {"bind", "COM2", "/dev/two", "--force", "--root", Tree.Root()});
    ASSERT_EQ(one.ExitCode, 0) << one.Err;
    ASSERT_EQ(two.ExitCode, 0) << two.Err;
    const std::string text = ReadText(UserFile());
    ASSERT_TRUE(text == "COM1 = /dev/one\nCOM2 = /dev/two\n" ||
                text == "COM2 = /dev/two\nCOM1 = /dev/one\n")
        << "round " << round << " kept:\n"
        << text;

    WriteUser("COM5 = /dev/five\n");
    std::tie(one, two) =
        AtOnce({"bind", "COM1", "/dev/one", "--force", "--root", Tree.Root()}, {"unbind", "COM5"});
    ASSERT_EQ(one.ExitCode, 0) << one.Err;
    ASSERT_EQ(two.ExitCode, 0) << two.Err;
    // COM5 is gone and COM1 is added, whichever process wrote last.
    ASSERT_EQ(ReadText(UserFile()), "COM1 = /dev/one\n") << "round " << round;
  }
  // After all the rounds no temporary file is left behind.
  EXPECT_EQ(Config.Names("ups-output"), std::vector<std::string>{"ports.conf"});
}

TEST_F(CliPorts, RootMakesNothingInAnotherUsersHome) {
  // Running as root with HOME in a folder that another user owns and no XDG_CONFIG_HOME, bind must
  // refuse to make .config there. It must say who owns the home and leave the home empty.
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a home of another user";
  TTempFolder home;
  // The home is given to an owner other than root, the one the expected message names.
  ASSERT_EQ(chown(home.Path().c_str(), 65534, 65534), 0);
  TScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
  TScopedEnv theirHome("HOME", home.Path().c_str());
  const TProgramRun run = Cli({"bind", "COM1", "/dev/ttyUSB0", "--root", Tree.Root()});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("COM1 was not bound: cannot make " + home.Path() +
                         "/.config/ups-output: " + home.Path() +
                         " belongs to nobody, not to root: run the program as nobody"),
            std::string::npos)
      << run.Err;
  EXPECT_EQ(home.Names(), std::vector<std::string>{});
}

// Runs the program as nobody where this test runs as root, for what only a user meets.
TProgramRun CliAsAUser(std::vector<std::string> args) {
  // As a user the program runs directly. As root, setpriv sets the real and effective ids to
  // nobody and clears the supplementary groups before running it, so the file modes apply to it.
  if (geteuid() != 0) return Cli(std::move(args));
  args.insert(args.begin(),
              {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", UPS_CLI_PATH});
  return RunProgram("/usr/bin/setpriv", std::move(args));
}

// A user file with mode 0 cannot be read by its owner, so unbind fails with exit 1 and the EACCES
// text. This holds for the bound COM1 and for COM2, whose binding cannot be known without reading
// the file.
TEST_F(CliPorts, AFileThatCannotBeReadIsAFailureForUnbindToo) {
  if (geteuid() == 0 && !std::filesystem::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "setpriv is needed to run the program as a user";
  WriteUser("COM1 = /dev/ttyUSB0\n");
  if (geteuid() == 0) {
    // When the test runs as root, the folders and the file go to the user the program will run as,
    // so the mode, not the owner, is what denies the read.
    for (const std::string& path : {Config.Path(), Config / "ups-output", UserFile()})
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(UserFile().c_str(), 0), 0);
  for (const char* port : {"COM1", "COM2"}) {
    const TProgramRun run = CliAsAUser({"unbind", port});
    EXPECT_EQ(run.ExitCode, 1) << port << ": " << run.Out;
    EXPECT_NE(run.Err.find(std::string(port) + " was not unbound: " + UserFile() +
                           " cannot be read: " + std::strerror(EACCES)),
              std::string::npos)
        << run.Err;
  }
}

// A read-only user file is replaced neither by bind nor by unbind: both exit 1 and the text stays
// as it was.
TEST_F(CliPorts, AReadOnlyFileIsLeftAsItIs) {
  WriteUser("COM2 = /dev/ttyACM0\n");
  ASSERT_EQ(chmod(UserFile().c_str(), 0444), 0);
  const TProgramRun bind = Cli({"bind", "COM1", "/dev/ttyUSB0", "--root", Tree.Root()});
  EXPECT_EQ(bind.ExitCode, 1);
  EXPECT_NE(bind.Err.find("COM1 was not bound: " + UserFile() + " is read-only (mode 0444)"),
            std::string::npos)
      << bind.Err;
  EXPECT_EQ(Cli({"unbind", "COM2"}).ExitCode, 1);
  EXPECT_EQ(ReadText(UserFile()), "COM2 = /dev/ttyACM0\n");
}

// A system file that others may write is not used at all. The run exits 2 naming the file and its
// mode, and COM3 falls back to its default.
TEST_F(CliPorts, ASystemFileOthersMayWriteIsRefusedByName) {
  WriteSystem("COM3 = /dev/ttyUSB0\n", 0666);
  const std::string system = Tree / "etc/ups-output/ports.conf";
  const TProgramRun run = Cli({"ports", "--root", Tree.Root()});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("ups-output-cli: " + system + ": is not used: users other than root"),
            std::string::npos)
      << run.Err;
  EXPECT_NE(run.Err.find("may write it (mode 0666)"), std::string::npos) << run.Err;
  EXPECT_EQ(Columns(LineStarting(run.Out, "COM3 "))[2], "default") << run.Out;
}

TEST_F(CliPorts, ADeviceNameWithAHashIsSuggestedAndBound) {
  // A by-id name that has a '#' but no blank is suggested as it is, and a name with " #" is
  // replaced by its node. The suggested command is then split into words as a person would paste
  // it, and run.
  const std::string hashed = "/dev/serial/by-id/usb-Maker_UPS_A#1-if00-port0";
  Tree.UsbAdapter("ttyUSB1",
                  {.Bus = "1-4", .Serial = "A1", .ById = "usb-Maker_UPS_A#1-if00-port0"});
  // A name a bindings file cannot hold: its node is suggested instead.
  Tree.UsbAdapter("ttyUSB2", {.Bus = "1-5", .Serial = "B2", .ById = "usb-Odd #2-if00-port0"});
  const TProgramRun ports = Cli({"ports", "--root", Tree.Root()});
  ASSERT_EQ(ports.ExitCode, 0) << ports.Err;
  const std::string unbound = ports.Out.substr(ports.Out.find("no entry opens:"));
  // end is the index just past the hashed path, and rfind from there finds the bind command that
  // ends with that path.
  const std::size_t end = unbound.find(hashed + "\n") + hashed.size();
  ASSERT_NE(unbound.find(hashed + "\n"), std::string::npos) << unbound;
  const std::size_t suggestion = unbound.rfind("ups-output-cli bind COM", end);
  EXPECT_EQ(unbound.find("Odd"), std::string::npos) << unbound;
  EXPECT_NE(unbound.find(" /dev/ttyUSB2\n"), std::string::npos) << unbound;

  // The command suggested for the hashed name, as a person would paste it.
  std::vector<std::string> words;
  std::stringstream command(unbound.substr(suggestion, end - suggestion));
  for (std::string word; command >> word;)
    words.push_back(word);
  // Four words: the program, bind, the port and the path. A path that split at a blank would give
  // more than four.
  ASSERT_EQ(words.size(), 4u) << unbound;
  const TProgramRun bind = Cli({words[1], words[2], words[3], "--root", Tree.Root()});
  ASSERT_EQ(bind.ExitCode, 0) << bind.Err;
  // The file must hold the hashed name exactly, on the port that was suggested.
  EXPECT_EQ(ReadText(UserFile()), words[2] + " = " + hashed + "\n");
  const TProgramRun after = Cli({"ports", "--root", Tree.Root()});
  EXPECT_EQ(after.ExitCode, 0) << after.Err;
  EXPECT_EQ(Columns(LineStarting(after.Out, words[2] + " "))[1], hashed) << after.Out;
}

// With COM1 to COM8 all bound to devices that do not exist, the first free port is COM9, past the
// window's list. The suggestion carries a note line, the JSON sets window to false, bind prints
// the note too, and the help mentions the range.
TEST_F(CliPorts, ASuggestionPastCom8SaysTheWindowDoesNotListIt) {
  std::string text;
  for (int port = 1; port <= 8; ++port)
    text += "COM" + std::to_string(port) + " = /dev/none" + std::to_string(port) + "\n";
  WriteUser(text);
  const TProgramRun run = Cli({"ports", "--root", Tree.Root()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const std::size_t command = run.Out.find("ups-output-cli bind COM9 /dev/rfcomm0\n");
  ASSERT_NE(command, std::string::npos) << run.Out;
  // next is the text after the command's line; the note must be the whole of the line that follows
  // it.
  const std::string next = run.Out.substr(run.Out.find('\n', command) + 1);
  EXPECT_EQ(Columns(next.substr(0, next.find('\n'))),
            std::vector<std::string>{
                "the window lists COM1 to COM8 only; COM9 is for ups-output-cli --port COM9"})
      << run.Out;
  const nlohmann::json report =
      nlohmann::json::parse(Cli({"ports", "--json", "--root", Tree.Root()}).Out);
  EXPECT_EQ(report["unbound"][0]["port"], "COM9");
  EXPECT_EQ(report["unbound"][0]["window"], false);

  const TProgramRun bind = Cli({"bind", "COM9", "/dev/rfcomm0", "--root", Tree.Root()});
  ASSERT_EQ(bind.ExitCode, 0) << bind.Err;
  EXPECT_NE(bind.Out.find("the window lists COM1 to COM8 only; COM9 is for ups-output-cli --port "
                          "COM9"),
            std::string::npos)
      << bind.Out;
  // The help is wrapped to its width, so the words are looked for across its line breaks.
  std::string help = Cli({"bind", "--help"}).Out;
  std::replace(help.begin(), help.end(), '\n', ' ');
  EXPECT_NE(help.find("in the window for COM1 to COM8"), std::string::npos) << help;
}

TEST_F(CliPorts, BadLinesAreToldOnLinesOfTheirOwnEscapedOnce) {
  // A line without '=' and a relative path holding an escape byte are each reported on an indented
  // line of their own. The byte is shown as \x1b once, not escaped again, and the message points
  // to the ports command.
  WriteUser("COM1 /dev/ttyUSB0\nCOM2 = dev/\x1b[2J\n");
  const TProgramRun run = Cli({"detect", "--port", "COM1"});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("--device PATH:\n  " + UserFile() +
                         ":1: expected COMn = PATH, found no '='\n  " + UserFile() +
                         ":2: the device 'dev/\\x1b[2J' is not an absolute path\n"
                         "ups-output-cli ports lists the bindings and the lines that cannot be "
                         "read.\n"),
            std::string::npos)
      << run.Err;
  // The listing says more of the file than the command's help would.
  EXPECT_EQ(run.Err.find("--help"), std::string::npos) << run.Err;
  // No \x0a appears, so the line breaks between the reports were not escaped as bytes.
  EXPECT_EQ(run.Err.find("\\x0a"), std::string::npos) << run.Err;
  const TProgramRun json = Cli({"detect", "--port", "COM1", "--json"});
  EXPECT_EQ(json.ExitCode, 2);
  EXPECT_NE(nlohmann::json::parse(json.Out)["message"].get<std::string>().find(
                ":1: expected COMn = PATH, found no '='\n  "),
            std::string::npos)
      << json.Out;
}

TEST_F(CliPorts, LongBadLinesAreToldShortly) {
  // Four lines of 200000 characters each. The reports must stay under 2000 bytes and still name
  // the fourth line by the start of its text.
  std::string text;
  for (int line = 0; line < 4; ++line)
    text += std::string(200000, char('a' + line)) + " = /dev/x\n";
  WriteUser(text);
  const TProgramRun ports = Cli({"ports", "--root", Tree.Root()});
  EXPECT_EQ(ports.ExitCode, 2);
  EXPECT_LT(ports.Err.size(), 2000u);
  EXPECT_NE(ports.Err.find(UserFile() + ":4: 'dddd"), std::string::npos) << ports.Err;
  const TProgramRun detect = Cli({"detect", "--port", "COM1"});
  EXPECT_EQ(detect.ExitCode, 2);
  EXPECT_LT(detect.Err.size(), 2000u);
}

// What each device's entry of a scan's JSON is reduced to: its outcome, its dialect with null read
// as empty, and its message.
struct TScanned {
  std::string Outcome;
  std::string Dialect; // empty: null
  std::string Says;    // in the message
};

// Entries are keyed by the device path as given, so a later entry for the same path replaces an
// earlier one.
std::map<std::string, TScanned> ScannedByDevice(const nlohmann::json& report) {
  std::map<std::string, TScanned> scanned;
  for (const auto& device : report["devices"])
    scanned[device["device"]] = {
        device["outcome"], device["dialect"].is_null() ? "" : device["dialect"], device["message"]};
  return scanned;
}

// A device that cannot be opened is told with what may have taken it: ModemManager on the
// adapter, and for a tty that is gone, the USB device brltty holds. The paths are opened on this
// machine, where they are not; what runs is read from the tree.
TEST_F(CliPorts, ScanTellsWhatMayHaveTakenADeviceThatCannotBeOpened) {
  Tree.Process(1, "systemd");
  Tree.Process(640, "ModemManager");
  Tree.Process(641, "brltty");
  Tree.HeldAdapter({.Bus = "3-1",
                    .VendorId = "1a86",
                    .ProductId = "7523",
                    .Manufacturer = "",
                    .Product = "",
                    .ById = ""});
  // Exit code 4 is the code for a scan where no device could be opened. The adapter's message
  // starts with why it could not be opened and adds what may have taken it. The missing ttyUSB7
  // gets only the device that brltty holds.
  const TProgramRun run =
      Cli({"scan", "--json", "--root", Tree.Root(), AdapterById, "/dev/ttyUSB7"});
  EXPECT_EQ(run.ExitCode, 4) << run.Err;
  const std::map<std::string, TScanned> scanned = ScannedByDevice(nlohmann::json::parse(run.Out));
  ASSERT_EQ(scanned.size(), 2u) << run.Out;
  const std::string& adapter = scanned.at(AdapterById).Says;
  EXPECT_EQ(adapter.rfind(AdapterById + " does not exist.", 0), 0u) << adapter;
  EXPECT_NE(adapter.find(" ModemManager runs and may probe /dev/ttyUSB0 with AT commands"),
            std::string::npos)
      << adapter;
  EXPECT_NE(adapter.find(" brltty runs and claims USB devices with the ids 0403:6001"),
            std::string::npos)
      << adapter;
  const std::string& gone = scanned.at("/dev/ttyUSB7").Says;
  // With its product empty, the held device is called "USB device".
  EXPECT_NE(gone.find(" brltty runs and holds USB device (USB 1a86:7523 at 3-1)"),
            std::string::npos)
      << gone;
  EXPECT_EQ(gone.find("ModemManager"), std::string::npos) << gone;
}

TEST(CliScan, ReportsEachDeviceScannedAllAtOnceAndSendsOnlyQueries) {
  // Seven names for six devices: the link to the SOV simulator and the simulator's own path are
  // the same UPS, so it is scanned once. A device another descriptor holds gets port-error and no
  // byte at all, and every frame any other simulator gets must be a query, marked by 'P' at index
  // 3.
  TSimPort par({.Dialect = upPar, .Voltage = 230}, 1);
  TTempFolder folder;
  const std::string link = folder / "sov";
  TSimPort sov({.Dialect = upSov, .Offers = "x;220;230", .LinkPath = link}, 2);
  TSimPort silent({.Fault = TSimFault::Silent}, 3);
  TSimPort alsoSilent({.Fault = TSimFault::Silent}, 4);
  TSimPort held({.Dialect = upPar}, 5);
  Serial::TPort holder;
  // holder keeps the fifth device open for the whole scan, so the scan finds it in use.
  ASSERT_TRUE(holder.Open(held.Sim().DevicePath()));

  TProgramRun run;
  const long long ms = ElapsedMs([&] {
    run = Cli({"scan", "--json", par.Sim().DevicePath(), link, silent.Sim().DevicePath(),
               alsoSilent.Sim().DevicePath(), held.Sim().DevicePath(), "/dev/ups-does-not-exist",
               sov.Sim().DevicePath()});
  });
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  EXPECT_EQ(report["outcome"], "found");
  ASSERT_EQ(report["devices"].size(), 6u) << "the SOV UPS, named twice, is scanned once";
  const auto scanned = ScannedByDevice(report);
  EXPECT_EQ(scanned.at(par.Sim().DevicePath()).Dialect, "PAR");
  EXPECT_EQ(scanned.at(link).Dialect, "SOV");
  EXPECT_EQ(scanned.at(silent.Sim().DevicePath()).Outcome, "not-found");
  EXPECT_EQ(scanned.at(alsoSilent.Sim().DevicePath()).Outcome, "not-found");
  EXPECT_EQ(scanned.at(held.Sim().DevicePath()).Outcome, "port-error");
  EXPECT_NE(scanned.at(held.Sim().DevicePath()).Says.find("is in use by another program"),
            std::string::npos);
  EXPECT_NE(scanned.at("/dev/ups-does-not-exist").Says.find("does not exist"), std::string::npos);
  // The report lists the devices in the order they were named, so devices[0] is the PAR simulator,
  // whose present voltage is also the entry selected.
  const nlohmann::json& found = report["devices"][0];
  EXPECT_EQ(found["present_voltage"], 230);
  EXPECT_EQ(found["offered"], (nlohmann::json{"200", "208", "220", "230", "240"}));
  EXPECT_EQ(found["selected"], "230");

  // Two silent devices, one after the other, would take twice the 7.6 s of one.
  EXPECT_GE(ms, 7600);
  EXPECT_LT(ms, 12000) << "the devices were not scanned at once";
  for (TSimPort* ups : {&par, &sov, &silent, &alsoSilent})
    for (const auto& frame : ups->Sim().FramesReceived())
      EXPECT_TRUE(frame.size() > 3 && frame[3] == 'P') << "not a query: " << HexBytes(frame);
  EXPECT_EQ(held.Sim().BytesReceived(), 0u);
}

// Every device's message, and the scan's, say what happened.
TEST(CliScan, EveryMessageIsAText) {
  TSimPort par({.Dialect = upPar, .Voltage = 230}, 1);
  TSimPort silent({.Fault = TSimFault::Silent}, 2);
  const TProgramRun run =
      Cli({"scan", "--json", par.Sim().DevicePath(), silent.Sim().DevicePath(), "/dev/ups-none"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  // The summary counts the UPSes found and the devices named. left_out stays an empty array
  // because the devices were named.
  EXPECT_EQ(report["message"], "1 UPS found on 3 devices.");
  EXPECT_EQ(report["left_out"], nlohmann::json::array());
  const auto scanned = ScannedByDevice(report);
  EXPECT_EQ(scanned.at(par.Sim().DevicePath()).Says,
            "UPS found on " + par.Sim().DevicePath() +
                ": PAR dialect, present output voltage 230 V, offered voltages: 200 208 220 [230] "
                "240.");
  for (const auto& [device, found] : scanned)
    EXPECT_NE(found.Says, "") << device;
}

// The console on a machine booted with console=ttyUSB98: a scan of all devices leaves it out and
// says so, a scan that names it scans it. The tree's nodes are opened where they are on this
// machine, where no ttyUSB97 or ttyUSB98 is.
TEST(CliScan, TheKernelConsoleIsLeftOutUnlessNamed) {
  // Two adapters in the tree, with the console on ttyUSB98. Neither node exists on this machine,
  // so opening either fails and the exit code is 4.
  TSysfsTree tree;
  tree.UsbAdapter("ttyUSB97", {.Bus = "1-7", .ById = ""});
  tree.UsbAdapter("ttyUSB98", {.Bus = "1-8", .Serial = "B800", .ById = ""});
  tree.Console("tty0 ttyUSB98");
  for (const char* node : {"/dev/ttyUSB97", "/dev/ttyUSB98"})
    ASSERT_FALSE(std::filesystem::exists(node)) << node << " is on this machine";

  // A scan of all devices scans only ttyUSB97 and puts the console in left_out with its reason.
  TProgramRun run = Cli({"scan", "--json", "--root", tree.Root()});
  EXPECT_EQ(run.ExitCode, 4) << run.Err;
  nlohmann::json report = nlohmann::json::parse(run.Out);
  ASSERT_EQ(report["devices"].size(), 1u) << report.dump();
  EXPECT_EQ(report["devices"][0]["device"], "/dev/ttyUSB97");
  ASSERT_EQ(report["left_out"].size(), 1u) << report.dump();
  EXPECT_EQ(report["left_out"][0]["device"], "/dev/ttyUSB98");
  EXPECT_NE(report["left_out"][0]["message"].get<std::string>().find(
                "is the kernel's console, left out of a scan of all devices"),
            std::string::npos);

  run = Cli({"scan", "--root", tree.Root()});
  EXPECT_NE(run.Out.find("/dev/ttyUSB98 is the kernel's console, left out of a scan of all "
                         "devices: a detection would retune it and write query frames to it. To "
                         "scan it all the same, name it: ups-output-cli scan /dev/ttyUSB98\n"),
            std::string::npos)
      << run.Out;
  EXPECT_EQ(run.Out.find("/dev/ttyUSB98 ("), std::string::npos) << "the console was scanned";
  // The one device scanned could not be opened, so the summary says so in the singular.
  EXPECT_NE(run.Out.find("No UPS found on 1 device: it could not be opened.\n"), std::string::npos)
      << run.Out;

  // Named on the command line, the console is scanned, and its description marks it as the
  // console.
  run = Cli({"scan", "--json", "--root", tree.Root(), "/dev/ttyUSB98"});
  report = nlohmann::json::parse(run.Out);
  ASSERT_EQ(report["devices"].size(), 1u) << report.dump();
  EXPECT_EQ(report["devices"][0]["device"], "/dev/ttyUSB98");
  EXPECT_NE(report["devices"][0]["description"].get<std::string>().find("kernel console"),
            std::string::npos);
  EXPECT_EQ(report["left_out"], nlohmann::json::array());

  // The console the only device present: nothing to scan, and why.
  tree.Remove("sys/class/tty/ttyUSB97");
  // When nothing is left to scan, the run exits 4 and gives the reason on standard error.
  run = Cli({"scan", "--root", tree.Root()});
  EXPECT_EQ(run.ExitCode, 4);
  EXPECT_NE(run.Err.find("No serial devices are present to scan but the kernel's console "
                         "/dev/ttyUSB98, which a scan of all devices leaves out."),
            std::string::npos)
      << run.Err;
}

// The processes other than this one that hold path open. A process that ends while its
// descriptors are read is passed over: the walk steps on with error codes, never throwing.
std::vector<pid_t> HoldersOf(const std::string& path) {
  namespace fs = std::filesystem;
  std::vector<pid_t> holders;
  std::error_code error;
  for (fs::directory_iterator process("/proc", error), end; !error && process != end;
       process.increment(error)) {
    // Only entries made of digits are processes, and the test's own process is skipped.
    const std::string name = process->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos ||
        name == std::to_string(getpid()))
      continue;
    std::error_code fdError;
    for (fs::directory_iterator fd(process->path() / "fd", fdError); !fdError && fd != end;
         fd.increment(fdError)) {
      std::error_code linkError;
      // read_symlink on a descriptor gives the path it was opened on, compared as a whole. The
      // break adds each process only once, at its first match.
      if (fs::read_symlink(fd->path(), linkError) == path) {
        holders.push_back(pid_t(std::stoi(name)));
        break;
      }
    }
  }
  return holders;
}

// What each process runs, for a failure's message.
std::string CommandsOf(const std::vector<pid_t>& processes) {
  std::string commands;
  for (pid_t process : processes) {
    // cmdline separates the arguments with NUL bytes, which are turned into blanks here. getline
    // reads up to the first newline, which is usually the whole command.
    std::ifstream file("/proc/" + std::to_string(process) + "/cmdline");
    std::string line;
    std::getline(file, line);
    std::replace(line.begin(), line.end(), '\0', ' ');
    commands += "\n  " + std::to_string(process) + ": " + line;
  }
  return commands;
}

// A detection's process killed part way: that device's detection failed, with the signal, and
// with no UPS found elsewhere the scan ends in an error, not in "no UPS".
TEST(CliScan, ADetectionThatDiesIsReportedAsFailed) {
  TSimPort silent({.Fault = TSimFault::Silent}, 1);
  TSimPort alsoSilent({.Fault = TSimFault::Silent}, 2);
  TProgramRun run;
  // The scan runs on its own thread. Once the first device's query arrives, the detection's
  // process is found by its open descriptor and killed with SIGKILL.
  std::thread scan([&] {
    run = Cli({"scan", "--json", silent.Sim().DevicePath(), alsoSilent.Sim().DevicePath()});
  });
  // The detection's first query has come: its process holds the device open.
  const bool queried = silent.Sim().WaitForFrames(1, std::chrono::seconds(10));
  const std::vector<pid_t> holders = HoldersOf(silent.Sim().DevicePath());
  const std::string held = CommandsOf(holders);
  for (pid_t holder : holders)
    kill(holder, SIGKILL);
  // The kill and the join come before the asserts, because an early return would destroy a thread
  // that is still joinable, which ends the program.
  scan.join();
  ASSERT_TRUE(queried) << "no query came within 10 s\n" << run.Out << run.Err;
  // Exactly one holder is expected, the detection's own process. Otherwise the message lists what
  // held the device.
  ASSERT_EQ(holders.size(), 1u) << "the detection's process on the device was not found; held by:"
                                << held << "\n"
                                << run.Out << run.Err;

  // The killed device reports failed with its signal and the other reports not-found; with no UPS
  // found, the whole scan reports internal-error with exit code 7.
  EXPECT_EQ(run.ExitCode, 7) << run.Out << run.Err;
  const nlohmann::json report = nlohmann::json::parse(run.Out);
  EXPECT_EQ(report["outcome"], "internal-error");
  // The device ends the message, with no full stop to be copied with it.
  EXPECT_EQ(report["message"],
            "No UPS found, and the detection failed on 1 device: " + silent.Sim().DevicePath());
  const auto scanned = ScannedByDevice(report);
  EXPECT_EQ(scanned.at(silent.Sim().DevicePath()).Outcome, "failed");
  EXPECT_EQ(scanned.at(silent.Sim().DevicePath()).Says,
            "The detection on " + silent.Sim().DevicePath() +
                " failed: its process was ended by signal 9 (SIGKILL).");
  EXPECT_EQ(scanned.at(alsoSilent.Sim().DevicePath()).Outcome, "not-found");
}

// The progress line counts each device as its detection ends, the quick one long before the
// silent one, and says "device" for one.
TEST(CliScan, ProgressCountsTheDevicesAsTheyAreDone) {
  TSimPort silent({.Fault = TSimFault::Silent}, 1);
  TSimPort par({.Dialect = upPar}, 2);
  // 7 s is less than the 7.6 s that a silent device takes, so "1 done" must appear while the
  // silent detection is still running.
  TTerminalRun run(UPS_CLI_PATH, {"scan", silent.Sim().DevicePath(), par.Sim().DevicePath()},
                   {"TERM=dumb"});
  ASSERT_TRUE(run.Started());
  EXPECT_TRUE(run.WaitFor("Looking for a UPS on 2 devices: 1 done ...", std::chrono::seconds(7)))
      << run.Output();
  EXPECT_EQ(run.Wait(std::chrono::seconds(20)), 0) << run.Output();

  // A single device is counted in the singular, starting from "0 done".
  TTerminalRun one(UPS_CLI_PATH, {"scan", par.Sim().DevicePath()}, {"TERM=dumb"});
  ASSERT_TRUE(one.Started());
  EXPECT_EQ(one.Wait(std::chrono::seconds(20)), 0) << one.Output();
  EXPECT_NE(one.Output().find("Looking for a UPS on 1 device: 0 done ..."), std::string::npos)
      << one.Output();
}

// Where no UPS answered, each device's line and JSON keep what came back, classified as detect
// classifies it; the summary says how many devices could not be opened.
TEST(CliScan, TextAndTheExitCodeWhenNoneIsFound) {
  // Each fault runs on its own simulator twice, once for the text scan and once for the JSON scan,
  // on simulators given 1 to 8. A ninth simulator is for detect. All three runs go at once.
  struct TFaultCase {
    TSimConfig Config;
    const char* Kind;
  };
  const TFaultCase faults[] = {{{.Fault = TSimFault::Silent}, "silent"},
                               {{.Fault = TSimFault::Echo}, "echo"},
                               {{.Fault = TSimFault::Noise}, "noise"},
                               {{.Dialect = upPar, .Fault = TSimFault::ShortBody}, "short-body"}};
  // The text scan, the JSON scan and detect each on lines of their own, all at once.
  std::vector<std::unique_ptr<TSimPort>> sims;
  std::vector<std::string> text{"scan"}, json{"scan", "--json"};
  for (std::vector<std::string>* args : {&text, &json})
    for (const TFaultCase& fault : faults) {
      sims.push_back(std::make_unique<TSimPort>(fault.Config, int(sims.size()) + 1));
      args->push_back(sims.back()->Sim().DevicePath());
    }
  TSimPort echo({.Fault = TSimFault::Echo}, 9);
  TProgramRun run, jsonRun;
  std::thread scans([&] { run = Cli(text); });
  std::thread jsonScans([&] { jsonRun = Cli(json); });
  const TProgramRun detect = Cli({"detect", "--json", "--device", echo.Sim().DevicePath()});
  scans.join();
  jsonScans.join();

  EXPECT_EQ(run.ExitCode, 3) << run.Err;
  // text holds "scan" and then the four devices, so text.at(i + 1) is the i-th fault's device.
  // json has two leading words, hence json[i + 2].
  ASSERT_EQ(text.size(), std::size(faults) + 1);
  for (std::size_t i = 0; i < std::size(faults); ++i) {
    const std::string line =
        text.at(i + 1) + ": no UPS answered. Diagnosis (" + faults[i].Kind + "): ";
    EXPECT_NE(run.Out.find(line), std::string::npos) << line << "\n" << run.Out;
  }
  EXPECT_NE(run.Out.find("No UPS found on 4 devices.\n"), std::string::npos) << run.Out;

  EXPECT_EQ(jsonRun.ExitCode, 3) << jsonRun.Err;
  const nlohmann::json report = nlohmann::json::parse(jsonRun.Out);
  const nlohmann::json said = nlohmann::json::parse(detect.Out)["diagnosis"];
  ASSERT_EQ(report["devices"].size(), std::size(faults)) << jsonRun.Out;
  for (std::size_t i = 0; i < std::size(faults); ++i) {
    const nlohmann::json& device = report["devices"][i];
    EXPECT_EQ(device["device"], json[i + 2]);
    EXPECT_EQ(device["diagnosis"]["kind"], faults[i].Kind) << device;
    EXPECT_NE(device["message"].get<std::string>().find(
                  device["diagnosis"]["message"].get<std::string>()),
              std::string::npos)
        << device;
  }
  EXPECT_EQ(said["kind"], "echo");
  // devices[1] is the echo fault in the JSON scan, so its diagnosis must read word for word as
  // detect's does for the other echo device.
  EXPECT_EQ(report["devices"][1]["diagnosis"]["message"], said["message"]);
}

// The summary says why where no device could be opened, alone or among others.
TEST(CliScan, TheSummarySaysWhereNothingCouldBeOpened) {
  // Exit 4 where none could be opened, 3 where one opened and nothing answered. The summary's
  // wording follows how many devices out of how many could not be opened.
  TSimPort silent({.Fault = TSimFault::Silent}, 1);
  TSimPort held({.Dialect = upPar}, 2);
  Serial::TPort holder;
  ASSERT_TRUE(holder.Open(held.Sim().DevicePath()));
  const std::string missing = "/dev/ups-does-not-exist";
  const struct {
    std::vector<std::string> Devices;
    int ExitCode;
    const char* Summary;
  } cases[] = {
      {{missing}, 4, "No UPS found on 1 device: it could not be opened.\n"},
      {{held.Sim().DevicePath(), missing},
       4,
       "No UPS found on 2 devices: none of them could be opened.\n"},
      {{silent.Sim().DevicePath(), missing},
       3,
       "No UPS found on 2 devices: 1 of them could not be opened.\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"scan"};
    args.insert(args.end(), c.Devices.begin(), c.Devices.end());
    const TProgramRun run = Cli(args);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
    EXPECT_TRUE(run.Out.ends_with(c.Summary)) << run.Out;
  }
  // Two of three, in German, where the number of those not opened picks the plural.
  const TProgramRun german = RunProgramWith(
      UPS_CLI_PATH, {"scan", silent.Sim().DevicePath(), missing, "/dev/ups-nor-this"},
      {.Env = {"LANG=de_DE.UTF-8", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="}});
  EXPECT_TRUE(german.Out.ends_with(
      "An 3 Geräten wurde keine USV gefunden: 2 davon konnten nicht geöffnet werden.\n"))
      << german.Out;
}

TEST(CliScan, NoDeviceToOpen) {
  // One device held open and one missing: the outcome is port-error, with exit 4.
  TSimPort held({.Dialect = upPar}, 1);
  Serial::TPort holder;
  ASSERT_TRUE(holder.Open(held.Sim().DevicePath()));
  TProgramRun run = Cli({"scan", "--json", held.Sim().DevicePath(), "/dev/ups-does-not-exist"});
  EXPECT_EQ(run.ExitCode, 4) << run.Err;
  EXPECT_EQ(nlohmann::json::parse(run.Out)["outcome"], "port-error");

  // On a machine whose devices cannot be listed, or that has none, there is nothing to scan.
  TSysfsTree tree;
  // A tree whose only tty is the virtual tty0 has no serial device. A tree without the tty class
  // cannot list any. Both exit 4, and the second asks for the devices to be named.
  tree.Virtual("tty0");
  run = Cli({"scan", "--root", tree.Root()});
  EXPECT_EQ(run.ExitCode, 4);
  EXPECT_NE(run.Err.find("No serial devices are present to scan."), std::string::npos) << run.Err;
  tree.Remove("sys/class/tty");
  run = Cli({"scan", "--root", tree.Root()});
  EXPECT_EQ(run.ExitCode, 4);
  EXPECT_NE(run.Err.find("cannot be listed. Name the devices to scan"), std::string::npos)
      << run.Err;
}

} // namespace
