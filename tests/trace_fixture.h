// Reading line traces back (the format of line_trace.h), to compare them in tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

struct TTraceEntry {
  double Ms = 0;
  std::string Direction;
  std::string Hex; // "7E 30 30"
};

// The entries of a trace, comments left out. A line that does not parse gives an entry with the
// direction "?" and the line as its Hex, so that a comparison shows it.
inline std::vector<TTraceEntry> ParseTrace(const std::string& text) {
  std::vector<TTraceEntry> entries;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t bar = line.find("  |");
    std::istringstream fields(line.substr(0, bar));
    TTraceEntry entry;
    if (bar == std::string::npos || line.back() != '|' ||
        !(fields >> entry.Ms >> entry.Direction)) {
      entries.push_back({0, "?", line});
      continue;
    }
    for (std::string pair; fields >> pair;)
      entry.Hex += (entry.Hex.empty() ? "" : " ") + pair;
    entries.push_back(entry);
  }
  return entries;
}

// The entries as "rx 7E 30 30" lines, for a readable comparison.
inline std::vector<std::string> TraceBytes(const std::vector<TTraceEntry>& entries) {
  std::vector<std::string> lines;
  lines.reserve(entries.size());
  for (const TTraceEntry& entry : entries)
    lines.push_back(entry.Direction + " " + entry.Hex);
  return lines;
}
