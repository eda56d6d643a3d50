#include "command_line.h"

#include "language.h"
#include "port_bindings.h"
#include "terminal_text.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int DevicePort = 1; // the port --device binds

// Qt's own options that the window hands on, with the name of their value; a flag has none.
struct TQtOption {
  const char* Name;
  const char* ValueName;
};
constexpr TQtOption QtOptions[] = {{"platform", "NAME"},
                                   {"display", "DISPLAY"},
                                   {"style", "STYLE"},
                                   {"stylesheet", "FILE"},
                                   {"platformtheme", "NAME"},
                                   {"platformpluginpath", "PATH"},
                                   {"plugin", "NAME"},
                                   {"qwindowgeometry", "GEOMETRY"},
                                   {"qwindowtitle", "TITLE"},
                                   {"qwindowicon", "FILE"},
                                   {"session", "ID"},
                                   {"name", "NAME"},
                                   {"reverse", ""}};

// The help's lines are at most this many columns.
constexpr std::size_t HelpColumns = 80;

// Arguments go through Latin-1 both ways, so every byte of a path comes back as it was given.
QString FromBytes(const std::string& bytes) {
  return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}
std::string ToBytes(const QString& text) {
  return text.toLatin1().toStdString();
}

// The first and the last of the window's port entries, as the messages name them: "COMa to COMb".
std::string WindowPortRange() {
  // Translators: a range of port entries: %s are the first and the last, "COM1" and "COM8".
  return Language::Fill("%s to %s",
                        {Serial::PortName(1), Serial::PortName(Serial::WindowPortCount)});
}

// The translated texts are UTF-8, and go to Qt and back as such.
QString FromText(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
std::string ToText(const QString& text) {
  return text.toUtf8().toStdString();
}

// The window program's options, described in the user's language: the parser reads them and
// the help is laid out from them.
struct TWindowOptions {
  QCommandLineOption Port{QStringLiteral("port"),
                          // Translators: the description of --port COMn=PATH in the window
                          // program's help. %s is the range of the window's ports, "COM1 to
                          // COM8".
                          FromText(Language::Fill("let the port entry COMn (%s) open the device "
                                                  "PATH, e.g. --port COM1=/dev/ttyUSB0 (default: "
                                                  "as bound in ~/.config/ups-output/ports.conf, "
                                                  "else /dev/ttyS(n-1))",
                                                  {WindowPortRange()})),
                          QStringLiteral("COMn=PATH")};
  QCommandLineOption Device{
      QStringLiteral("device"),
      // Translators: the description of --device PATH in the window program's help.
      FromText(Language::Text("let COM1 open the device PATH, as ups-output-cli --device does")),
      QStringLiteral("PATH")};
  QCommandLineOption Trace{
      QStringLiteral("trace"),
      // Translators: the description of --trace [FILE] in the window program's help.
      FromText(Language::Text("show every frame sent and every byte received on stderr, with "
                              "the milliseconds since the port was opened; with FILE, add them "
                              "to FILE instead"))};
  QCommandLineOption Help{QStringList{QStringLiteral("h"), QStringLiteral("help")},
                          // Translators: the description of -h, --help in the window program's
                          // help.
                          FromText(Language::Text("show this help and exit"))};
  QCommandLineOption Version{
      QStringLiteral("version"),
      // Translators: the description of --version in the window program's help.
      FromText(Language::Text("show the version and exit"))};
  std::vector<QCommandLineOption> Qt;

  TWindowOptions() {
    for (const TQtOption& option : QtOptions)
      Qt.emplace_back(QString::fromLatin1(option.Name), QString(),
                      QString::fromLatin1(option.ValueName));
  }
  // The program's own, in the order the help lists them.
  std::vector<const QCommandLineOption*> Own() const {
    return {&Port, &Device, &Trace, &Help, &Version};
  }
};

// The option an argument names, with the part after its "=", if any; nothing for an argument
// that is no option. One or two dashes alike, as Qt's parser takes them here.
struct TNamedOption {
  const QCommandLineOption* Option = nullptr; // null: an option the window does not know
  QString Given;                              // the argument up to its "="
  bool WithValue = false;                     // "--name=value"
};
std::optional<TNamedOption> NamedOption(const QString& argument, const TWindowOptions& options) {
  if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) return {};
  TNamedOption named;
  const qsizetype equals = argument.indexOf(QLatin1Char('='));
  named.WithValue = equals >= 0;
  named.Given = argument.left(equals);
  QString name = named.Given;
  while (name.startsWith(QLatin1Char('-')))
    name.remove(0, 1);
  std::vector<const QCommandLineOption*> all = options.Own();
  for (const QCommandLineOption& option : options.Qt)
    all.push_back(&option);
  for (const QCommandLineOption* option : all)
    if (option->names().contains(name)) named.Option = option;
  return named;
}

