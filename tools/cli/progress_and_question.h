// What ups-output-cli shows a person at the terminal while it works, and what it asks: the
// progress line on stderr, and the y/N question before a setting is sent.
#pragma once

#include "report.h"

#include <string>

// Whether a progress line is shown on Err, and how.
enum class TProgressStyle {
  None,  // not a person at a terminal, or JSON
  Line,  // one line, replaced in place
  Plain, // a terminal that cannot clear a line (TERM unset, empty or dumb): one line each
};

// The style for a run writing to streams: None for JSON or when Err is not a terminal.
TProgressStyle ProgressStyleFor(bool json, const TStreams& streams = {});

// The progress line on Err, cleared when the next text is due or the object goes. A signal that
// ends the program clears it too (see EndOpenLineAfterSignal).
class TProgress {
public:
  explicit TProgress(TProgressStyle style, const TStreams& streams = {});
  ~TProgress() { Clear(); }
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  // Replaces the line shown with text.
  void Show(const std::string& text);
  void Clear();

private:
  TProgressStyle FStyle;
  TStreams FStreams;
  bool FShown = false;
};

// Whether answer, a line without its line end, is a yes: y or yes in any case and in every
// locale, or the locale's own yes (LC_MESSAGES): its letter as the C library's expression
// for a yes takes it ("j" in German, "o" in French, "s" in Spanish), or its word ("ja").
bool IsYes(const std::string& answer);

// The letters a question shows for its answers under the locale: "y/N", "j/N" in German.
std::string AnswerLetters();

// Prints statement and question on Err and reads one answer line from In. On a terminal, what
// was typed before the question is discarded right before it is printed. True only for an
// answer IsYes takes; anything else, an empty line or the end of the input is a no.
// From a descriptor (the process's stdin) it reads byte by byte, so that nothing after the
// answer's line is taken from the input; on a terminal the answer is read as typed there,
// otherwise the answer read is shown after the question, so that the question's line ends.
bool AskYes(const TLines& statement, const std::string& question, const TStreams& streams = {});
