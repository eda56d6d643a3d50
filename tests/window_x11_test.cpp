// The real window on X11, under an Xvfb server of the test's own: what the X server and a
// window manager see of it while a handler waits on the line. A client connection of the
// test's own plays the window manager (pings, close requests), covers the window and reads its
// pixels back, waiting for the window's drawing by the DAMAGE extension, reads the pointer's shape
// with the XFixes extension, and fakes the user's clicks and keys with the XTEST extension.
#include "served_wait.h"
#include "window_fixture.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

long long MsSince(TClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
}

// Xvfb on a display number it picks itself among the free ones, for the life of the process.
class TXServer {
public:
  ~TXServer() { Stop(); }

  // Starts the server and waits until it takes connections. False with a reason otherwise.
  bool Start(std::string& error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return Fail(error, "no pipe");
    // Moved above 3, so that handing it over as descriptor 3 always clears close-on-exec.
    const int writeEnd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    close(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd, 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-noreset",    "-nolisten",
                          "tcp",  "-screen",    "0", "1024x768x24", nullptr};
    const int spawned =
        posix_spawnp(&FPid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(writeEnd);
    if (spawned != 0) {
      FPid = -1;
      close(fds[0]);
      return Fail(error, "Xvfb cannot be run (" + std::string(std::strerror(spawned)) +
                             "); install the package xvfb");
    }
    // Xvfb writes its display number once it takes connections.
    std::string number;
    const auto start = TClock::now();
    char c = 0;
    while (MsSince(start) < 10000) {
      pollfd entry{fds[0], POLLIN, 0};
      if (poll(&entry, 1, 100) <= 0) continue;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty() || c != '\n') {
      Stop();
      return Fail(error, "Xvfb did not start within 10 s");
    }
    FDisplay = ":" + number;
    return true;
  }

  void Stop() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

  const std::string& Display() const { return FDisplay; }

private:
  static bool Fail(std::string& error, std::string reason) {
    error = std::move(reason);
    return false;
  }

  pid_t FPid = -1;
  std::string FDisplay;
};

TXServer* XServer = nullptr; // set once the server runs
std::string XServerError;

// A client connection to the X server of the test, used from one thread at a time.
class TXClient {
public:
  TXClient() {
    int screenNumber = 0;
    FConnection = xcb_connect(nullptr, &screenNumber);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(FConnection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
      xcb_screen_next(&screens);
    FRoot = screens.data->root;
    FRootVisual = screens.data->root_visual;
    // Replies to a ping go to the root window with the structure-notify mask.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(FConnection, FRoot, XCB_CW_EVENT_MASK, &mask);
    // XFixes answers only a client that has said which version it speaks.
    std::free(xcb_xfixes_query_version_reply(FConnection,
                                             xcb_xfixes_query_version(FConnection, 4, 0), nullptr));
    Sync();
  }
  ~TXClient() {
    if (FDamage) xcb_damage_destroy(FConnection, FDamage);
    xcb_disconnect(FConnection);
  }
  TXClient(const TXClient&) = delete;
  TXClient& operator=(const TXClient&) = delete;

  bool Ok() const { return xcb_connection_has_error(FConnection) == 0; }
  xcb_window_t Root() const { return FRoot; }

  xcb_atom_t Atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        FConnection, xcb_intern_atom(FConnection, 0, std::uint16_t(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
  }

  std::vector<xcb_atom_t> Atoms(xcb_window_t window, xcb_atom_t property) {
    auto* reply = xcb_get_property_reply(
        FConnection, xcb_get_property(FConnection, 0, window, property, XCB_ATOM_ATOM, 0, 64),
        nullptr);
    std::vector<xcb_atom_t> atoms;
    if (reply && reply->format == 32) {
      const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
      atoms.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return atoms;
  }

  // Where a window's top left corner is on the screen.
  std::pair<int, int> ScreenPosition(xcb_window_t window) {
    auto* reply = xcb_translate_coordinates_reply(
        FConnection, xcb_translate_coordinates(FConnection, window, FRoot, 0, 0), nullptr);
    std::pair<int, int> position{reply ? reply->dst_x : 0, reply ? reply->dst_y : 0};
    std::free(reply);
    return position;
  }

  bool Viewable(xcb_window_t window) {
    auto* reply = xcb_get_window_attributes_reply(
        FConnection, xcb_get_window_attributes(FConnection, window), nullptr);
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
  }

  // A round trip: everything sent before has been carried out by the server.
  void Sync() {
    std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
  }

  // Sends a WM_PROTOCOLS message as a window manager does.
  void SendProtocol(xcb_window_t window, xcb_atom_t protocol, std::uint32_t stamp) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom("WM_PROTOCOLS");
    event.data.data32[0] = protocol;
    event.data.data32[1] = stamp;
    event.data.data32[2] = window;
    xcb_send_event(FConnection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(FConnection);
  }

  // Pings the window as a window manager does. Gives the milliseconds until its reply on the
  // root window, -1 when none came within limitMs.
  long long Ping(xcb_window_t window, std::uint32_t stamp, int limitMs) {
    const xcb_atom_t ping = Atom("_NET_WM_PING");
    const auto start = TClock::now();
    SendProtocol(window, ping, stamp);
    while (xcb_generic_event_t* event = NextEvent(start + std::chrono::milliseconds(limitMs))) {
      bool reply = false;
      if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        reply = message->window == FRoot && message->data.data32[0] == ping &&
                message->data.data32[1] == stamp;
      }
      std::free(event);
      if (reply) return MsSince(start);
    }
    return -1;
  }

  // A window of one colour over the given place of the screen, mapped on top of the others.
  xcb_window_t Cover(int x, int y, int width, int height, std::uint32_t pixel) {
    const xcb_window_t cover = xcb_generate_id(FConnection);
    const std::uint32_t values[] = {pixel, 1}; // background, override-redirect
    xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, cover, FRoot, std::int16_t(x),
                      std::int16_t(y), std::uint16_t(width), std::uint16_t(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, FRootVisual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(FConnection, cover);
    Sync();
    return cover;
  }
  void Uncover(xcb_window_t cover) {
    xcb_destroy_window(FConnection, cover);
    Sync();
  }

  // How many pixels of a place on the screen show the colour (24-bit TrueColor): what the
  // user sees there, whichever window it comes from.
  int CountPixels(int x, int y, int width, int height, std::uint32_t pixel) {
    auto* reply = xcb_get_image_reply(
        FConnection,
        xcb_get_image(FConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, FRoot, std::int16_t(x),
                      std::int16_t(y), std::uint16_t(width), std::uint16_t(height), ~0u),
        nullptr);
    int count = -1;
    if (reply && reply->depth == 24 && xcb_get_image_data_length(reply) == width * height * 4) {
      const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply));
      count = 0;
      for (int i = 0; i < width * height; ++i)
        count += (data[i] & 0xFFFFFF) == pixel;
    }
    std::free(reply);
    return count;
  }

  // Has the server tell of each drawing into window (DAMAGE), for WaitForDrawing; false when
  // the server has no DAMAGE extension.
  bool WatchDrawing(xcb_window_t window) {
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(FConnection, &xcb_damage_id);
    if (!extension || !extension->present) return false;
    FDamageEvent = extension->first_event;
    std::free(xcb_damage_query_version_reply(
        FConnection,
        xcb_damage_query_version(FConnection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));
    FDamage = xcb_generate_id(FConnection);
    xcb_damage_create(FConnection, FDamage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    Sync();
    return Ok();
  }
  // Forgets the drawing told so far: the next drawing into the watched window is told anew.
  void ForgetDrawing() {
    xcb_damage_subtract(FConnection, FDamage, XCB_NONE, XCB_NONE);
    Sync();
  }
  // Waits for a drawing into the watched window since ForgetDrawing; false when none came
  // before deadline. Other events that come meanwhile are dropped.
  bool WaitForDrawing(TClock::time_point deadline) {
    while (xcb_generic_event_t* event = NextEvent(deadline)) {
      const bool drawn = (event->response_type & 0x7F) == FDamageEvent + XCB_DAMAGE_NOTIFY;
      std::free(event);
      if (drawn) return true;
    }
    return false;
  }

  xcb_keycode_t Keycode(xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(FConnection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(
        FConnection, xcb_get_keyboard_mapping(FConnection, setup->min_keycode, std::uint8_t(count)),
        nullptr);
    xcb_keycode_t found = 0;
    if (reply) {
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
      for (int key = 0; key < count && !found; ++key)
        for (int i = 0; i < reply->keysyms_per_keycode; ++i)
          if (syms[key * reply->keysyms_per_keycode + i] == keysym)
            found = xcb_keycode_t(setup->min_keycode + key);
    }
    std::free(reply);
    return found;
  }

  // The pointer as the user sees it now: its size, then its pixels. Empty when not known.
  std::vector<std::uint32_t> PointerShape() {
    auto* reply = xcb_xfixes_get_cursor_image_reply(
        FConnection, xcb_xfixes_get_cursor_image(FConnection), nullptr);
    std::vector<std::uint32_t> shape;
    if (reply) {
      const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply);
      shape = {reply->width, reply->height};
      shape.insert(shape.end(), pixels, pixels + std::ptrdiff_t(reply->width) * reply->height);
    }
    std::free(reply);
    return shape;
  }

  // The user's input as the devices would give it, through XTEST.
  void MoveTo(int x, int y) {
    xcb_test_fake_input(FConnection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, FRoot, std::int16_t(x),
                        std::int16_t(y), 0);
    Sync();
  }
  void ClickAt(int x, int y) {
    xcb_test_fake_input(FConnection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, FRoot, std::int16_t(x),
                        std::int16_t(y), 0);
    xcb_test_fake_input(FConnection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(FConnection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    Sync();
  }
  void PressKeys(std::initializer_list<xcb_keycode_t> keys) {
    for (xcb_keycode_t key : keys)
      xcb_test_fake_input(FConnection, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
      xcb_test_fake_input(FConnection, XCB_KEY_RELEASE, *key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    Sync();
  }

private:
  xcb_generic_event_t* NextEvent(TClock::time_point deadline) {
    for (;;) {
      if (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) return event;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
      if (left <= 0 || !Ok()) return nullptr;
      pollfd entry{xcb_get_file_descriptor(FConnection), POLLIN, 0};
      poll(&entry, 1, int(left));
    }
  }

  xcb_connection_t* FConnection = nullptr;
  xcb_window_t FRoot = 0;
  xcb_visualid_t FRootVisual = 0;
  xcb_damage_damage_t FDamage = 0;
  std::uint8_t FDamageEvent = 0;
};

constexpr std::uint32_t Magenta = 0xFF00FF;

// The main window shown and active on the test's X server.
class X11WindowTest : public WindowTest {
protected:
  void SetUp() override {
    if (!XServer) {
      // A skip would hide on CI that these tests never ran there.
      if (std::getenv("CI")) FAIL() << "no X server for the window tests: " << XServerError;
      GTEST_SKIP() << "no X server for the window tests: " << XServerError;
    }
    WindowTest::SetUp();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form->Widget()));
    Form->Widget()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form->Widget()));
    Window = xcb_window_t(Form->Widget()->winId());
    Client = std::make_unique<TXClient>();
    ASSERT_TRUE(Client->Ok());
  }
  void TearDown() override {
    if (Form) WindowTest::TearDown();
  }

  // The middle of a control on the screen.
  std::pair<int, int> Middle(Gui::TControl* control) {
    auto [x, y] = Client->ScreenPosition(Window);
    const QRect place = control->Widget()->geometry();
    return {x + place.center().x(), y + place.center().y()};
  }

  xcb_window_t Window = 0;
  std::unique_ptr<TXClient> Client;
};

TEST_F(X11WindowTest, DuringASilentDetectionPingsAndRepaintsAreServedWithin250Ms) {
  const std::vector<xcb_atom_t> protocols = Client->Atoms(Window, Client->Atom("WM_PROTOCOLS"));
  ASSERT_NE(std::find(protocols.begin(), protocols.end(), Client->Atom("_NET_WM_PING")),
            protocols.end())
      << "the window does not take the window manager's ping";
  TSimPort& ups = Ups({.Fault = TSimFault::Silent});
  const int width = Form->Widget()->width(), height = Form->Widget()->height();
  const std::pair<int, int> place = Client->ScreenPosition(Window);
  const int x = place.first, y = place.second;

  // The window manager's side, on a thread of its own while the handler runs.
  struct TRound {
    long long PingMs;    // -1: no answer
    long long RepaintMs; // -1: still showing the cover
    int Covered;         // pixels of the window showing the cover while it was there
  };
  std::vector<TRound> rounds;
  std::atomic<bool> finished{false};
  std::atomic<bool> managerDone{false};
  std::atomic<bool> watching{false};
  std::thread windowManager([&] {
    TXClient client;
    watching = client.WatchDrawing(Window);
    for (std::uint32_t stamp = 1; watching && !finished; ++stamp) {
      TRound round{};
      round.PingMs = client.Ping(Window, stamp, 1500);
      const xcb_window_t cover = client.Cover(x, y, width, height, Magenta);
      round.Covered = client.CountPixels(x, y, width, height, Magenta);
      client.Uncover(cover);
      const auto uncovered = TClock::now();
      // Drawing before this shows in the pixels read next; drawing after it is told.
      client.ForgetDrawing();
      round.RepaintMs = -1;
      const auto deadline = uncovered + std::chrono::milliseconds(1500);
      do {
        if (client.CountPixels(x, y, width, height, Magenta) == 0) {
          round.RepaintMs = MsSince(uncovered);
          break;
        }
      } while (client.WaitForDrawing(deadline));
      rounds.push_back(round);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    managerDone = true;
  });
  const long long ms = ElapsedMs([&] { Click(Form->Button1); });
  finished = true;
  // A round may straddle the end of the detection: the window goes on serving it meanwhile.
  while (!managerDone)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  windowManager.join();

  ASSERT_TRUE(watching) << "the X server has no DAMAGE extension to tell the window's drawing";
  EXPECT_NEAR(ms, 7600, 200) << "the detection took longer with the window served";
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(ups.Sim().FramesReceived().size(), 6u);
  ASSERT_GE(rounds.size(), 10u);
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    ASSERT_GT(rounds[i].Covered, width * height / 2) << "the cover did not show, round " << i;
    EXPECT_GE(rounds[i].PingMs, 0) << "no answer to the ping of round " << i;
    EXPECT_LE(rounds[i].PingMs, 250) << "round " << i;
    EXPECT_GE(rounds[i].RepaintMs, 0) << "not repainted after the cover of round " << i;
    EXPECT_LE(rounds[i].RepaintMs, 250) << "round " << i;
  }
}

TEST_F(X11WindowTest, ClicksAndKeysDuringADetectionAreNotReplayedAfterIt) {
  TSimPort& ups = Ups({.Dialect = upHex, .Voltage = 220});
  const std::pair<int, int> button = Middle(Form->Button1);
  const int buttonX = button.first, buttonY = button.second;
  const xcb_keycode_t alt = Client->Keycode(0xFFE9), c = Client->Keycode('c'),
                      space = Client->Keycode(' ');
  ASSERT_TRUE(alt && c && space);
  Form->Button1->Button()->setFocus(); // Space presses it
  bool sentDuringTheWait = false;
  std::thread user([&] {
    // Once the PAR query is out; the UPS answers the HEX query after it.
    if (!ups.Sim().WaitForFrames(2, std::chrono::seconds(5))) return;
    TXClient client;
    client.ClickAt(buttonX, buttonY); // each would close the port once connected
    client.PressKeys({alt, c});
    client.PressKeys({space});
    sentDuringTheWait = ups.Sim().FramesReceived().size() == 2;
  });
  Click(Form->Button1);
  user.join();
  EXPECT_TRUE(sentDuringTheWait) << "the input was not sent during the detection";
  QTest::qWait(500); // anything held back would come now
  EXPECT_TRUE(Boxes.empty()) << Boxes[0].Box.Text;
  ExpectConnected();
  EXPECT_EQ(SentFrames(ups.Sim()),
            (std::vector<std::string>{HexBytes(FrameBytes(QueryFrame(upSov))),
                                      HexBytes(FrameBytes(QueryFrame(upPar))),
                                      HexBytes(FrameBytes(QueryFrame(upHex)))}));
  // The same click after the detection does reach the button.
  Client->ClickAt(buttonX, buttonY);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Form->Idle(); }, 2000));
  ExpectIdle();
}

TEST_F(X11WindowTest, WindowManagerCloseDuringADetectionIsCarriedOutAfterIt) {
  TSimPort& ups = Ups({.Dialect = upHex, .Voltage = 220});
  bool stayedOpen = false, answered = false;
  std::thread windowManager([&] {
    if (!ups.Sim().WaitForFrames(2, std::chrono::seconds(5))) return;
    TXClient client;
    client.SendProtocol(Window, client.Atom("WM_DELETE_WINDOW"), XCB_CURRENT_TIME);
    // The window answers a ping sent after the close only once it has read the close: then the
    // close has been seen and held.
    answered = client.Ping(Window, 1, 1500) >= 0;
    stayedOpen = client.Viewable(Window) && ups.Sim().FramesReceived().size() == 2;
  });
  Click(Form->Button1);
  windowManager.join();
  EXPECT_TRUE(answered) << "no answer to the ping after the close during the detection";
  EXPECT_TRUE(stayedOpen) << "the window closed during the detection";
  EXPECT_EQ(ups.Sim().FramesReceived().size(), 3u) << "the detection did not run to its end";
  EXPECT_FALSE(Form->Visible());
  EXPECT_FALSE(Form->Connected());
  EXPECT_TRUE(DeviceFree(ups.Sim().DevicePath())) << "the port was left open";
  Client->Sync();
  EXPECT_FALSE(Client->Viewable(Window));
}

// The pointer over the window while a handler waits on the line, and once the wait is over,
// whether it found the UPS or ended in a box.
TEST_F(X11WindowTest, ThePointerShowsBusyOverTheWindowDuringEachWaitAndNotAfter) {
  TSimPort& ups = Ups({.Dialect = upHex, .Voltage = 220, .SetMode = TSimSetMode::Silent});
  const std::pair<int, int> label = Middle(Form->Label2);
  Client->MoveTo(label.first, label.second);
  const std::vector<std::uint32_t> idle = Client->PointerShape();
  ASSERT_FALSE(idle.empty()) << "XFixes gave no pointer";
  // The window's pointer as the X server shows it, once the window has told it.
  const auto shows = [&](const std::vector<std::uint32_t>& shape) {
    return QTest::qWaitFor([&] { return Client->PointerShape() == shape; }, 2000);
  };

  // The pointer seen while the wait has the frame it waits on out: the first that differs
  // from the idle one within 800 ms, as the window tells the X server a moment after the frame
  // left; each wait lasts a second longer.
  std::vector<std::uint32_t> busy;
  const auto whileWaiting = [&](std::size_t frames, const std::function<void()>& handler) {
    busy.clear();
    std::thread user([&] {
      if (!ups.Sim().WaitForFrames(frames, std::chrono::seconds(5))) return;
      TXClient client;
      const auto start = TClock::now();
      for (;;) {
        busy = client.PointerShape();
        if (busy != idle || MsSince(start) >= 800) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    handler();
    user.join();
  };

  whileWaiting(2, [&] { Click(Form->Button1); }); // the HEX UPS answers the third query
  ExpectConnected();
  EXPECT_FALSE(busy.empty()) << "no pointer was read during the detection";
  EXPECT_NE(busy, idle) << "the pointer did not change during the detection";
  EXPECT_TRUE(shows(idle)) << "the pointer stayed busy after the detection";

  whileWaiting(4, [&] { Click(Form->Button2); }); // the UPS does not answer the setting
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Box.Text, "Cannot find an UPS,\nplease check the communication line!");
  EXPECT_FALSE(busy.empty()) << "no pointer was read while the setting waited";
  EXPECT_NE(busy, idle) << "the pointer did not change while the setting waited";
  EXPECT_TRUE(shows(idle)) << "the pointer stayed busy after the setting";
}

// The platform's Quit key closes the window as its close box does: at once when connected,
// closing the port; after the search when pressed during one. (Qt's offscreen platform has no
// Quit key.)
TEST_F(X11WindowTest, CtrlQClosesTheWindowAsItsCloseBoxDoes) {
  TSimPort& ups = Ups({.Dialect = upPar});
  Click(Form->Button1);
  ExpectConnected();
  Client->PressKeys({Client->Keycode(0xFFE3), Client->Keycode('q')});
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Form->Visible(); }, 2000));
  EXPECT_FALSE(Form->Connected());
  EXPECT_TRUE(DeviceFree(ups.Sim().DevicePath())) << "the port was left open";
}

