#include "word_lists.h"

#include "language.h"

namespace {

// words a comma apart, the last two joined by lastTwo's fill.
std::string Listed(const std::vector<std::string>& words, const char* lastTwo) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i == 0)
      text = words[i];
    else if (i + 1 < words.size())
      text += ", " + words[i];
    else
      text = Language::Fill(lastTwo, {text, words[i]});
  }
  return text;
}

} // namespace

std::string Joined(const std::vector<std::string>& words, const std::string& separator) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i)
    joined += (i == 0 ? "" : separator) + words[i];
  return joined;
}

std::string EitherOf(const std::vector<std::string>& words) {
  // Translators: the last two of a list of choices, "--device or --port"; the first %s may be a
  // list itself, "'a', 'b'".
  return Listed(words, N_("%s or %s"));
}

std::string AllOf(const std::vector<std::string>& words) {
  // Translators: the last two of a list of things together, "/dev/ttyS0 and /dev/ttyUSB0"; the
  // first %s may be a list itself, "/dev/ttyS0, /dev/ttyS1".
  return Listed(words, N_("%s and %s"));
}

std::vector<std::string> Quoted(const std::vector<std::string>& words, const std::string& quote) {
  std::vector<std::string> quoted;
  quoted.reserve(words.size());
  for (const std::string& word : words)
    quoted.push_back(std::string(quote).append(word).append(quote));
  return quoted;
}
