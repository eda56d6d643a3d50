// The port list's tooltips and context menu, on the real form offscreen, over a prepared sysfs
// tree and a bindings file of the test's own.
#include "port_bindings.h"
#include "port_setup.h"
#include "sysfs_tree.h"
#include "window_fixture.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QInputDialog>
#include <QMenu>
#include <QTimer>

namespace {

// The stable name the prepared tree gives the UPS link adapter; the menu shows it in front of the
// device's description, and the saved file binds COM2 to it.
const std::string AcmById = "/dev/serial/by-id/usb-Acme_UPS_Link_7523-if00";

// The constructor points XDG_CONFIG_HOME at a temporary folder, so any bindings file the form
// saves lands under Config, and it builds the machine's sysfs tree before SetUp runs.
class PortMenu : public WindowTest {
protected:
  // Config is built before FConfig because it is declared earlier, so Config.Path() is already
  // valid when FConfig is initialised; Tree.Machine() then runs in the body.
  PortMenu() : FConfig("XDG_CONFIG_HOME", Config.Path().c_str()) { Tree.Machine(); }
  void SetUp() override {
    WindowTest::SetUp();
    // The form looks for devices in the prepared tree rather than the real root, and its hints are
    // rebuilt afterwards so the list's tooltips describe that tree.
    Form->SystemRoot = Tree.Root();
    Form->UpdatePortHints();
  }

  std::string UserFile() const { return Config / "ups-output/ports.conf"; }

  // Asks for the port list's context menu with the menu key, and once it shows, hands it to
  // choose. Gives the menu's entries.
  std::vector<std::string> ContextMenu(const std::function<void(QMenu*)>& choose) {
    std::vector<std::string> entries;
    // The zero timer runs from the event loop the menu keeps while it is open, so it only fires
    // once the popup is up; an ASSERT_TRUE failure leaves only the lambda and entries stay empty.
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_TRUE(menu) << "no menu shown";
      for (QAction* action : menu->actions())
        entries.push_back(action->text().toStdString());
      // choose must close the menu one way or another, or the menu's loop and this call never end.
      choose(menu);
    });
    QWidget* list = Form->CB_COMPort->Widget();
    // A Keyboard request stands for the menu key; the point (2, 2) is given both in the list's own
    // coordinates and in global ones.
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(2, 2),
                              list->mapToGlobal(QPoint(2, 2)));
    // entries is read once this returns, so the menu has to be shown and closed within this one
    // call.
    QApplication::sendEvent(list, &request);
    return entries;
  }

  // Picks the menu entry that begins with start the way a person does, with the keyboard.
  static void Choose(QMenu* menu, const std::string& start) {
    // rfind(start, 0) == 0 tests whether the text begins with start.
    for (QAction* action : menu->actions())
      if (action->text().toStdString().rfind(start, 0) == 0) {
        // Making the action active and then pressing Return triggers it the same way a keyboard
        // user would.
        menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
        return;
      }
    // With no match the failure is recorded without stopping, and the menu is closed so
    // ContextMenu's wait still ends.
    ADD_FAILURE() << "no entry " << start;
    menu->close();
  }

  TSysfsTree Tree;
  TTempFolder Config;

private:
  // Declared after Config so that it can be built from Config's path.
  TScopedEnv FConfig;
};

TEST_F(PortMenu, EachEntryShowsItsDeviceInTheOpenedList) {
  EXPECT_EQ(Form->CB_COMPort->ItemHint(0),
            "/dev/ttyS0\n16550A UART at 0x3F8, irq 4 (driver serial)");
  // Item 2 has no description in the tree, so its hint is the bare path.
  EXPECT_EQ(Form->CB_COMPort->ItemHint(2), "/dev/ttyS2");
  // A path that looks like markup shows as it is.
  Serial::BindPort(4, "/dev/<b>x</b>");
  Form->UpdatePortHints();
  const QString tip = Form->CB_COMPort->Combo()->itemData(3, Qt::ToolTipRole).toString();
  EXPECT_TRUE(tip.contains("&lt;b&gt;x&lt;/b&gt;")) << tip.toStdString();
  // The popup list's own model has to give the same escaped tooltip as the combo's item data.
  EXPECT_EQ(Form->CB_COMPort->Combo()->view()->model()->data(
                Form->CB_COMPort->Combo()->model()->index(3, 0), Qt::ToolTipRole),
            tip);
  EXPECT_EQ(Form->CB_COMPort->Widget()->toolTip(), "Choose a communication port")
      << "the closed list keeps its own hint";
}

