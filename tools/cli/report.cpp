#include "report.h"

#include "exchange.h"

#include <cstdio>

const char* const ExitCodesHelp = "Exit codes:\n"
                                  "  0  UPS found (detect), setting accepted (set)\n"
                                  "  1  the UPS refused the setting\n"
                                  "  2  usage error, or a voltage that is not a number or not "
                                  "offered\n"
                                  "  3  no UPS found, or no answer to the setting\n"
                                  "  4  the port cannot be opened\n";

TReport::TReport(bool json, std::string device) : FJson(json) {
  FObject["device"] = std::move(device);
  FObject["dialect"] = nullptr;
  FObject["present_voltage"] = nullptr;
  FObject["offered"] = nlohmann::json::array();
  FObject["selected"] = nullptr;
}

void TReport::Detected(const TQueryResult& reply, const TOfferedVoltages& offered) {
  FObject["dialect"] = ProtocolName(reply.Protocol);
  FObject["present_voltage"] =
      reply.Voltage ? nlohmann::json(*reply.Voltage) : nlohmann::json(nullptr);
  FObject["offered"] = offered.Entries;
  FObject["selected"] = offered.Selected >= 0 ? nlohmann::json(offered.Entries[offered.Selected])
                                              : nlohmann::json(nullptr);
  if (FJson) return;
  std::printf("UPS found: %s dialect\n", ProtocolName(reply.Protocol));
  if (reply.Voltage) std::printf("Present output voltage: %u V\n", *reply.Voltage);
  std::printf("Offered voltages:");
  if (offered.Entries.empty()) std::printf(" none");
  for (std::size_t i = 0; i < offered.Entries.size(); ++i)
    std::printf(int(i) == offered.Selected ? " [%s]" : " %s", offered.Entries[i].c_str());
  std::printf("\n");
}

int TReport::Finish(const char* outcome, int exitCode, const std::string& message) {
  FObject["outcome"] = outcome;
  if (!message.empty()) FObject["message"] = message;
  if (FJson) {
    std::printf("%s\n", FObject.dump(2).c_str());
  } else if (!message.empty()) {
    std::fprintf(exitCode == ExitOk ? stdout : stderr, "%s\n", message.c_str());
  }
  return exitCode;
}

void TProgress::Show(const std::string& text) {
  if (!FEnabled) return;
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
  FShown = true;
}

void TProgress::Clear() {
  if (!FShown) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  FShown = false;
}
