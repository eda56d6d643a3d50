// The window program's start-up as main runs it, on the offscreen platform.
#include "port_bindings.h"
#include "served_wait.h"
#include "start_up.h"
#include "temp_folder.h"
#include "window_fixture.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <csignal>

namespace {

// Runs the start-up with the arguments given; what to do once the window is up runs from the
// event loop, as a person's actions do. Cleans up what the start-up left for the next test.
class StartUp : public testing::Test {
protected:
  void TearDown() override {
    Gui::Application->DestroyForms();
    WexlaUPSForm = nullptr;
    Gui::SetMessageBoxHook({});
    Serial::UnbindPorts();
    Gui::Application->SetTitle("Orvanteq");
  }

  int Run(std::vector<std::string> args, const std::function<void()>& whileUp) {
    args.insert(args.begin(), "ups-output");
    std::vector<const char*> argv;
    argv.reserve(args.size());
    for (const std::string& arg : args)
      argv.push_back(arg.c_str());
    const TCommandLine options = ReadCommandLine(int(argv.size()), argv.data());
    EXPECT_EQ(options.Error, "");
    QTimer::singleShot(0, [whileUp] {
      if (HasFatalFailure() || !WexlaUPSForm) {
        ADD_FAILURE() << "the start-up made no main form";
        QApplication::quit();
        return;
      }
      whileUp();
    });
    // A window that does not close by itself fails the test instead of hanging it.
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] {
      ADD_FAILURE() << "the window did not close";
      QApplication::closeAllWindows();
    });
    stuck.start(30000);
    return RunWindow(options);
  }

  static void Click(Gui::TButton* button) { QTest::mouseClick(button->Button(), Qt::LeftButton); }
};

