#include "progress_and_question.h"

#include "signal_output.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <poll.h>
#include <regex.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The longest answer line read before the question counts as not answered.
constexpr std::size_t AnswerLimitBytes = 4096;

// Reads one answer line from in into line, without its line end: from a descriptor byte by byte,
// so that nothing after the line is taken. False at the end of the input before any byte.
bool ReadAnswerLine(std::FILE* in, std::string& line) {
  const int fd = fileno(in);
  if (fd < 0) {
    char answer[64] = {};
    if (!std::fgets(answer, sizeof answer, in)) return false;
    line = answer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return true;
  }
  std::size_t taken = 0;
  while (taken < AnswerLimitBytes) {
    char c = 0;
    const ssize_t got = read(fd, &c, 1);
    if (got == 1) {
      ++taken;
      if (c == '\n') return true;
      line += c;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) {
      // A descriptor left non-blocking by whoever passed it on: wait for the answer all the same.
      pollfd entry{fd, POLLIN, 0};
      static_cast<void>(poll(&entry, 1, -1));
      continue;
    }
    break; // the end of the input, or an error: what came before it is the answer
  }
  if (taken >= AnswerLimitBytes) line.clear(); // no answer, only a flood of bytes
  return taken > 0;
}

std::string LowerCase(std::string text) {
  for (char& c : text)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether the locale's own expression for a yes (LC_MESSAGES) matches answer.
bool LocaleSaysYes(const std::string& answer) {
  regex_t yes{};
  if (regcomp(&yes, nl_langinfo(YESEXPR), REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool matched = regexec(&yes, answer.c_str(), 0, nullptr, 0) == 0;
  regfree(&yes);
  return matched;
}

// The first letter of the locale's word for yes or no, or fallback where it has none.
std::string FirstLetter(const char* word, const char* fallback) {
  if (!word || !std::isalpha(static_cast<unsigned char>(word[0]))) return fallback;
  return std::string(1, word[0]);
}

} // namespace

bool IsYes(const std::string& answer) {
  const std::string word = LowerCase(answer);
  if (word == "y" || word == "yes") return true;
  // The locale's yes: its one letter ("j", "o", "s") or its word ("ja", "oui"). A longer answer
  // the expression only begins to match ("jein", "sometimes") is no yes.
  const std::string localeWord = LowerCase(nl_langinfo(YESSTR));
  if (!localeWord.empty() && word == localeWord) return true;
  return word.size() == 1 && std::isalpha(static_cast<unsigned char>(word[0])) &&
         LocaleSaysYes(word);
}

std::string AnswerLetters() {
  std::string no = FirstLetter(nl_langinfo(NOSTR), "n");
  for (char& c : no)
    c = char(std::toupper(static_cast<unsigned char>(c)));
  return FirstLetter(nl_langinfo(YESSTR), "y") + "/" + no;
}

TProgressStyle ProgressStyleFor(bool json, const TStreams& streams) {
  if (json || !isatty(fileno(streams.Err))) return TProgressStyle::None;
  const char* term = std::getenv("TERM");
  if (!term || !*term || std::strcmp(term, "dumb") == 0) return TProgressStyle::Plain;
  return TProgressStyle::Line;
}

TProgress::TProgress(TProgressStyle style, const TStreams& streams)
    : FStyle(style), FStreams(streams) {}

void TProgress::Show(const std::string& text) {
  switch (FStyle) {
  case TProgressStyle::None:
    return;
  case TProgressStyle::Plain:
    PrintLine(FStreams.Err, text);
    break;
  case TProgressStyle::Line:
    std::fputs("\r\033[K", FStreams.Err);
    PrintLine(FStreams.Err, text, "");
    FShown = true;
    MarkOpenLine(TOpenLine::Progress);
    break;
  }
  std::fflush(FStreams.Err);
}

void TProgress::Clear() {
  if (!FShown) return;
  std::fputs("\r\033[K", FStreams.Err);
  std::fflush(FStreams.Err);
  FShown = false;
  MarkOpenLine(TOpenLine::None);
}

bool AskYes(const TLines& statement, const std::string& question, const TStreams& streams) {
  for (const std::string& line : statement)
    PrintLine(streams.Err, line);
  std::fflush(streams.Err);
  // Keys typed at the terminal before the question is shown (during the detection) answer no
  // question: they are discarded. A pipe's answer is written before the question by nature, and
  // is kept.
  const int in = fileno(streams.In);
  if (in >= 0 && isatty(in)) static_cast<void>(tcflush(in, TCIFLUSH));
  PrintLine(streams.Err, question + " ", "");
  std::fflush(streams.Err);
  MarkOpenLine(TOpenLine::Question);
  std::string word;
  const bool read = ReadAnswerLine(streams.In, word);
  MarkOpenLine(TOpenLine::None);
  // A terminal shows what was typed there, the line end included.
  if (!read || in < 0 || !isatty(in)) PrintLine(streams.Err, read ? word : "");
  std::fflush(streams.Err);
  if (!read) return false;
  while (!word.empty() && (word.back() == '\r' || word.back() == ' '))
    word.pop_back();
  return IsYes(word);
}
