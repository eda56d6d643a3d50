// A UPS on a pseudo-terminal: it answers its own dialect's query and set frames as a real UPS
// does, stays silent on everything else, and can misbehave in the ways a line or a UPS fails.
// The program ups-sim and the tests both run it.
#pragma once

#include "frames.h"
#include "line_trace.h" // HexBytes

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <termios.h>
#include <thread>
#include <vector>

enum class TSimSetMode { Accept, Refuse, Silent };

enum class TSimFault {
  None,
  Silent,      // answers nothing
  BadStart,    // query replies begin with "!" instead of "~"
  BadType,     // query replies carry "X" instead of "D" at byte 3
  Length120,   // query reply headers announce 120 body bytes
  ShortBody,   // query replies stop halfway through the body
  Split,       // replies go out in pieces (SplitSizes) with SplitGapMs between them
  Noise,       // random bytes every few milliseconds, for ever, and right before each reply
  HangUp,      // on the first frame: three reply bytes, then (100 ms later) the pseudo-terminal
               // is closed
  HangUpOnSet, // answers queries, and hangs up as HangUp does on the first set frame
  Echo,        // returns every byte received as it comes, and answers nothing
  Baud,        // replies as a UPS at FaultBaud looks to a 2400-baud port: framing garbage
  Chatter,     // answers nothing, and sends ChatterLine every ChatterEveryMs
};

// What the Chatter fault sends: a status line of some other device.
constexpr const char* ChatterLine = "STATUS OK 24.5C 13.6V\r\n";
constexpr unsigned ChatterEveryMs = 300;

struct TSimConfig {
  int Dialect = upPar;
  unsigned Voltage = 230;               // present output voltage (PAR and HEX)
  std::string Offers = "x;208;220;230"; // SOV reply body
  // Replaces the body of the reply to its own query whatever the dialect, with the length
  // announced to match: e.g. a PAR body too short to carry a voltage.
  std::optional<std::string> QueryBody;
  TSimSetMode SetMode = TSimSetMode::Accept;
  unsigned ReplyDelayMs = 0; // wait between a frame and its reply
  bool Pace = false;         // take the time 2400 baud takes for every byte
  TSimFault Fault = TSimFault::None;
  std::vector<std::size_t> SplitSizes{3, 4};
  unsigned SplitGapMs = 100;
  unsigned FaultBaud = 9600;  // the rate the Baud fault's UPS sends at
  unsigned IgnoreQueries = 0; // stay silent on this many own-dialect queries first
  std::string LinkPath;       // also make a symlink to the device here
};

// Parses the names used on the command line. Nothing for a name that is not one.
std::optional<int> ParseSimDialect(std::string_view name);         // sov, par, hex
std::optional<TSimSetMode> ParseSimSetMode(std::string_view name); // accept, refuse, silent
std::optional<TSimFault> ParseSimFault(std::string_view name);     // none, silent, bad-start,
                                                                   // bad-type, length-120,
                                                                   // short-body, split, noise,
                                                                   // hang-up, hang-up-on-set,
                                                                   // echo, baud, chatter

// What a port reading 8N1 at readBaud receives when bytes are sent 8N1 at sentBaud, back to back
// on a line that was idle: each frame's bits are sampled where a reader at the other rate looks
// for them (start bit confirmed at its middle, then eight data bits, then the stop bit). A frame
// whose stop bit reads low is kept, as a raw line without parity checking delivers it. Equal
// rates give the bytes back unchanged.
std::vector<unsigned char> SampledAtRate(const std::vector<unsigned char>& bytes, unsigned sentBaud,
                                         unsigned readBaud);
// Time 2400 baud at 10 bits a byte takes for count bytes.
std::chrono::microseconds WireTime(std::size_t count);

struct TWireEvent {
  enum TKind { Received, Sent, Discarded };
  std::chrono::steady_clock::time_point Time;
  TKind Kind;
  std::vector<unsigned char> Bytes;
};

