#include "help_layout.h"

#include "language.h"
#include "terminal_text.h"
#include "word_lists.h"

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr std::size_t HelpWidthUnknown = 80;
constexpr std::size_t HelpWidthMin = 40;
constexpr std::size_t HelpWidthMax = 100;
// An option name wider than this has its description on the next line, so that one long name
// does not push every description to the right.
constexpr std::size_t NameColumnMax = 24;

// One row of an options table: the name as typed ("-y, --yes", "--device PATH", "VOLTS") and
// what it does.
struct TRow {
  std::string Name;
  std::string Description;
};

using Platform::TerminalColumns;

bool Visible(const CLI::Option* option) {
  return !option->get_group().empty();
}

std::string NameOf(const CLI::Option* option) {
  if (option->get_positional() && !option->nonpositional()) return option->get_name(true, false);
  std::string name;
  for (const std::string& shortName : option->get_snames())
    name += (name.empty() ? "-" : ", -") + shortName;
  for (const std::string& longName : option->get_lnames())
    name += (name.empty() ? "--" : ", --") + longName;
  if (option->get_type_size() != 0 && !ValueName(option).empty()) name += " " + ValueName(option);
  return name;
}

// What an option does, and the options it cannot go with, in words.
std::string DescriptionOf(const CLI::Option* option) {
  std::string description = option->get_description();
  std::vector<std::string> excluded;
  for (const CLI::Option* other : option->get_excludes())
    if (Visible(other)) excluded.push_back(other->get_name());
  if (excluded.empty()) return description;
  std::sort(excluded.begin(), excluded.end());
  // Translators: an option's description, then the options it cannot be given with.
  return Language::Fill("%s; not with %s", {description, EitherOf(excluded)});
}

// The rows of a command: its arguments, then its options; the help flag, described as help,
// only when help is given.
std::vector<TRow> RowsOf(const CLI::App& command, const char* help) {
  std::vector<TRow> rows;
  for (const CLI::Option* option : command.get_options())
    if (Visible(option) && option->get_positional() && !option->nonpositional())
      rows.push_back({NameOf(option), DescriptionOf(option)});
  for (const CLI::Option* option : command.get_options()) {
    if (!Visible(option) || !option->nonpositional()) continue;
    if (option == command.get_help_ptr()) continue;
    rows.push_back({NameOf(option), DescriptionOf(option)});
  }
  if (help && command.get_help_ptr()) rows.push_back({NameOf(command.get_help_ptr()), help});
  return rows;
}

std::size_t NameColumn(const std::vector<TRow>& rows) {
  std::size_t widest = 0;
  for (const TRow& row : rows)
    if (TerminalColumns(row.Name) <= NameColumnMax)
      widest = std::max(widest, TerminalColumns(row.Name));
  return widest;
}

// rows as a table indented by indent, names in a column of nameWidth and two blanks before the
// descriptions, which wrap under themselves.
std::string Table(const std::vector<TRow>& rows, std::size_t indent, std::size_t nameWidth,
                  std::size_t width) {
  std::string text;
  const std::size_t column = indent + nameWidth + 2;
  for (const TRow& row : rows) {
    const std::string name = std::string(indent, ' ') + row.Name;
    if (TerminalColumns(row.Name) > nameWidth) {
      text += name + "\n" + Wrapped(row.Description, width, std::string(column, ' '), column);
    } else {
      text += Wrapped(row.Description, width,
                      name + std::string(column - TerminalColumns(name), ' '), column);
    }
  }
  return text;
}

// The commands a program lists: every one with a name, in the order they were added.
std::vector<const CLI::App*> CommandsOf(const CLI::App& program) {
  return program.get_subcommands([](const CLI::App* command) {
    return !command->get_name().empty() && !command->get_disabled();
  });
}

// "Exit codes:" and its entries, each wrapped under its own text.
std::string ExitCodes(const std::vector<THelpExitCode>& codes, std::size_t width) {
  std::string text = std::string(Language::Text("Exit codes:")) + "\n";
  for (const THelpExitCode& code : codes) {
    const std::string first = "  " + code.Code + "  ";
    text += Wrapped(code.Text, width, first, TerminalColumns(first));
  }
  return text;
}

} // namespace

std::string ValueName(const CLI::Option* option) {
  // Without the checks the parser adds after a colon.
  const std::string name = option->get_type_name();
  return name.substr(0, name.find(':'));
}

