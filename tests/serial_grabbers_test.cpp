// The programs that take hold of serial devices by themselves, read from a prepared tree with
// its own /proc and udev database: which run, which devices they may touch, the USB devices
// brltty holds, and the udev rule that keeps ModemManager away.
#include "grabber_words.h"
#include "serial_grabbers.h"
#include "sysfs_tree.h"

#include <gtest/gtest.h>

namespace {

using Serial::TGrabber;

// Maps each grabber to its GrabberName text, in the order GrabbersOf returned them, so the tests
// can compare against plain string lists such as {"ModemManager", "brltty"}; that order is
// therefore part of what the tables expect.
std::vector<std::string> Names(const std::vector<TGrabber>& grabbers) {
  std::vector<std::string> names;
  names.reserve(grabbers.size());
  for (const TGrabber grabber : grabbers)
    names.push_back(Serial::GrabberName(grabber));
  return names;
}

// Listed tells whether the process list can be trusted; the ModemManager and Brltty flags are
// compared only by exact program name, and "brltty-ktb" is added beside the real brltty.
TEST(SerialGrabbers, WhatRunsIsToldOnlyWhereProcShowsEveryProcess) {
  TSysfsTree tree;
  EXPECT_FALSE(Serial::ReadRunningGrabbers(tree.Root()).Listed) << "no /proc at all";

  tree.Process(1, "systemd");
  tree.Process(412, "bash");
  Serial::TRunningGrabbers running = Serial::ReadRunningGrabbers(tree.Root());
  EXPECT_TRUE(running.Listed);
  EXPECT_FALSE(running.ModemManager || running.Brltty);

  tree.Process(812, "ModemManager");
  tree.Process(901, "brltty");
  tree.Process(902, "brltty-ktb"); // another program, whose name only begins so
  running = Serial::ReadRunningGrabbers(tree.Root());
  EXPECT_TRUE(running.Listed && running.ModemManager && running.Brltty);

  // With hidepid the processes of others, PID 1's among them, are hidden; one's own are not.
  tree.Remove("proc/1");
  running = Serial::ReadRunningGrabbers(tree.Root());
  // The ModemManager and brltty entries are still in the tree, yet both flags read false: without
  // PID 1 visible the list counts as incomplete, and nothing is claimed to run.
  EXPECT_FALSE(running.Listed || running.ModemManager || running.Brltty);
}

// ReadUdevProperties looks up run/udev/data/c<major:minor>. Only E: lines become properties, each
// split at its first '=', so "ID_SERIAL=A=B" keeps the value "A=B". The I: and G: lines are
// dropped.
TEST(SerialGrabbers, UdevPropertiesAreTheEntrysELinesAndOnlyADeviceNumberIsLookedUp) {
  TSysfsTree tree;
  tree.File("run/udev/data/c188:0", "I:1234\nE:ID_MM_DEVICE_IGNORE=1\nE:ID_SERIAL=A=B\nG:tag");
  // A file beside the data directory, which a device number holding path parts would reach if it
  // were accepted.
  tree.File("run/udev/x", "E:ID_MM_DEVICE_IGNORE=1");
  const auto properties = Serial::ReadUdevProperties(tree.Root(), "188:0");
  ASSERT_TRUE(properties);
  EXPECT_EQ(*properties, (std::map<std::string, std::string>{{"ID_MM_DEVICE_IGNORE", "1"},
                                                             {"ID_SERIAL", "A=B"}}));
  EXPECT_FALSE(Serial::ReadUdevProperties(tree.Root(), "188:1")) << "no entry";
  // An empty number, numbers with path parts and one with a trailing newline are all refused, so
  // the lookup can only name an entry inside run/udev/data.
  for (const char* number : {"", "../x", "1/../../x", "188:0\n"})
    EXPECT_FALSE(Serial::ReadUdevProperties(tree.Root(), number)) << number;
}

// One row of the table below: the tty to look at, which grabbers run, the udev entries of the tty
// and of its USB device, and the grabber names expected in GrabbersOf's order.
struct TGrabbedCase {
  const char* Name;
  const char* Device;
  bool ModemManager, Brltty; // which run
  const char* TtyUdev;       // the tty's udev entry, "" for none
  const char* UsbUdev;       // the USB device's, "" for none
  std::vector<std::string> Expected;
};

// ModemManager is expected unless an ignore property set to "1" is on the tty or on its USB
// device; "0" does not count. brltty is expected for ttyUSB0 but not for ttyACM0. A UART is
// reported only when its udev entry asks for a probe, and rfcomm0 never is.
const TGrabbedCase GrabbedCases[] = {
    {"BothOnAnFtdiAdapter", "ttyUSB0", true, true, "", "", {"ModemManager", "brltty"}},
    {"NoneRuns", "ttyUSB0", false, false, "", "", {}},
    {"TtyMarkedIgnore", "ttyUSB0", true, true, "E:ID_MM_DEVICE_IGNORE=1", "", {"brltty"}},
    {"PortMarkedIgnore", "ttyUSB0", true, false, "E:ID_MM_PORT_IGNORE=1", "", {}},
    {"UsbDeviceMarkedIgnore", "ttyUSB0", true, false, "", "E:ID_MM_DEVICE_IGNORE=1", {}},
    {"IgnoreSetToZero", "ttyUSB0", true, false, "E:ID_MM_DEVICE_IGNORE=0", "", {"ModemManager"}},
    {"AcmIdsBrlttyDoesNotClaim", "ttyACM0", true, true, "", "", {"ModemManager"}},
    {"UartLeftAlone", "ttyS0", true, true, "", "", {}},
    {"UartUdevAsksToProbe",
     "ttyS0",
     true,
     false,
     "E:ID_MM_PLATFORM_DRIVER_PROBE=1",
     "",
     {"ModemManager"}},
    {"Bluetooth", "rfcomm0", true, true, "", "", {}},
};

// Makes gtest print a row as its name in messages.
void PrintTo(const TGrabbedCase& row, std::ostream* out) {
  *out << row.Name;
}

class SerialGrabbed : public testing::TestWithParam<TGrabbedCase> {};

TEST_P(SerialGrabbed, ByWhatRunsAndWhatUdevSays) {
  const TGrabbedCase& row = GetParam();
  TSysfsTree tree;
  tree.Machine();
  // PID 1 is always present so the process list counts as complete; without it ReadRunningGrabbers
  // reports nothing, and every row that expects a name would fail.
  tree.Process(1, "systemd");
  if (row.ModemManager) tree.Process(700, "ModemManager");
  if (row.Brltty) tree.Process(701, "brltty");
  if (*row.TtyUdev) tree.UdevData(row.Device, row.TtyUdev);
  if (*row.UsbUdev) {
    // Gives the USB device at 1-2 the number 189:1 and a udev entry under c189:1, so an ignore set
    // at the USB level is found through the device number, the same way ReadUdevProperties finds
    // any entry.
    tree.File(TSysfsTree::UsbDevice("1-2") + "/dev", "189:1");
    tree.File("run/udev/data/c189:1", row.UsbUdev);
  }
  const Serial::TSerialDevices devices = Serial::ReadSerialDevices(tree.Root());
  const Serial::TSerialDevice* device = devices.Find(row.Device);
  ASSERT_TRUE(device);
  EXPECT_EQ(
      Names(Serial::GrabbersOf(*device, Serial::ReadRunningGrabbers(tree.Root()), tree.Root())),
      row.Expected);
}

// The row names become the test names.
INSTANTIATE_TEST_SUITE_P(Cases, SerialGrabbed, testing::ValuesIn(GrabbedCases),
                         [](const auto& info) { return info.param.Name; });

// The adapter at 3-1 keeps the default driver usbfs, and the one at 1-4 is given an empty driver
// with its ids in upper case; both are counted. The result comes out ordered 1-4 before 3-1,
// although 3-1 was added first. 0f4e:0114 is left out.
TEST(SerialGrabbers, HeldAdaptersAreTheClaimedIdsWithNoSerialDriver) {
  TSysfsTree tree;
  tree.Machine(); // its FTDI adapter has ftdi_sio bound, and a tty
  tree.HeldAdapter({.Bus = "3-1",
                    .VendorId = "1a86",
                    .ProductId = "7523",
                    .Manufacturer = "",
                    .Product = "USB Serial",
                    .Serial = "",
                    .ById = ""});
  tree.HeldAdapter({.Bus = "1-4", .VendorId = "10C4", .ProductId = "EA60", .ById = ""}, "");
  tree.HeldAdapter({.Bus = "1-5", .VendorId = "0f4e", .ProductId = "0114", .ById = ""});
  const std::vector<Serial::THeldAdapter> held = Serial::ReadHeldAdapters(tree.Root());
  ASSERT_EQ(held.size(), 2u) << "neither the bound FTDI adapter nor a display's own ids";
  EXPECT_EQ(held[0].Bus, "1-4");
  EXPECT_EQ(held[0].Driver, "");
  EXPECT_EQ(held[1].Bus, "3-1");
  EXPECT_EQ(held[1].Driver, "usbfs");
  // The note is built from the adapter's Product text, its vendor:product ids and its bus.
  EXPECT_EQ(HeldAdapterNote(held[1]),
            "brltty runs and holds USB Serial (USB 1a86:7523 at 3-1) for a braille display, so "
            "no serial driver has it and it has no tty. If it is a serial adapter, stop brltty "
            "or remove it, then plug the adapter in again.");
}

TEST(SerialGrabbers, NotesForAFailedOpenNameWhatMayHaveTakenTheDevice) {
  TSysfsTree tree;
  tree.Machine();
  tree.Process(1, "systemd");
  tree.Process(700, "ModemManager");
  // The note names /dev/ttyUSB0, so this by-id link is resolved to its tty before anything is
  // looked up.
  const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600ABCD-if00-port0";
  const std::string modemManager =
      "ModemManager runs and may probe /dev/ttyUSB0 with AT commands, and hold the line while "
      "it does; ups-output-cli bind prints the udev rule that keeps it away.";
  EXPECT_EQ(GrabberNotes(byId, tree.Root()), std::vector<std::string>{modemManager});
  // A UART with no probe property and an rfc2217 network address both get no note.
  EXPECT_EQ(GrabberNotes("/dev/ttyS0", tree.Root()), std::vector<std::string>{});
  EXPECT_EQ(GrabberNotes("rfc2217://127.0.0.1:2217", tree.Root()), std::vector<std::string>{});

  // A device brltty took has no tty left: the path leads nowhere, the held device is named.
  tree.Process(701, "brltty");
  tree.HeldAdapter({.Bus = "3-1", .VendorId = "1a86", .ProductId = "7523", .ById = ""});
  // /dev/ttyUSB1 is not in the tree. The only note is about the adapter brltty holds; the
  // ModemManager note does not appear because there is no device for it to probe.
  const std::vector<std::string> notes = GrabberNotes("/dev/ttyUSB1", tree.Root());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("(USB 1a86:7523 at 3-1)"), std::string::npos) << notes[0];

