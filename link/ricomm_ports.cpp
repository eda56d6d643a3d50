// TRIComm::OpenPort, apart from the rest of the link: resolving a port number reads the port
// bindings and their files, which a program that opens devices by path does not link.
#include "ricomm.h"

#include "port_bindings.h"

bool TRIComm::OpenPort(int port, int baud) {
  const std::string path = Serial::DevicePath(Serial::PortName(port));
  if (path.empty()) {
    FLastError = Serial::LineFailure(Serial::TLineError::NoSuchPort);
    return false;
  }
  return OpenDevice(path, baud);
}
