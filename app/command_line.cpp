#include "command_line.h"

#include "language.h"
#include "port_bindings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <cctype>
#include <string_view>
#include <utility>

namespace {

constexpr int DevicePort = 1; // the port --device binds

// Qt's own options that the window hands on, with a value or without.
constexpr const char* QtValueOptions[] = {"platform",    "display",         "style",
                                          "stylesheet",  "platformtheme",   "platformpluginpath",
                                          "plugin",      "qwindowgeometry", "qwindowtitle",
                                          "qwindowicon", "session",         "name"};
constexpr const char* QtFlagOptions[] = {"reverse"};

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

// The parser's complaint in our words: an unknown option quoted as it was given.
std::string ParseError(const QCommandLineParser& parser, const QStringList& arguments) {
  const QStringList unknown = parser.unknownOptionNames();
  if (!unknown.isEmpty())
    for (const QString& argument : arguments.mid(1)) {
      QString name = argument.section(QLatin1Char('='), 0, 0);
      while (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
      if (argument.startsWith(QLatin1Char('-')) && name == unknown.front())
        return Language::Fill("unknown option '%s'", {ToBytes(argument)});
    }
  // Qt's words for an option's value, "Missing value after '--port'.", in ours.
  const std::string text = ToBytes(parser.errorText());
  using TWording = std::pair<std::string_view, const char*>;
  for (const auto& [qt, ours] :
       {TWording{"Missing value after '", N_("missing value after '%s'")},
        TWording{"Unexpected value after '", N_("unexpected value after '%s'")}})
    if (text.starts_with(qt) && text.ends_with("'.") && text.size() >= qt.size() + 2)
      return Language::Fill(
          ours, {std::string_view(text).substr(qt.size(), text.size() - qt.size() - 2)});
  // Any other complaint in Qt's words, in English before the application has loaded any
  // translation.
  std::string error = text;
  if (!error.empty()) error[0] = char(std::tolower((unsigned char)error[0]));
  if (!error.empty() && error.back() == '.') error.pop_back();
  return error;
}

// Takes the file of --trace out of the arguments, so that the parser sees a plain --trace:
// "--trace=FILE", or "--trace FILE" where FILE does not begin with "-". The value of an option
// that takes one is no --trace, nor is anything after "--". False with an error for an empty
// file or for two files.
bool TakeTraceFile(QStringList& arguments, TCommandLine& result) {
  const auto named = [](const QString& argument, const char* name) {
    QString option = argument;
    while (option.startsWith(QLatin1Char('-')))
      option.remove(0, 1);
    return argument.startsWith(QLatin1Char('-')) && option == QLatin1String(name);
  };
  std::vector<std::string> files;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QLatin1String("--")) break;
    bool takesValue = named(argument, "port") || named(argument, "device");
    for (const char* name : QtValueOptions)
      takesValue = takesValue || named(argument, name);
    if (takesValue) {
      ++i;
    } else if (named(argument.section(QLatin1Char('='), 0, 0), "trace") &&
               argument.contains(QLatin1Char('='))) {
      files.push_back(ToBytes(argument.section(QLatin1Char('='), 1)));
      arguments[i] = QStringLiteral("--trace");
    } else if (named(argument, "trace") && i + 1 < arguments.size() &&
               !arguments[i + 1].startsWith(QLatin1Char('-'))) {
      files.push_back(ToBytes(arguments[i + 1]));
      arguments.removeAt(i + 1);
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

  QCommandLineParser parser;
  // Qt's own options are single-dash words ("-platform"); ours are taken with one dash too.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringLiteral("version"));
  const QCommandLineOption port(QStringLiteral("port"), {}, QStringLiteral("COMn=PATH"));
  const QCommandLineOption device(QStringLiteral("device"), {}, QStringLiteral("PATH"));
  const QCommandLineOption trace(QStringLiteral("trace"));
  parser.addOptions({help, version, port, device, trace});
  for (const char* name : QtValueOptions)
    parser.addOption(QCommandLineOption(QString::fromLatin1(name), {}, QStringLiteral("VALUE")));
  for (const char* name : QtFlagOptions)
    parser.addOption(QCommandLineOption(QString::fromLatin1(name)));

  if (!TakeTraceFile(arguments, result)) return result;
  if (!parser.parse(arguments)) {
    result.Error = ParseError(parser, arguments);
    return result;
  }
  if (!parser.positionalArguments().isEmpty()) {
    result.Error =
        Language::Fill("unexpected argument '%s'", {ToBytes(parser.positionalArguments().front())});
    return result;
  }
  result.Help = parser.isSet(help);
  result.Version = parser.isSet(version);
  result.Trace = parser.isSet(trace);
  for (const QString& value : parser.values(port))
    if (!TakeBinding(ToBytes(value), result)) return result;
  if (!TakeDevice(parser.values(device), result)) return result;

  result.QtArguments.push_back(ToBytes(arguments.front()));
  for (const char* name : QtValueOptions)
    for (const QString& value : parser.values(QString::fromLatin1(name))) {
      result.QtArguments.push_back(std::string("-") + name);
      result.QtArguments.push_back(ToBytes(value));
    }
  for (const char* name : QtFlagOptions)
    if (parser.isSet(QString::fromLatin1(name)))
      result.QtArguments.push_back(std::string("-") + name);
  return result;
}

std::string WindowUsage() {
  // Laid out as it stands, in lines of at most 80 columns: each block a text of its own.
  std::string text;
  const auto add = [&text](const std::string& block) { text += block + "\n"; };
  add(Language::Text(
      "Usage: ups-output [--port COMn=PATH]... [--device PATH] [--trace [FILE]] [Qt options]"));
  add(Language::Text(
      "Shows the UPS Output window: find the UPS on a serial port and set its output voltage."));
  add("");
  // Translators: the options of the window program, a description each, which goes on under
  // itself at column 22; lines of at most 80 columns. %s is the range of the window's ports,
  // "COM1 to COM8".
  add(Language::Fill("  --port COMn=PATH   let the port entry COMn (%s) open the device PATH,\n"
                     "                     e.g. --port COM1=/dev/ttyUSB0 (default: as bound in\n"
                     "                     ~/.config/ups-output/ports.conf, else /dev/ttyS(n-1))",
                     {WindowPortRange()}));
  // Translators: an option of the window program, its description at column 22.
  add(Language::Text("  --device PATH      let COM1 open the device PATH, "
                     "as ups-output-cli --device does"));
  // Translators: an option of the window program, its description at column 22, which goes on
  // under itself; lines of at most 80 columns.
  add(Language::Text("  --trace [FILE]     show every frame sent and every byte "
                     "received on stderr, with\n"
                     "                     the milliseconds since the port was opened; "
                     "with FILE, add\n"
                     "                     them to FILE instead"));
  // Translators: an option of the window program, its description at column 22.
  add(Language::Text("  -h, --help         show this help and exit"));
  // Translators: an option of the window program, its description at column 22.
  add(Language::Text("  --version          show the version and exit"));
  add("");
  // Translators: the options of Qt that the window program takes, with the names of their values
  // in capitals; lines of at most 80 columns.
  add(Language::Text("Qt options: -platform NAME, -display DISPLAY, -style STYLE, "
                     "-stylesheet FILE,\n"
                     "-platformtheme NAME, -platformpluginpath PATH, -plugin NAME, "
                     "-qwindowgeometry GEOMETRY,\n"
                     "-qwindowtitle TITLE, -qwindowicon FILE, -session ID, -name NAME, -reverse."));
  add("");
  // Translators: lines of at most 80 columns.
  add(Language::Text("The window needs a display. Without one, ups-output-cli does the "
                     "same jobs.\n"
                     "The device must be readable and writable by you: on Debian, join "
                     "the group that owns it\n"
                     "(usually dialout: sudo adduser $USER dialout, then log in again)."));
  return text;
}

std::string WindowVersion() {
  return "ups-output " UPS_VERSION;
}