  tree.Remove("proc/1");
  EXPECT_EQ(GrabberNotes(byId, tree.Root()), std::vector<std::string>{})
      << "nothing is said of what cannot be told";
}

// Usb overrides the tree's default adapter fields. Line is the expected rule text. WithoutSerial
// says whether the rule carries its warning about matching without a serial number.
struct TRuleCase {
  const char* Name;
  TTreeUsb Usb;
  const char* Line; // nullptr: no rule
  bool WithoutSerial;
};

// With the default adapter, 0403:6001 with serial A600ABCD, the rule matches the serial too. An
// empty serial, or one holding a glob, a quote or a blank, drops the serial match and sets
// WithoutSerial. An id that is not four hex digits gives no rule at all.
const TRuleCase RuleCases[] = {
    {"WithSerial",
     {},
     R"(ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="A600ABCD", )"
     R"(ENV{ID_MM_DEVICE_IGNORE}="1")",
     false},
    {"NoSerial",
     {.Serial = ""},
     R"(ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ENV{ID_MM_DEVICE_IGNORE}="1")",
     true},
    // A glob would match other adapters' serial numbers.
    {"GlobInSerial",
     {.Serial = "A6*"},
     R"(ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ENV{ID_MM_DEVICE_IGNORE}="1")",
     true},
    // A quote would end the value and let the rest be read as keys of the rule.
    {"QuoteInSerial",
     {.Serial = R"(x", RUN+="/bin/sh -c reboot)"},
     R"(ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ENV{ID_MM_DEVICE_IGNORE}="1")",
     true},
    {"BlankInSerial",
     {.Serial = "A6 01"},
     R"(ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ENV{ID_MM_DEVICE_IGNORE}="1")",
     true},
    {"VendorNotHex", {.VendorId = "04\"3"}, nullptr, false},
    {"ProductTooLong", {.ProductId = "60011"}, nullptr, false},
};