TEST_F(PortMenu, ChoosingADeviceBindsTheSelectedEntryAndSavesIt) {
  Pick(Form->CB_COMPort, 1);
  const std::vector<std::string> entries = ContextMenu([](QMenu* menu) { Choose(menu, AcmById); });
  EXPECT_EQ(entries,
            (std::vector<std::string>{
                "/dev/rfcomm0: Bluetooth RFCOMM link",
                AcmById + ": Acme UPS Link (USB 2341:0043, serial 7523)",
                "/dev/ttyS0: 16550A UART at 0x3F8, irq 4 (driver serial)",
                std::string("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600ABCD-if00-"
                            "port0: FTDI FT232R USB UART (USB 0403:6001, serial A600ABCD)"),
                "Other device\u2026"}));
  // gtest only evaluates the streamed message when the check fails, so Boxes[0] is read only when
  // a box exists.
  EXPECT_TRUE(Boxes.empty()) << Boxes[0].Box.Text;
  EXPECT_EQ(Serial::DevicePath("COM2"), AcmById);
  // A binding chosen from the menu is expected to count as coming from an option, not from a file.
  EXPECT_EQ(Serial::ResolvePort(2)->Source, Serial::TBindingSource::Option);
  // The whole file is just the one new line.
  EXPECT_EQ(ReadText(UserFile()), "COM2 = " + AcmById + "\n");
  EXPECT_EQ(Form->CB_COMPort->ItemHint(1).rfind(AcmById, 0), 0u) << Form->CB_COMPort->ItemHint(1);
  // Binding the device does not move the list's selection away from COM2.
  EXPECT_EQ(Form->CB_COMPort->ItemIndex(), 1);
  ExpectIdle();
}

TEST_F(PortMenu, AnotherDeviceTypedWhileConnectedDisconnects) {
  TSimPort& ups = Ups({.Dialect = upPar, .Voltage = 230});
  Click(Form->Button1);
  ExpectConnected();
  // The second simulated UPS is on port 2 and uses the hex dialect, so reconnecting later shows
  // which device COM1 opens.
  TSimPort& other = Ups({.Dialect = upHex, .Voltage = 220}, 2);
  ContextMenu([&](QMenu* menu) {
    // This timer is queued before the entry is chosen; it fires inside the input dialog's loop,
    // which the menu action opens.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      ASSERT_TRUE(dialog) << "no box to type the device in";
      EXPECT_EQ(dialog->textValue().toStdString(), ups.Sim().DevicePath())
          << "the box starts with what the entry opens";
      dialog->setTextValue(QString::fromStdString(other.Sim().DevicePath()));
      dialog->accept();
    });
    Choose(menu, "Other device");
  });
  EXPECT_TRUE(Boxes.empty()) << Boxes[0].Box.Text;
  ExpectIdle();
  // Rebinding the connected port must also close the device that was open, so the first UPS's
  // device is free again.
  EXPECT_TRUE(DeviceFree(ups.Sim().DevicePath())) << "the port was not closed";
  EXPECT_EQ(Serial::DevicePath("COM1"), other.Sim().DevicePath());
  EXPECT_EQ(ReadText(UserFile()), "COM1 = " + other.Sim().DevicePath() + "\n");

  Click(Form->Button1);
  ExpectConnected();
  EXPECT_EQ(Form->Protocol(), upHex) << "COM1 now opens the other UPS";
}

TEST_F(PortMenu, DismissingTheMenuChangesNothing) {
  // Escape closes the menu without choosing, so no binding changes and no file is written.
  ContextMenu([](QMenu* menu) { QTest::keyClick(menu, Qt::Key_Escape); });
  EXPECT_EQ(Serial::DevicePath("COM1"), "/dev/ttyS0");
  EXPECT_FALSE(std::filesystem::exists(UserFile()));
}