// What is wrong with the options as given, as the parser would find it, in our words: the
// first unknown option quoted as it was given, else the first option that needs a value and has
// none, or that takes none and has one. Checked here, not read from the parser's text, so that
// neither Qt's words nor its version change ours.
std::optional<std::string> OptionError(const QStringList& arguments,
                                       const TWindowOptions& options) {
  std::optional<std::string> valueError;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    // Qt's parser takes nothing after "--" as an option.
    if (arguments[i] == QLatin1String("--")) break;
    const std::optional<TNamedOption> named = NamedOption(arguments[i], options);
    if (!named) continue;
    if (!named->Option) return Language::Fill("unknown option '%s'", {ToBytes(arguments[i])});
    const bool takesValue = !named->Option->valueName().isEmpty();
    if (takesValue && !named->WithValue) {
      // The next argument is the value, whatever it looks like.
      if (i + 1 == arguments.size() && !valueError)
        valueError = Language::Fill("missing value after '%s'", {ToBytes(named->Given)});
      ++i;
    } else if (!takesValue && named->WithValue && !valueError) {
      valueError = Language::Fill("unexpected value after '%s'", {ToBytes(named->Given)});
    }
  }
  return valueError;
}

// Reads COMn=PATH into result; false with an error otherwise.
bool TakeBinding(const std::string& value, TCommandLine& result) {
  const std::size_t equals = value.find('=');
  const std::string name = value.substr(0, equals);
  const auto port = Serial::ParsePortName(name);
  if (equals == std::string::npos) {
    result.Error = Language::Fill("--port takes COMn=PATH, not '%s'", {value});
  } else if (!port || *port > Serial::WindowPortCount) {
    // Translators: %s are the name given, then the range of the window's ports, "COM1 to COM8".
    result.Error = Language::Fill("'%s' is not a port from %s", {name, WindowPortRange()});
  } else if (equals + 1 == value.size()) {
    // Translators: %s is the port given, "COM2".
    result.Error = Language::Fill("--port %s= names no device", {name});
  } else {
    for (const auto& [bound, path] : result.Bindings)
      if (bound == *port) {
        result.Error =
            // Translators: %s are the port ("COM2"), then the two device paths given for it.
            Language::Fill("--port binds %s twice ('%s', then '%s'); give each port once",
                           {name, path, std::string_view(value).substr(equals + 1)});
        return false;
      }
    result.Bindings.emplace_back(*port, value.substr(equals + 1));
    return true;
  }
  return false;
}

// Reads --device PATH into result; false with an error otherwise.
bool TakeDevice(const QStringList& values, TCommandLine& result) {
  if (values.isEmpty()) return true;
  const std::string path = ToBytes(values.front());
  if (values.size() > 1) {
    result.Error = Language::Text("--device is given more than once; give one device");
  } else if (path.empty()) {
    result.Error = Language::Text("--device names no device: the path is empty");
  } else {
    for (const auto& [bound, other] : result.Bindings)
      if (bound == DevicePort) {
        // Translators: %s is the device path that --port gave for COM1.
        result.Error = Language::Fill("--device binds COM1, which --port binds too ('%s'); "
                                      "give one of them",
                                      {other});
        return false;
      }
    result.Bindings.emplace_back(DevicePort, path);
    return true;
  }
  return false;
}