TEST_F(X11WindowTest, CtrlQDuringADetectionClosesTheWindowAfterIt) {
  TSimPort& ups = Ups({.Dialect = upHex, .Voltage = 220});
  const xcb_keycode_t control = Client->Keycode(0xFFE3), q = Client->Keycode('q');
  ASSERT_TRUE(control && q);
  bool stayedOpen = false;
  std::thread user([&] {
    if (!ups.Sim().WaitForFrames(2, std::chrono::seconds(5))) return;
    TXClient client;
    client.PressKeys({control, q});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stayedOpen = client.Viewable(Window) && ups.Sim().FramesReceived().size() == 2;
  });
  Click(Form->Button1);
  user.join();
  EXPECT_TRUE(stayedOpen) << "the window closed during the detection";
  EXPECT_EQ(ups.Sim().FramesReceived().size(), 3u) << "the detection did not run to its end";
  EXPECT_FALSE(Form->Visible());
  EXPECT_TRUE(DeviceFree(ups.Sim().DevicePath())) << "the port was left open";
}

} // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  TXServer server;
  // Listing the tests needs no server.
  if (!GTEST_FLAG_GET(list_tests)) {
    if (server.Start(XServerError)) {
      XServer = &server;
      setenv("DISPLAY", server.Display().c_str(), 1);
      qputenv("QT_QPA_PLATFORM", "xcb");
      Gui::Application->Initialize(argc, argv);
      Gui::Application->SetTitle("Orvanteq");
    }
  }
  const int result = RUN_ALL_TESTS();
  if (XServer) {
    // Qt lets go of the server before it goes.
    Gui::Application->DestroyForms();
    delete qApp;
  }
  return result;
}