TEST_F(PortMenu, StartUpShowsTheLinesThatCannotBeReadAndTheOptionsWin) {
  const std::string user = Config.Write(
      "ups-output/ports.conf", "COM1 = /dev/from-file\nCOM2 /dev/bad\nCOM3 = /dev/three\n");
  TCommandLine options;
  options.Bindings = {{1, "/dev/from-option"}};
  // The user file is read first, then the system file inside the tree; the options given here take
  // precedence over both.
  LoadPortBindings({user, Tree / "etc/ups-output/ports.conf"}, options);
  ExpectOneBox("These lines of the port bindings files cannot be read, and are left out:\n" + user +
                   ":2: expected COMn = PATH, found no '='",
               "Orvanteq", Gui::TMsgIcon::Error);
  // The option's COM1 beats the file's COM1, while COM3, which the option does not name, still
  // comes from the file.
  EXPECT_EQ(Serial::DevicePath("COM1"), "/dev/from-option");
  EXPECT_EQ(Serial::DevicePath("COM3"), "/dev/three");
}

TEST_F(PortMenu, APathThatIsNotUtf8IsShownEscapedAndWrittenBackAsItWas) {
  // 0xE9 at the end of the string is not valid UTF-8.
  const std::string path = "/tmp/u\xe9";
  const std::string user = Config.Write("ups-output/ports.conf", "COM1 = " + path + "\n");
  LoadPortBindings({user, {}}, {});
  ASSERT_TRUE(Boxes.empty()) << Boxes[0].Box.Text;
  Form->UpdatePortHints();
  EXPECT_EQ(Form->CB_COMPort->ItemHint(0), "/tmp/u\\xe9");
  std::string shown;
  ContextMenu([&](QMenu* menu) {
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      ASSERT_TRUE(dialog) << "no box to type the device in";
      shown = dialog->textValue().toStdString();
      dialog->accept();
    });
    Choose(menu, "Other device");
  });
  // The box shows the escaped form; accepting it unchanged must still bind and write back the
  // original raw bytes.
  EXPECT_EQ(shown, "/tmp/u\\xe9");
  EXPECT_TRUE(Boxes.empty()) << Boxes[0].Box.Text;
  EXPECT_EQ(Serial::DevicePath("COM1"), path);
  EXPECT_EQ(ReadText(UserFile()), "COM1 = " + path + "\n");
}

TEST_F(PortMenu, OffersADeviceOnlyByAPathThatCanBeBound) {
  // A stable name a bindings file would read as a comment from its " #" on: the node is offered.
  Tree.UsbAdapter("ttyUSB1", {.Bus = "1-4", .Serial = "B7", .ById = "usb-Odd #2-if00-port0"});
  std::vector<std::string> entries = ContextMenu([](QMenu* menu) { menu->close(); });
  EXPECT_EQ(std::count_if(
                entries.begin(), entries.end(),
                [](const std::string& entry) { return entry.find("Odd") != std::string::npos; }),
            0);
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const std::string& entry) {
                            return entry.rfind("/dev/ttyUSB1: FTDI FT232R USB UART", 0) == 0;
                          }),
            1)
      << testing::PrintToString(entries);
}

TEST_F(PortMenu, StartUpShowsLongBadLinesShortly) {
  // Four lines of 200,000 bytes each, and more bad lines than a box should list.
  std::string text;
  for (int line = 0; line < 4; ++line)
    text += "COM1 = " + std::string(200000, char('a' + line)) + "\n";
  for (int line = 0; line < 40; ++line)
    text += "bogus\n";
  const std::string user = Config.Write("ups-output/ports.conf", text);
  LoadPortBindings({user, {}}, {});
  ASSERT_EQ(Boxes.size(), 1u);
  const std::string& shown = Boxes[0].Box.Text;
  EXPECT_LT(shown.size(), 3000u) << "the box shows " << shown.size() << " bytes";
  for (int line = 1; line <= 4; ++line)
    EXPECT_NE(shown.find(user + ":" + std::to_string(line) + ": the device '"), std::string::npos)
        << shown.substr(0, 2000);
  EXPECT_NE(shown.find(user + ":11: 34 more lines cannot be read, from this one on"),
            std::string::npos)
      << shown.substr(0, 2000);
}

} // namespace