// Takes the file of --trace out of the arguments, so that the parser sees a plain --trace:
// "--trace=FILE", or "--trace FILE" where FILE does not begin with "-". The value of an option
// that takes one is no --trace, nor is anything after "--". False with an error for an empty
// file or for two files.
bool TakeTraceFile(QStringList& arguments, const TWindowOptions& options, TCommandLine& result) {
  std::vector<std::string> files;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--")) break;
    const std::optional<TNamedOption> named = NamedOption(arguments[i], options);
    if (!named || !named->Option) continue;
    if (named->Option == &options.Trace) {
      if (named->WithValue) {
        files.push_back(ToBytes(arguments[i].section(QLatin1Char('='), 1)));
        arguments[i] = QStringLiteral("--trace");
      } else if (i + 1 < arguments.size() && !arguments[i + 1].startsWith(QLatin1Char('-'))) {
        files.push_back(ToBytes(arguments[i + 1]));
        arguments.removeAt(i + 1);
      }
    } else if (!named->Option->valueName().isEmpty() && !named->WithValue) {
      ++i; // the next argument is this option's value, whatever it looks like
    }
  }
  for (const std::string& file : files)
    if (file.empty()) {
      result.Error = Language::Text("--trace= names no file: the path is empty");
      return false;
    }
  if (files.size() > 1) {
    // Translators: %s are the two files given to --trace.
    result.Error = Language::Fill("--trace is given two files ('%s', then '%s'); give one",
                                  {files[0], files[1]});
    return false;
  }
  if (!files.empty()) result.TraceFile = files.front();
  return true;
}

} // namespace

TCommandLine ReadCommandLine(int argc, const char* const* argv) {
  TCommandLine result;
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments << FromBytes(argv[i]);
  if (arguments.isEmpty()) arguments << QStringLiteral("ups-output");

  const TWindowOptions options;
  if (!TakeTraceFile(arguments, options, result)) return result;
  if (const std::optional<std::string> error = OptionError(arguments, options)) {
    result.Error = *error;
    return result;
  }
  QCommandLineParser parser;
  // Qt's own options are single-dash words ("-platform"); ours are taken with one dash too.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  for (const QCommandLineOption* option : options.Own())
    parser.addOption(*option);
  for (const QCommandLineOption& option : options.Qt)
    parser.addOption(option);
  // What the check above lets through, the parser takes: a complaint left is one of Qt's that
  // the check does not know, passed on as Qt words it (in English: no translation is loaded
  // yet), as one of our complaints reads.
  if (!parser.parse(arguments)) {
    result.Error = ToBytes(parser.errorText());
    if (!result.Error.empty()) result.Error[0] = char(std::tolower((unsigned char)result.Error[0]));
    if (!result.Error.empty() && result.Error.back() == '.') result.Error.pop_back();
    return result;
  }
  if (!parser.positionalArguments().isEmpty()) {
    result.Error =
        Language::Fill("unexpected argument '%s'", {ToBytes(parser.positionalArguments().front())});
    return result;
  }
  result.Help = parser.isSet(options.Help);
  result.Version = parser.isSet(options.Version);
  result.Trace = parser.isSet(options.Trace);
  for (const QString& value : parser.values(options.Port))
    if (!TakeBinding(ToBytes(value), result)) return result;
  if (!TakeDevice(parser.values(options.Device), result)) return result;

  result.QtArguments.push_back(ToBytes(arguments.front()));
  for (const QCommandLineOption& option : options.Qt) {
    const std::string name = "-" + ToBytes(option.names().front());
    if (option.valueName().isEmpty()) {
      if (parser.isSet(option)) result.QtArguments.push_back(name);
      continue;
    }
    for (const QString& value : parser.values(option)) {
      result.QtArguments.push_back(name);
      result.QtArguments.push_back(ToBytes(value));
    }
  }
  return result;
}