// The bytes a frame sends.
std::vector<unsigned char> FrameBytes(const TFrame& frame);

class TUpsSimulator {
public:
  explicit TUpsSimulator(TSimConfig config);
  ~TUpsSimulator();
  TUpsSimulator(const TUpsSimulator&) = delete;
  TUpsSimulator& operator=(const TUpsSimulator&) = delete;

  // Opens the pseudo-terminal and starts answering on a thread of its own. False with a reason
  // in error when the pseudo-terminal or the symlink cannot be made, or when another live
  // simulator holds the link path (LinkRefused() is then true). A link left behind by a
  // simulator that has died is replaced.
  bool Start(std::string& error);
  bool LinkRefused() const { return FLinkRefused; }

  // Stops answering and closes the pseudo-terminal. Called by the destructor too.
  void Stop();

  // Path of the device the program under test opens.
  const std::string& DevicePath() const { return FDevicePath; }

  // True once the simulator has hung up (the HangUp fault) and closed the pseudo-terminal.
  bool HungUp() const;

  // The line settings that the device's opener set, as the simulator's side of the
  // pseudo-terminal reads them; nothing when it is not running.
  std::optional<termios> LineSettings() const;

  // Writes every frame received, every piece sent and every byte discarded to log (not owned) as
  // a line trace (see line_trace.h), with the milliseconds since Start(); null stops logging.
  // Noise is not logged.
  void SetLog(std::FILE* log);

  // The frames received, in order, and the number of bytes received in all, frames or not.
  std::vector<std::vector<unsigned char>> FramesReceived() const;
  std::size_t BytesReceived() const;
  // Waits until at least count frames have been received; false on time-out.
  bool WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until at least count replies have been written in full to the pseudo-terminal, so
  // the program under test can read them; false on time-out.
  bool WaitForReplies(std::size_t count, std::chrono::milliseconds timeout) const;
  // Forgets the events, the bytes received and the replies written so far.
  void ClearEvents();

private:
  void Run();
  void TakeBytes(const unsigned char* bytes, std::size_t count);
  void Answer(const std::vector<unsigned char>& frame);
  std::optional<std::vector<unsigned char>> QueryReply();
  std::optional<std::vector<unsigned char>> SetReply(const std::vector<unsigned char>& frame);
  void Send(const std::vector<unsigned char>& reply);
  bool WriteReply(const std::vector<unsigned char>& reply);      // false when cut short
  bool SendPiece(const unsigned char* bytes, std::size_t count); // logged, then written
  bool Write(const unsigned char* bytes, std::size_t count);
  bool Pause(std::chrono::microseconds time); // false when asked to stop meanwhile
  void SendNoise();
  void SendChatter();
  void Echo(const unsigned char* bytes, std::size_t count);
  void HangUpNow();
  void Record(TWireEvent::TKind kind, std::vector<unsigned char> bytes);

  TSimConfig FConfig;
  std::string FDevicePath;
  int FMaster = -1;
  int FSlaveHolder = -1;
  int FWake[2] = {-1, -1};
  std::thread FThread;
  std::vector<unsigned char> FPending;
  std::chrono::steady_clock::time_point FPendingSince;
  std::chrono::steady_clock::time_point FStarted; // the log's times count from here
  std::chrono::steady_clock::time_point FNextNoise;
  std::chrono::steady_clock::time_point FNextChatter;
  int FLinkClaim = -1;
  bool FLinkMade = false;
  bool FLinkRefused = false;
  unsigned FIgnoreLeft = 0;
  unsigned FNoiseSeed = 12345;

  mutable std::mutex FMutex;
  mutable std::condition_variable FChanged;
  std::vector<TWireEvent> FEvents;
  std::size_t FBytesReceived = 0;
  std::size_t FRepliesWritten = 0;
  bool FHungUp = false;
  std::FILE* FLog = nullptr;
};