TEST_F(StartUp, NamesTheApplicationShowsTheMainFormAndEndsWithZero) {
  Gui::Application->SetTitle("");
  bool ran = false;
  const int exitCode = Run({}, [&] {
    ran = true;
    EXPECT_EQ(Gui::Application->Title(), "Orvanteq");
    EXPECT_EQ(Gui::Application->MainForm(), WexlaUPSForm);
    EXPECT_TRUE(WexlaUPSForm->Visible());
    EXPECT_EQ(WexlaUPSForm->Caption(), "UPS Output Orvanteq v1.2");
    EXPECT_EQ(WexlaUPSForm->CB_COMPort->Text(), "COM1") << "the form was not shown";
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_EQ(QApplication::windowIcon().availableSizes(),
              (QList<QSize>{QSize(32, 32), QSize(16, 16)}));
    WexlaUPSForm->Close();
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(exitCode, 0);
}

TEST_F(StartUp, DeviceOptionBindsCom1) {
  TUpsSimulator ups({.Dialect = upHex, .Voltage = 220});
  std::string error;
  ASSERT_TRUE(ups.Start(error)) << error;
  const int exitCode = Run({"--device", ups.DevicePath()}, [&] {
    Click(WexlaUPSForm->Button1);
    EXPECT_TRUE(WexlaUPSForm->Connected());
    EXPECT_EQ(WexlaUPSForm->Protocol(), upHex);
    WexlaUPSForm->Close();
  });
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(ups.FramesReceived().size(), 3u) << "COM1 did not open the device given";
}

// The trace of a window started with --trace FILE goes to the file, after what was there.
TEST_F(StartUp, TraceFileGetsTheTraceOfTheWindowsDetection) {
  TUpsSimulator ups({.Dialect = upHex, .Voltage = 220});
  std::string error;
  ASSERT_TRUE(ups.Start(error)) << error;
  TTempFolder folder;
  const std::string file = folder / "trace.txt";
  folder.Write("trace.txt", "an earlier run\n");
  const int exitCode = Run({"--device", ups.DevicePath(), "--trace", file}, [&] {
    Click(WexlaUPSForm->Button1);
    EXPECT_TRUE(WexlaUPSForm->Connected());
    WexlaUPSForm->Close();
  });
  EXPECT_EQ(exitCode, 0);
  const std::vector<std::string> lines = Lines(ReadText(file));
  ASSERT_GE(lines.size(), 6u) << ReadText(file);
  EXPECT_EQ(lines[0], "an earlier run");
  EXPECT_EQ(lines[1].rfind("# " + ups.DevicePath() + " opened at ", 0), 0u) << lines[1];
  std::size_t sent = 0, received = 0;
  for (const std::string& line : lines) {
    sent += line.find(" tx ") != std::string::npos;
    received += line.find(" rx ") != std::string::npos;
  }
  EXPECT_EQ(sent, 3u) << "the three queries are not in the trace";
  EXPECT_GE(received, 1u) << "the HEX reply is not in the trace";
}

TEST_F(StartUp, TraceFileThatCannotBeWrittenStopsBeforeTheWindow) {
  TTempFolder folder;
  const TCommandLine options = [&] {
    const std::string file = folder / "no-such-folder/trace.txt";
    const char* argv[] = {"ups-output", "--trace", file.c_str()};
    return ReadCommandLine(3, argv);
  }();
  ASSERT_EQ(options.Error, "");
  testing::internal::CaptureStderr();
  const int exitCode = RunWindow(options);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(said, "ups-output: cannot add the trace to '" + options.TraceFile +
                      "': No such file or directory\n");
  EXPECT_EQ(WexlaUPSForm, nullptr) << "a window was made";
}

struct TSignalCase {
  const char* Name;
  int Signal;
};

const TSignalCase SignalCases[] = {{"Int", SIGINT}, {"Term", SIGTERM}, {"Hup", SIGHUP}};

class StartUpSignal : public StartUp, public testing::WithParamInterface<TSignalCase> {};

TEST_P(StartUpSignal, ClosesTheWindowAndThePortAndEndsWith128PlusTheSignal) {
  const int signal = GetParam().Signal;
  TUpsSimulator ups({.Dialect = upPar, .Voltage = 230});
  std::string error;
  ASSERT_TRUE(ups.Start(error)) << error;
  const int exitCode = Run({"--port", "COM1=" + ups.DevicePath()}, [&] {
    Click(WexlaUPSForm->Button1);
    EXPECT_TRUE(WexlaUPSForm->Connected());
    EXPECT_EQ(std::raise(signal), 0);
  });
  EXPECT_EQ(exitCode, 128 + signal);
  EXPECT_FALSE(WexlaUPSForm->Visible());
  EXPECT_FALSE(WexlaUPSForm->Connected());
  // Nothing but the window's close handler closes the port before the process ends.
  Serial::TPort probe;
  EXPECT_TRUE(probe.Open(ups.DevicePath())) << "the port was left open";
  // The signals' own dispositions are back once the window has gone.
  struct sigaction now = {};
  sigaction(signal, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Window, StartUpSignal, testing::ValuesIn(SignalCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST_F(StartUp, SignalWhileAMessageBoxWaitsDismissesItAndQuits) {
  Serial::BindPort(1, "/dev/does-not-exist");
  std::string shownText;
  const int exitCode = Run({}, [&] {
    // The real box, as a person sees it: the signal comes while it waits for its OK.
    WhenBoxShows([&](QMessageBox* box) {
      shownText = box->text().toStdString();
      EXPECT_EQ(std::raise(SIGTERM), 0);
      QTimer::singleShot(5000, [box = QPointer<QMessageBox>(box)] {
        if (!box || !box->isVisible()) return;
        ADD_FAILURE() << "the signal left the box waiting";
        box->accept();
      });
    });
    Click(WexlaUPSForm->Button1);
  });
  EXPECT_EQ(shownText, "Open COM Port Failed!");
  EXPECT_EQ(exitCode, 128 + SIGTERM);
  EXPECT_FALSE(WexlaUPSForm->Visible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The close is held while the detection waits; the box its handler then shows is dismissed
// too, so that nobody has to click it for the program to end.
TEST_F(StartUp, SignalDuringADetectionDismissesTheBoxThatFollowsAndQuits) {
  TUpsSimulator ups({.Fault = TSimFault::Silent});
  std::string error;
  ASSERT_TRUE(ups.Start(error)) << error;
  bool duringTheWait = false;
  const int exitCode = Run({"--port", "COM1=" + ups.DevicePath()}, [&] {
    QTimer::singleShot(1500, [&] {
      duringTheWait = Gui::Serving();
      EXPECT_EQ(std::raise(SIGTERM), 0);
    });
    Click(WexlaUPSForm->Button1);
  });
  EXPECT_TRUE(duringTheWait) << "the signal came after the detection";
  EXPECT_EQ(exitCode, 128 + SIGTERM);
  EXPECT_EQ(ups.FramesReceived().size(), 6u) << "the detection did not run to its end";
  EXPECT_FALSE(WexlaUPSForm->Visible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  Serial::TPort probe;
  EXPECT_TRUE(probe.Open(ups.DevicePath())) << "the port was left open";
}

} // namespace
