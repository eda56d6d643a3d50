// The serial link to the UPS: one serial device with the UPS line settings, frames written,
// replies gathered against a deadline, and reply texts split into fields.
#pragma once

#include "serial_port.h"

#include <string>

// The one serial link object. Every operation is synchronous and is meant for one thread at a
// time. Nothing is allocated after construction: reads and splits work in fixed buffers.
class TRIComm {
public:
  // Opens the serial device at path at baud bits per second, 8 data bits, no parity, 1 stop
  // bit, no flow control; purges both directions, sets the time-outs, lowers DTR and raises RTS,
  // in that order, then waits 1000 ms for the line to settle. path may be a network device name
  // (see Serial::TPort::Open). False at once when the device is missing, held or not openable, and
  // false when the line settings cannot be applied or a network server drops the connection while
  // the line settles; in each case the device is left closed and LastError() tells why.
  bool OpenDevice(const std::string& path, int baud);

  // Opens the device that the port name "COM<port>" resolves to (see Serial::DevicePath), as
  // OpenDevice does. False at once with LastError() NoSuchPort when port names no port (outside 1
  // to Serial::MaxBoundPort); otherwise fails as OpenDevice. Defined in ricomm_ports.cpp, library
  // ups_link_ports, as it reads the port bindings.
  bool OpenPort(int port, int baud);

  void ClosePort();

  // Writes length bytes in one write call. The result is the call's success flag.
  bool WriteBlock(const void* data, int length);

  // One read call for up to count bytes (at most 67). True with count set to the bytes received
  // when any arrived; false, count unchanged, when none did within the read time-outs (50 ms per
  // byte asked for, or 50 ms between two bytes).
  bool ReadOnce(void* dest, int& count);

  // Gathers exactly count bytes (0 to 128) before timeoutMs milliseconds have passed (tested
  // before each read call), and on a network line for the line's allowance for the way there and
  // back past where that wait ended (see Serial::TPort::ReplyAllowanceMs). True with dest filled
  // when all arrived; false otherwise, with count set to the bytes gathered and dest untouched. A
  // device that fails or hangs up ends the wait at once.
  bool ReadBlock(void* dest, int& count, unsigned timeoutMs);

  // Discards received bytes until the line has been silent for 50 ms, or for at most about
  // 1000 ms on a line that never falls silent. Always true. On a network line that can mark
  // where stale input ends (RFC 2217), everything up to the mark goes first; on one that cannot
  // (raw TCP, or no mark in time) the silence and the bound grow by the line's allowance, and a
  // byte discarded then, or a reply cut short before, makes the line StaleInputUnsure.
  bool FlushInput();

  // True when the line cannot tell a late reply from the answer to what is sent next: on a
  // network line without a mark of stale input, bytes came after their exchange had ended. Every
  // later exchange on this connection fails then, without writing (see RunQuery, RunSet). False
  // again at the next open.
  bool StaleInputUnsure() const { return FStaleUnsure; }

  // Tells the link that an exchange read a whole reply that may not be its own (another
  // dialect's answer, or one that a repeat of its query did not confirm): on a network line
  // without a mark of stale input that is a late reply, and the line is StaleInputUnsure from
  // then on. Nothing changes on a local device or behind a mark.
  void NoteReplyInDoubt() {
    if (FUnmarked) FStaleUnsure = true;
  }

  // True when the last flush had no mark of where stale input ends on a network line (raw TCP):
  // a reply that follows a query left unanswered may be that query's, come late.
  bool StaleInputUnmarked() const { return FUnmarked; }

  // True when the last flush found a local device (no network between here and the UPS).
  bool LocalLine() const { return FLocal; }

  // The round trip of the line in milliseconds, for the words that name it; 0 on a local device.
  unsigned RoundTripMs() { return Handle.RoundTripMs(); }

  // Splits a text at separator, one field a call: pass the text to begin, null to go on with the
  // previous one. Gives the next field (held in Field until the next call), or null when nothing
  // is left. Adjacent separators give an empty field; a separator at the very end gives none.
  // A text of 512 bytes or more is cut to 511, a field of more than 43 characters to 43.
  char* NextField(const char* text, char separator);

  // Why the last open failed (see Serial::TPort::LastError); Ok() when it succeeded.
  Serial::TLineStatus LastError() const { return FLastError; }

  // True once the device has gone away since it was opened: it hung up, or was unplugged (see
  // Serial::TPort::HungUp). Nothing more is read from it or written to it then: every read and
  // write fails at once. Stays true after ClosePort, until the next open.
  bool HungUp() const { return Handle.HungUp(); }
  // Why, once HungUp(): HungUp, or a TLS failure of its own (Serial::TPort::HangUp).
  Serial::TLineStatus HangUp() const { return Handle.HangUp(); }

  char Buffer[512] = {};
  char Field[44] = {};
  Serial::TPort Handle;

private:
  unsigned char FReadOnceBuffer[68] = {};
  unsigned char FReadBlockBuffer[128] = {};
  void SetLinkTimeouts(); // the read and write time-outs the link works with
  Serial::TLineStatus FLastError;
  bool FStaleUnsure = false;
  bool FReplyCut = false; // an exchange's reply stopped short since the last flush
  bool FLocal = true;
  bool FUnmarked = false; // the last flush had no mark of where stale input ended
};

// The link object, created before main() and never destroyed.
extern TRIComm* const RIComm;

// Where in TRIComm::Buffer the next field of NextField begins.
extern int FieldPos;

// Timing of the link, in milliseconds.
constexpr unsigned RICommSettleMs = 1000;
constexpr unsigned RICommByteTimeoutMs = 50;
constexpr unsigned RICommFlushBoundMs = 1000;
