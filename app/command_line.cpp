#include "command_line.h"

#include "serial_port.h"

#include <cstring>

namespace {

constexpr int WindowPorts = 8;

// Reads COMn=PATH into result; false with an error otherwise.
bool TakeBinding(const std::string& value, TCommandLine& result) {
  const std::size_t equals = value.find('=');
  const std::string name = value.substr(0, equals);
  const auto port = Serial::ParsePortName(name);
  if (equals == std::string::npos) {
    result.Error = "--port takes COMn=PATH, not '" + value + "'";
  } else if (!port || *port > WindowPorts) {
    result.Error = "'" + name + "' is not a port from COM1 to COM8";
  } else if (equals + 1 == value.size()) {
    result.Error = "--port " + name + "= names no device";
  } else {
    result.Bindings.emplace_back(*port, value.substr(equals + 1));
    return true;
  }
  return false;
}

} // namespace

TCommandLine TakeCommandLine(int& argc, char** argv) {
  TCommandLine result;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      result.Help = true;
    } else if (argument == "--trace") {
      result.Trace = true;
    } else if (argument == "--port") {
      if (i + 1 >= argc) {
        result.Error = "--port needs a value COMn=PATH";
        break;
      }
      if (!TakeBinding(argv[++i], result)) break;
    } else if (argument.rfind("--port=", 0) == 0) {
      if (!TakeBinding(argument.substr(std::strlen("--port=")), result)) break;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return result;
}

std::string LeftOverArgument(int argc, char** argv) {
  if (argc < 2) return {};
  const std::string argument = argv[1];
  if (!argument.empty() && argument[0] == '-') return "unknown option '" + argument + "'";
  return "unexpected argument '" + argument + "'";
}