namespace {

// The words in lines of at most width columns, a space between two on a line: the first line
// goes on from line, each further one begins with indent. A word longer than a line stands on a
// line of its own.
std::string Wrapped(const std::vector<std::string>& words, std::size_t width, std::string line,
                    const std::string& indent) {
  std::string lines;
  bool lineHasWord = false;
  for (const std::string& word : words) {
    if (lineHasWord &&
        Platform::TerminalColumns(line) + 1 + Platform::TerminalColumns(word) > width) {
      lines += line + "\n";
      line = indent;
      lineHasWord = false;
    }
    if (lineHasWord) line += ' ';
    line += word;
    lineHasWord = true;
  }
  return lines + line;
}

// The words of text, as spaces and line breaks part them.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(" \n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// An option as the help names it: "-h, --help", "--port COMn=PATH".
std::string HelpName(const QCommandLineOption& option) {
  std::string name;
  for (const QString& each : option.names())
    name += (name.empty() ? "" : ", ") + std::string(each.size() == 1 ? "-" : "--") + ToBytes(each);
  if (!option.valueName().isEmpty()) name += " " + ToBytes(option.valueName());
  return name;
}

} // namespace

std::string WindowUsage() {
  const TWindowOptions options;
  std::string text;
  const auto add = [&text](const std::string& block) { text += block + "\n"; };
  add(Language::Text("Usage: ups-output [--port COMn=PATH]... [--device PATH] [--trace [FILE]]\n"
                     "                  [Qt options]"));
  add(Wrapped(Words(Language::Text("Shows the UPS Output window: find the UPS on a serial port "
                                   "and set its output voltage.")),
              HelpColumns, "", ""));
  add("");
  // Each option's description begins three columns after the longest name and goes on under
  // itself.
  // --trace takes its file apart from the parser, which sees a plain --trace.
  const auto shownName = [&options](const QCommandLineOption& option) {
    return HelpName(option) + (&option == &options.Trace ? " [FILE]" : "");
  };
  std::size_t nameColumns = 0;
  for (const QCommandLineOption* option : options.Own())
    nameColumns = std::max(nameColumns, Platform::TerminalColumns(shownName(*option)));
  const std::size_t column = 2 + nameColumns + 3;
  for (const QCommandLineOption* option : options.Own()) {
    const std::string name = "  " + shownName(*option);
    add(Wrapped(Words(ToText(option->description())), HelpColumns,
                name + std::string(column - Platform::TerminalColumns(name), ' '),
                std::string(column, ' ')));
  }
  add("");
  // Translators: the heading of the list of Qt's options that the window program takes.
  std::vector<std::string> qt = Words(Language::Text("Qt options:"));
  for (const QCommandLineOption& option : options.Qt)
    qt.push_back("-" + ToBytes(option.names().front()) +
                 (option.valueName().isEmpty() ? "" : " " + ToBytes(option.valueName())) +
                 (&option == &options.Qt.back() ? "." : ","));
  add(Wrapped(qt, HelpColumns, "", ""));
  add("");
  // Translators: the help lays these lines out anew, in lines of at most 80 columns.
  add(Wrapped(Words(Language::Text("The window needs a display. Without one, ups-output-cli does "
                                   "the same jobs.\n"
                                   "The device must be readable and writable by you: on Debian, "
                                   "join the group that owns it\n"
                                   "(usually dialout: sudo adduser $USER dialout, then log in "
                                   "again).")),
              HelpColumns, "", ""));
  return text;
}

std::string WindowVersion() {
  return "ups-output " UPS_VERSION;
}
