/*
 * Tests how Serial::ReadSerialDevices lists the serial lines under a fake root built by
 * TSysfsTree. The tests cover which tty entries count, what each one is (kind, driver, USB
 * identity, UART type, by-id name), how it is described and named for binding, and which ones are
 * present. The root holds both the sys and dev trees, so a file removed from it stands for a
 * machine or container where that information is missing. Serial::LookUpDevice is then checked on
 * paths that reach a device through links.
 */
#include "serial_devices.h"
#include "sysfs_tree.h"

#include <gtest/gtest.h>

namespace {

using Serial::TDeviceKind;

// Keeps the list order, so comparing names also checks the order ReadSerialDevices gives.
std::vector<std::string> NamesOf(const std::vector<Serial::TSerialDevice>& devices) {
  std::vector<std::string> names;
  names.reserve(devices.size());
  for (const auto& device : devices)
    names.push_back(device.Name);
  return names;
}

TEST(SerialDevices, AMachinesDevicesAndWhatEachIs) {
  TSysfsTree tree;
  tree.Machine();
  const Serial::TSerialDevices devices = Serial::ReadSerialDevices(tree.Root());
  ASSERT_TRUE(devices.Listed) << devices.Problem;
  // All holds every tty with a device behind it, whether or not hardware is there, and leaves out
  // tty0.
  EXPECT_EQ(NamesOf(devices.All),
            (std::vector<std::string>{"rfcomm0", "ttyACM0", "ttyS0", "ttyS1", "ttyUSB0"}))
      << "tty0 has no device behind it and is no serial line";
  // Present drops ttyS1, whose UART type reads 0.
  EXPECT_EQ(NamesOf(devices.Present()),
            (std::vector<std::string>{"rfcomm0", "ttyACM0", "ttyS0", "ttyUSB0"}))
      << "ttyS1 has no UART behind it";

  const Serial::TSerialDevice& adapter = *devices.Find("ttyUSB0");
  EXPECT_EQ(adapter.Kind, TDeviceKind::UsbAdapter);
  EXPECT_EQ(adapter.Node, "/dev/ttyUSB0");
  EXPECT_EQ(adapter.Subsystem, "usb-serial");
  EXPECT_EQ(adapter.Driver, "ftdi_sio");
  ASSERT_TRUE(adapter.Usb);
  EXPECT_EQ(adapter.Usb->VendorId, "0403");
  EXPECT_EQ(adapter.Usb->ProductId, "6001");
  EXPECT_EQ(adapter.Usb->Manufacturer, "FTDI");
  EXPECT_EQ(adapter.Usb->Product, "FT232R USB UART");
  EXPECT_EQ(adapter.Usb->SerialNumber, "A600ABCD");
  EXPECT_EQ(adapter.Usb->Interface, "00");
  EXPECT_EQ(adapter.Usb->AdapterPort, 0);
  EXPECT_FALSE(adapter.Uart) << "a USB adapter has no UART type to read";
  EXPECT_EQ(adapter.ById, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600ABCD-if00-port0");
  // With a by-id name and no other device of the same identity, the bind name is the by-id path.
  EXPECT_EQ(adapter.BindName(), adapter.ById);
  // Description gives manufacturer and product, then the vendor:product ids and the serial number
  // in parentheses.
  EXPECT_EQ(adapter.Description(), "FTDI FT232R USB UART (USB 0403:6001, serial A600ABCD)");

  const Serial::TSerialDevice& acm = *devices.Find("ttyACM0");
  EXPECT_EQ(acm.Kind, TDeviceKind::UsbAcm);
  EXPECT_EQ(acm.Subsystem, "usb");
  EXPECT_EQ(acm.Driver, "cdc_acm");
  ASSERT_TRUE(acm.Usb);
  EXPECT_EQ(acm.Usb->VendorId, "2341");
  EXPECT_EQ(acm.Usb->SerialNumber, "7523");
  EXPECT_FALSE(acm.Usb->AdapterPort);
  EXPECT_EQ(acm.ById, "/dev/serial/by-id/usb-Acme_UPS_Link_7523-if00");
  EXPECT_EQ(acm.Description(), "Acme UPS Link (USB 2341:0043, serial 7523)");

  // A UART whose type reads 0 still has its node, yet is not present. Its description names only
  // the driver, and its bind name falls back to the node.
  const Serial::TSerialDevice& empty = *devices.Find("ttyS1");
  EXPECT_EQ(empty.Kind, TDeviceKind::Uart);
  EXPECT_EQ(empty.Driver, "serial8250");
  ASSERT_TRUE(empty.Uart);
  EXPECT_EQ(empty.Uart->Type, 0);
  EXPECT_TRUE(empty.NodeExists);
  EXPECT_FALSE(empty.Present());
  EXPECT_EQ(empty.Description(), "no UART (driver serial8250)");
  EXPECT_EQ(empty.BindName(), "/dev/ttyS1");

  const Serial::TSerialDevice& rfcomm = *devices.Find("rfcomm0");
  EXPECT_EQ(rfcomm.Kind, TDeviceKind::Bluetooth);
  EXPECT_EQ(rfcomm.Description(), "Bluetooth RFCOMM link");
}

// The parameter chooses the sysfs layout PnpUart builds: the serial-base one when true, the old
// one when false.
class SerialDevicesLayout : public testing::TestWithParam<bool> {};

TEST_P(SerialDevicesLayout, AnOnBoardUartIsFoundThroughEitherLayout) {
  TSysfsTree tree;
  tree.PnpUart("ttyS0", GetParam());
  const Serial::TSerialDevices devices = Serial::ReadSerialDevices(tree.Root());
  ASSERT_EQ(NamesOf(devices.Present()), std::vector<std::string>{"ttyS0"});
  const Serial::TSerialDevice& uart = devices.All[0];
  EXPECT_EQ(uart.Kind, TDeviceKind::Uart);
  // In the serial-base layout the walk goes past the serial-base devices up to the pnp device, so
  // both layouts give the same subsystem and details.
  EXPECT_EQ(uart.Subsystem, "pnp") << "serial-base devices are walked past";
  EXPECT_EQ(uart.Driver, "serial");
  ASSERT_TRUE(uart.Uart);
  EXPECT_EQ(uart.Uart->Type, 4);
  EXPECT_EQ(uart.Uart->IoPort, "0x3F8");
  EXPECT_EQ(uart.Uart->Irq, 4);
  EXPECT_EQ(uart.ById, "") << "on-board ports have no by-id name";
  EXPECT_EQ(uart.Description(), "16550A UART at 0x3F8, irq 4 (driver serial)");
}

INSTANTIATE_TEST_SUITE_P(SerialDevices, SerialDevicesLayout, testing::Bool(),
                         [](auto& I) { return I.param ? "SerialBase" : "Old"; });

// Each removal takes away one piece of information, and the device is still listed with that part
// left empty.
TEST(SerialDevices, MissingPartsAreCarriedOver) {
  TSysfsTree tree;
  tree.Machine();
  tree.Remove("dev/serial");
  tree.Remove(TSysfsTree::UsbDevice("1-2") + "/serial");
  tree.Remove(TSysfsTree::UsbDevice("1-2") + "/manufacturer");
  tree.Remove("sys/devices/pnp0/00:04/00:04:0/00:04:0.0/tty/ttyS0/type");
  tree.Remove("dev/ttyACM0"); // a container given only some of the devices
  const Serial::TSerialDevices devices = Serial::ReadSerialDevices(tree.Root());
  ASSERT_TRUE(devices.Listed);
  // ttyACM0 stays in All but is not present, because its node under dev is gone.
  EXPECT_EQ(NamesOf(devices.Present()), (std::vector<std::string>{"rfcomm0", "ttyS0", "ttyUSB0"}));

  const Serial::TSerialDevice& adapter = *devices.Find("ttyUSB0");
  EXPECT_EQ(adapter.ById, "");
  EXPECT_EQ(adapter.BindName(), "/dev/ttyUSB0");
  EXPECT_EQ(adapter.Usb->Manufacturer, "");
  EXPECT_EQ(adapter.Usb->Product, "FT232R USB UART");
  // Without a manufacturer the description starts at the product, and without a serial number the
  // parentheses hold only the USB ids.
  EXPECT_EQ(adapter.Description(), "FT232R USB UART (USB 0403:6001)");
  EXPECT_FALSE(devices.Find("ttyACM0")->NodeExists);
  const Serial::TSerialDevice& uart = *devices.Find("ttyS0");
  // With the type file gone, Type is unset and the description drops the UART type name while
  // keeping the port, irq and driver.
  EXPECT_FALSE(uart.Uart->Type);
  EXPECT_EQ(uart.Description(), "UART at 0x3F8, irq 4 (driver serial)");
}

// The console's "active" names a virtual terminal as well as the serial line; only the serial
// device is one of the devices, and it is marked.
TEST(SerialDevices, TheKernelConsoleIsMarked) {
  TSysfsTree tree;
  tree.Machine();
  // Sets the console's active list, which names several ttys separated by spaces.
  tree.Console("tty0 ttyS0");
  const Serial::TSerialDevices devices = Serial::ReadSerialDevices(tree.Root());
  EXPECT_EQ(NamesOf(devices.Present()),
            (std::vector<std::string>{"rfcomm0", "ttyACM0", "ttyS0", "ttyUSB0"}))
      << "the console's own entry is no serial line";
  for (const Serial::TSerialDevice& device : devices.All)
    EXPECT_EQ(device.Console, device.Name == "ttyS0") << device.Name;
  EXPECT_EQ(devices.Find("ttyS0")->Description(),
            "16550A UART at 0x3F8, irq 4 (driver serial), kernel console");
  EXPECT_EQ(devices.Find("ttyUSB0")->Description(),
            "FTDI FT232R USB UART (USB 0403:6001, serial A600ABCD)");

  // A kernel that writes its console to no serial line, or says nothing of it.
  tree.Console("tty0");
  for (const Serial::TSerialDevice& device : Serial::ReadSerialDevices(tree.Root()).All)
    EXPECT_FALSE(device.Console) << device.Name;
  // With the active file removed, no device is marked either.
  tree.Remove("sys/devices/virtual/tty/console/active");
  for (const Serial::TSerialDevice& device : Serial::ReadSerialDevices(tree.Root()).All)
    EXPECT_FALSE(device.Console) << device.Name;
}

TEST(SerialDevices, WithoutTheTtyClassNothingCanBeListed) {
  TSysfsTree tree;
  tree.Machine();
  tree.Remove("sys/class/tty");
  const Serial::TSerialDevices devices = Serial::ReadSerialDevices(tree.Root());
  EXPECT_FALSE(devices.Listed);
  EXPECT_TRUE(devices.All.empty());
  // The problem text names the missing directory and says it cannot be listed, and Listed is false
  // rather than an empty success.
  EXPECT_NE(devices.Problem.find(tree / "sys/class/tty"), std::string::npos) << devices.Problem;
  EXPECT_NE(devices.Problem.find("cannot be listed"), std::string::npos) << devices.Problem;
}

TEST(SerialDevices, TwoAdaptersWithOneSerialNumberAreNotTold) {
  TSysfsTree tree;
  // udev gives the name to one of them only; here the second got it.
  tree.UsbAdapter("ttyUSB0", {.Bus = "1-2", .ById = ""});
  // Neither of the first two adapters sets Serial, so they share one serial number and one
  // identity.
  tree.UsbAdapter("ttyUSB1", {.Bus = "1-4"});
  tree.UsbAdapter("ttyUSB2", {.Bus = "1-5", .Serial = "B700", .ById = "usb-FTDI_B700-if00-port0"});
  const Serial::TSerialDevices devices = Serial::ReadSerialDevices(tree.Root());
  const Serial::TSerialDevice& first = *devices.Find("ttyUSB0");
  const Serial::TSerialDevice& second = *devices.Find("ttyUSB1");
  // Each of the two lists the other by name in SameIdentity.
  EXPECT_EQ(first.SameIdentity, std::vector<std::string>{"ttyUSB1"});
  EXPECT_EQ(second.SameIdentity, std::vector<std::string>{"ttyUSB0"});
  EXPECT_NE(second.ById, "");
  // BindName avoids the by-id name whenever SameIdentity is not empty, even though ById is set.
  EXPECT_EQ(second.BindName(), "/dev/ttyUSB1") << "a by-id name two devices fit is no stable name";
  EXPECT_EQ(first.BindName(), "/dev/ttyUSB0");
  EXPECT_TRUE(devices.Find("ttyUSB2")->SameIdentity.empty());
  // An adapter with its own serial number keeps the by-id bind name.
  EXPECT_EQ(devices.Find("ttyUSB2")->BindName(), "/dev/serial/by-id/usb-FTDI_B700-if00-port0");
}

// Names are ordered by their number part taken as a number, so ttyS2 comes before ttyS10, where
// byte order would put ttyS10 first.
TEST(SerialDevices, NaturalOrder) {
  TSysfsTree tree;
  for (const char* name : {"ttyS10", "ttyS2", "ttyS1"})
    tree.EmptyUart(name);
  EXPECT_EQ(NamesOf(Serial::ReadSerialDevices(tree.Root()).All),
            (std::vector<std::string>{"ttyS1", "ttyS2", "ttyS10"}));
}

TEST(SerialDevices, APathIsLookedUpWhereItsLinksLead) {
  TSysfsTree tree;
  tree.Machine();
  // The simulator's kind of link, absolute: it leads back into the tree, not out of it.
  std::filesystem::create_directories(tree / "tmp");
  // The absolute link target is taken inside the tree root, so /tmp/ups leads to the tree's
  // dev/ttyACM0 and not to the host's.
  std::filesystem::create_symlink("/dev/ttyACM0", tree / "tmp/ups");
  // A regular file that bears a tty's name exists but is no device, because the match is made by
  // resolved node and not by base name.
  tree.File("tmp/ttyUSB0", "a file that shares a tty's name");
  // Two links that lead to each other never resolve, so that path counts as not existing and has
  // an empty node.
  std::filesystem::create_symlink("loop-b", tree / "tmp/loop-a");
  std::filesystem::create_symlink("loop-a", tree / "tmp/loop-b");
  const Serial::TSerialDevices devices = Serial::ReadSerialDevices(tree.Root());

  struct TLookupCase {
    const char* Path;
    bool Exists;
    const char* Node;
    const char* Device; // nullptr: none
  };
  // Each case gives a path, whether it exists, the node it resolves to and the device found there.
  // The cases cover a by-id link, a path with a .. part, a link from outside dev, and a tty with
  // no device behind it.
  const TLookupCase cases[] = {
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600ABCD-if00-port0", true, "/dev/ttyUSB0",
       "ttyUSB0"},
      {"/dev/ttyUSB0", true, "/dev/ttyUSB0", "ttyUSB0"},
      {"/dev/serial/../ttyS0", true, "/dev/ttyS0", "ttyS0"},
      {"/tmp/ups", true, "/dev/ttyACM0", "ttyACM0"},
      {"/tmp/ttyUSB0", true, "/tmp/ttyUSB0", nullptr},
      {"/dev/tty0", true, "/dev/tty0", nullptr},
      {"/dev/ttyUSB7", false, "", nullptr},
      {"/tmp/loop-a", false, "", nullptr},
  };
  for (const TLookupCase& c : cases) {
    const Serial::TDeviceLookup lookup = Serial::LookUpDevice(devices, c.Path);
    EXPECT_EQ(lookup.Exists, c.Exists) << c.Path;
    EXPECT_EQ(lookup.Node, c.Node) << c.Path;
    // A missing device prints as none, so the failure message stays readable.
    EXPECT_EQ(lookup.Device ? lookup.Device->Name : "none", c.Device ? c.Device : "none") << c.Path;
  }
}

} // namespace
