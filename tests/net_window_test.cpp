// The window with a network line: typed in as "Other device…", found behind a real ser2net, and
// an open that fails told with its reason in the box's details.
#include "port_bindings.h"
#include "ser2net_fixture.h"
#include "sysfs_tree.h"
#include "temp_folder.h"
#include "tls_certificates.h"
#include "window_fixture.h"

#include <QContextMenuEvent>
#include <QInputDialog>
#include <QMenu>
#include <QTimer>

namespace {

class NetWindow : public WindowTest {
protected:
  NetWindow() : FConfig("XDG_CONFIG_HOME", Config.Path().c_str()) { Tree.Machine(); }
  void SetUp() override {
    WindowTest::SetUp();
    Form->SystemRoot = Tree.Root();
    Form->UpdatePortHints();
  }

  // Types device into the box of the port list's "Other device…" entry, as a person does.
  void TypeOtherDevice(const std::string& device) {
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_TRUE(menu) << "no menu shown";
      QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog) << "no box to type the device in";
        dialog->setTextValue(QString::fromStdString(device));
        dialog->accept();
      });
      for (QAction* action : menu->actions())
        if (action->text().toStdString().rfind("Other device", 0) == 0) {
          menu->setActiveAction(action);
          QTest::keyClick(menu, Qt::Key_Return);
          return;
        }
      ADD_FAILURE() << "no entry Other device";
      menu->close();
    });
    QWidget* list = Form->CB_COMPort->Widget();
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(2, 2),
                              list->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(list, &request);
  }

  TSysfsTree Tree;
  TTempFolder Config;

private:
  TScopedEnv FConfig;
};

TEST_F(NetWindow, OtherDeviceTakesAnRfc2217LineAndFindsTheUpsBehindIt) {
  TSer2Net server({{{.Dialect = upPar, .Voltage = 230}}});
  TypeOtherDevice(server.Url(0));
  ASSERT_TRUE(Boxes.empty()) << Boxes[0].Box.Text;
  EXPECT_EQ(Serial::DevicePath("COM1"), server.Url(0));
  EXPECT_EQ(ReadText(Config / "ups-output/ports.conf"), "COM1 = " + server.Url(0) + "\n");

  Click(Form->Button1);
  ASSERT_TRUE(Boxes.empty()) << Boxes[0].Box.Text << "\n" << Boxes[0].Box.Details;
  ExpectConnected();
  EXPECT_EQ(Form->Protocol(), upPar);
  EXPECT_EQ(Form->CB_Output->Item(Form->CB_Output->ItemIndex()), "230");
}

// A TLS name with its parameters, typed in and kept as typed: without ca= the server's
// certificate is vouched for by nothing this machine trusts, and the details say so; with it the
// UPS is found.
TEST_F(NetWindow, OtherDeviceTakesATlsLineWithItsParameters) {
  TTempFolder certificates;
  MakeTestCertificates(certificates.Path());
  TSer2Net server(
      {{{.Dialect = upHex, .Voltage = 220},
        true,
        "9600n81",
        "key=" + (certificates / "server.key") + ",cert=" + (certificates / "server.crt")}});

  Serial::BindPort(1, server.Url(0));
  Click(Form->Button1);
  ExpectOneBox("Open COM Port Failed!", "Error", Gui::TMsgIcon::Error);
  ASSERT_FALSE(Boxes.empty());
  EXPECT_NE(Boxes[0].Box.Details.find("is vouched for by no CA trusted here"), std::string::npos)
      << Boxes[0].Box.Details;
  ExpectIdle();
  Boxes.clear();

  const std::string name = server.Url(0) + "?ca=" + (certificates / "ca.crt");
  TypeOtherDevice(name);
  ASSERT_TRUE(Boxes.empty()) << Boxes[0].Box.Text;
  EXPECT_EQ(Serial::DevicePath("COM1"), name);
  Click(Form->Button1);
  ASSERT_TRUE(Boxes.empty()) << Boxes[0].Box.Text << "\n" << Boxes[0].Box.Details;
  ExpectConnected();
  EXPECT_EQ(Form->Protocol(), upHex);
  EXPECT_EQ(Form->CB_Output->Item(Form->CB_Output->ItemIndex()), "220");
}

TEST_F(NetWindow, OtherDeviceRefusesANetworkNameThatDoesNotRead) {
  TypeOtherDevice("rfc2217://[::1]");
  ExpectOneBox(
      "'rfc2217://[::1]' cannot be bound: the device is not a valid network device name: no ':' "
      "and port follow the host.",
      "Orvanteq", Gui::TMsgIcon::Error);
  EXPECT_EQ(Serial::DevicePath("COM1"), "/dev/ttyS0");
}

TEST_F(NetWindow, FailedOpenTellsTheReasonInTheDetails) {
  // Bound and never listening: every connection is refused.
  TOwnedFd bound(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(bound.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(bound.Get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string server = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  Serial::BindPort(1, "rfc2217://" + server);

  Click(Form->Button1);
  ExpectOneBox("Open COM Port Failed!", "Error", Gui::TMsgIcon::Error);
  ASSERT_FALSE(Boxes.empty());
  EXPECT_NE(Boxes[0].Box.Details.find("Nothing listens at " + server + " (connection refused)"),
            std::string::npos)
      << Boxes[0].Box.Details;
  ExpectIdle();
}

} // namespace