void PrintTo(const TRuleCase& row, std::ostream* out) {
  *out << row.Name;
}

class ModemManagerRules : public testing::TestWithParam<TRuleCase> {};

TEST_P(ModemManagerRules, MatchTheIdsAndASerialNumberARuleCanHold) {
  const TRuleCase& row = GetParam();
  TSysfsTree tree;
  tree.UsbAdapter("ttyUSB0", row.Usb);
  const Serial::TSerialDevices devices = Serial::ReadSerialDevices(tree.Root());
  ASSERT_TRUE(devices.Find("ttyUSB0"));
  const std::optional<TModemManagerRule> rule = ModemManagerRule(*devices.Find("ttyUSB0"));
  if (!row.Line) {
    // gtest builds the message only when the expectation fails, that is when a rule exists, so
    // rule->Line is read only then.
    EXPECT_FALSE(rule) << rule->Line;
    return;
  }
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->Line, row.Line);
  // rfind from position 0 matches only at the start, so this checks that the path begins with the
  // rules directory.
  EXPECT_EQ(rule->File.rfind("/etc/udev/rules.d/", 0), 0u) << rule->File;
  EXPECT_EQ(rule->File.substr(rule->File.size() - 6), ".rules");
  EXPECT_EQ(!rule->WithoutSerial.empty(), row.WithoutSerial);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModemManagerRules, testing::ValuesIn(RuleCases),
                         [](const auto& info) { return info.param.Name; });

// A PNP UART has no USB ids to match on, so no rule can be written for it.
TEST(ModemManagerRules, NoneForADeviceNotOnUsb) {
  TSysfsTree tree;
  tree.PnpUart("ttyS0", true);
  const Serial::TSerialDevices devices = Serial::ReadSerialDevices(tree.Root());
  ASSERT_TRUE(devices.Find("ttyS0"));
  EXPECT_FALSE(ModemManagerRule(*devices.Find("ttyS0")));
}

} // namespace
