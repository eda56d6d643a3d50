// Lists of words as ups-output-cli writes them: joined by a separator, or as a person says a
// list of choices ("a, b or c") or of things together ("a, b and c"), in the user's language.
#pragma once

#include <string>
#include <vector>

// words with separator between each two: "a, b, c" for ", "; empty for none.
std::string Joined(const std::vector<std::string>& words, const std::string& separator);

// words as a choice: "a", "a or b", "a, b or c"; empty for none.
std::string EitherOf(const std::vector<std::string>& words);

// words as things together: "a", "a and b", "a, b and c"; empty for none.
std::string AllOf(const std::vector<std::string>& words);

// Each of words between quote and quote: "'a'", "'b'".
std::vector<std::string> Quoted(const std::vector<std::string>& words, const std::string& quote);