std::size_t HelpWidth(std::FILE* to) {
  const int fd = to ? fileno(to) : -1;
  winsize size{};
  if (fd < 0 || !isatty(fd) || ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
    return HelpWidthUnknown;
  return std::clamp<std::size_t>(size.ws_col, HelpWidthMin, HelpWidthMax);
}

std::string Wrapped(const std::string& text, std::size_t width, const std::string& first,
                    std::size_t indent) {
  std::string wrapped;
  std::string line = first;
  bool empty = true; // no word on the line yet
  const auto end = [&] {
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    wrapped += line + "\n";
    line = std::string(indent, ' ');
    empty = true;
  };
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t stop = std::min(text.find_first_of(" \n", at), text.size());
    const std::string word = text.substr(at, stop - at);
    if (!word.empty()) {
      if (!empty && TerminalColumns(line) + 1 + TerminalColumns(word) > width) end();
      line += (empty ? "" : " ") + word;
      empty = false;
    }
    if (stop < text.size() && text[stop] == '\n') end();
    at = stop + 1;
  }
  if (!empty || wrapped.empty()) end();
  return wrapped;
}

std::string CommandUsage(const CLI::App& command) {
  std::string usage = command.get_name();
  std::string optional;
  for (const CLI::Option* option : command.get_options()) {
    if (!Visible(option) || !option->get_positional() || option->nonpositional()) continue;
    std::string name = option->get_name(true, false);
    if (option->get_expected_max() > 1) name += "...";
    if (option->get_required()) {
      usage += " " + name;
    } else {
      optional += " [" + name + "]";
    }
  }
  bool options = false;
  for (const CLI::Option* option : command.get_options())
    options =
        options || (Visible(option) && option->nonpositional() && option != command.get_help_ptr());
  return usage + (options ? " [OPTIONS]" : "") + optional;
}

std::string ProgramHelp(const CLI::App& program, const THelpExtras& extras, std::size_t width) {
  const std::string& name = program.get_name();
  const std::string usage = std::string(Language::Text("Usage:")) + " ";
  std::string text = usage + name + " COMMAND [ARGUMENTS] [OPTIONS]\n";
  text += std::string(TerminalColumns(usage), ' ') + name + " help [COMMAND]\n\n";
  text += Wrapped(program.get_description(), width, "", 0);

  const std::vector<TRow> programRows =
      RowsOf(program, Language::Text("show this help; after a command, the help of that command"));
  std::vector<TRow> all = programRows;
  for (const CLI::App* command : CommandsOf(program)) {
    const std::vector<TRow> rows = RowsOf(*command, nullptr);
    all.insert(all.end(), rows.begin(), rows.end());
  }
  // One column for the whole page: the commands' options line up with each other.
  const std::size_t nameWidth = NameColumn(all);

  text += "\n" + std::string(Language::Text("Commands:")) + "\n";
  for (const CLI::App* command : CommandsOf(program)) {
    text += "\n" + Wrapped(CommandUsage(*command), width, "  ", 4);
    text += Wrapped(command->get_description(), width, "    ", 4);
    const std::vector<TRow> rows = RowsOf(*command, nullptr);
    if (!rows.empty()) text += "\n" + Table(rows, 4, nameWidth, width);
  }
  text += "\n" + std::string(Language::Text("Options:")) + "\n" +
          Table(programRows, 2, nameWidth, width);
  if (!extras.Examples.empty()) {
    text += "\n" + std::string(Language::Text("Examples:")) + "\n";
    for (const std::string& example : extras.Examples)
      text += "  " + example + "\n";
  }
  if (!extras.ExitCodes.empty()) text += "\n" + ExitCodes(extras.ExitCodes, width);
  return text;
}

std::string CommandHelp(const CLI::App& program, const CLI::App& command, std::size_t width) {
  const std::string usage = std::string(Language::Text("Usage:")) + " " + program.get_name() + " ";
  std::string text = Wrapped(CommandUsage(command), width, usage, TerminalColumns(usage)) + "\n";
  text += Wrapped(command.get_description(), width, "", 0);
  const std::vector<TRow> rows = RowsOf(command, Language::Text("show this help"));
  if (!rows.empty()) text += "\n" + Table(rows, 2, NameColumn(rows), width);
  return text;
}
