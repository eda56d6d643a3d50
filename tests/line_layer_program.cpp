// A program on the link and the protocol alone: it opens the device given and queries it in the
// PAR dialect. Built to show what such a program links (see line_layer_link_test.sh), and run
// there once on a device that is missing.
#include "exchange.h"
#include "ricomm.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  TRIComm link;
  if (!link.OpenDevice(argv[1], 2400)) {
    std::printf("%s\n", Serial::LineStatusName(link.LastError()).c_str());
    return 1;
  }
  const std::optional<TQueryResult> reply = RunQuery(link, upPar);
  link.ClosePort();
  if (!reply || !reply->Voltage) return 1;
  std::printf("%u\n", *reply->Voltage);
  return 0;
}
