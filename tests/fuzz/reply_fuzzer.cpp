// Feeds arbitrary reply bytes to everything that reads what a UPS sends: the header check, the
// body decoding of each dialect, the acceptance check, and the field splitter.
#include "frames.h"
#include "offers.h"
#include "ricomm.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int protocol = data[0] % 3;
  const char separator = char(data[1]);
  data += 2;
  size -= 2;

  // As on the wire: a 7-byte header, then the body it announces, NUL behind it, in 128 bytes.
  if (size >= 7) {
    if (auto length = ReplyBodyLength(data)) {
      unsigned char reply[128];
      const std::size_t body = std::min<std::size_t>(std::size_t(*length), size - 7);
      std::memcpy(reply, data, 7 + body);
      reply[7 + body] = 0;
      if (protocol == upSov) {
        DecodeOffers(*RIComm, reinterpret_cast<const char*>(reply + 7));
      } else {
        DecodeVoltage(protocol, reply + 7, body);
      }
    }
  }
  if (size >= 4) IsAccepted(data);
  if (size >= 4) HexToInt(reinterpret_cast<const char*>(data));

  // The splitter on any text, oversize included.
  std::vector<char> text(data, data + size);
  text.push_back(0);
  for (char* field = RIComm->NextField(text.data(), separator); field;
       field = RIComm->NextField(nullptr, separator)) {
    if (std::strlen(field) >= sizeof RIComm->Field) __builtin_trap();
  }
  return 0;
}
