// The help of ups-output-cli as a reader wants it: wrapped to the terminal, one aligned column of
// option names, each option described in words. It is laid out from the parser's commands and
// options, so that the help cannot drift from what the parser takes; an option in no group
// (CLI11's way of hiding one) is left out.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// The width help is laid out for on to: the terminal's columns when to is a terminal (at least
// 40 and at most 100, a comfortable measure), else 80.
std::size_t HelpWidth(std::FILE* to);

// text in lines of at most width columns, each ended by a line break, words kept whole: the
// first line begins with first, the others with indent blanks. A column is a character of the
// UTF-8 text, however many bytes it takes. A word wider than the room left has a line of its
// own. A line break in text begins a new line.
std::string Wrapped(const std::string& text, std::size_t width, const std::string& first,
                    std::size_t indent);

// The name of the value option takes, as the help shows it: "PATH", "COMn".
std::string ValueName(const CLI::Option* option);

// The usage of command after the program's name: "set VOLTS [OPTIONS]",
// "scan [OPTIONS] [DEVICE...]".
std::string CommandUsage(const CLI::App& command);

// An exit code as the help lists it: the code ("3", "128+N") and what it means, in words.
struct THelpExitCode {
  std::string Code;
  std::string Text;
};

// What the program's help shows besides its commands.
struct THelpExtras {
  std::vector<std::string> Examples;    // command lines, shown as they are
  std::vector<THelpExitCode> ExitCodes; // under "Exit codes:", each text wrapped under itself
};

// The help of the program and every command with its options, laid out for width columns.
std::string ProgramHelp(const CLI::App& program, const THelpExtras& extras, std::size_t width);

// The help of one command of program, laid out for width columns.
std::string CommandHelp(const CLI::App& program, const CLI::App& command, std::size_t width);
