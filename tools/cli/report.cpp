#include "report.h"

#include "exchange.h"
#include "line_trace.h"

#include <cstdio>

namespace {

std::string Hex(const std::vector<unsigned char>& bytes) {
  std::string text;
  char pair[4];
  for (unsigned char byte : bytes) {
    std::snprintf(pair, sizeof pair, text.empty() ? "%02X" : " %02X", byte);
    text += pair;
  }
  return text;
}

// Bytes for the terminal: hex, then the printable form between bars, as a trace shows them.
struct TBytesLine {
  std::vector<unsigned char> Bytes;
  std::string Text() const {
    if (Bytes.empty()) return "nothing";
    return Hex(Bytes) + "  |" + PrintableBytes(Bytes.data(), Bytes.size()) + "|";
  }
};

nlohmann::json QueryJson(const TQueryTrace& query) {
  return {{"pass", query.Pass},
          {"dialect", query.Protocol >= 0 ? nlohmann::json(ProtocolName(query.Protocol))
                                          : nlohmann::json(nullptr)},
          {"sent", Hex(query.Sent)},
          {"reply", Hex(query.Reply)},
          {"late", Hex(query.Late)}};
}

} // namespace

const char* const ExitCodesHelp =
    "Exit codes:\n"
    "  0  UPS found (detect; scan: on some device), setting accepted (set)\n"
    "  1  the UPS refused the setting; the binding could not be saved (bind, unbind)\n"
    "  2  usage error, or a voltage that is not a number or not offered; a line of a\n"
    "     bindings file that cannot be read (ports, and any --port COMn)\n"
    "  3  no UPS found (scan: on any device), or no answer to the setting\n"
    "  4  the port cannot be opened (scan: no device could be)\n";

TReport::TReport(bool json, std::string device) : FJson(json) {
  FObject["device"] = std::move(device);
  FObject["dialect"] = nullptr;
  FObject["present_voltage"] = nullptr;
  FObject["offered"] = nlohmann::json::array();
  FObject["selected"] = nullptr;
  FObject["diagnosis"] = nullptr;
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

void TReport::Diagnosed(const TDiagnosis& diagnosis) {
  nlohmann::json queries = nlohmann::json::array();
  for (const TQueryTrace& query : diagnosis.Queries)
    queries.push_back(QueryJson(query));
  const bool aboutOne =
      diagnosis.Query >= 0 && std::size_t(diagnosis.Query) < diagnosis.Queries.size();
  FObject["diagnosis"] = {
      {"kind", DiagnosisKindName(diagnosis.Kind)},
      {"message", diagnosis.Message},
      {"bytes_received", diagnosis.BytesReceived},
      {"evidence", Hex(diagnosis.Evidence)},
      {"query", aboutOne ? QueryJson(diagnosis.Queries[std::size_t(diagnosis.Query)])
                         : nlohmann::json(nullptr)},
      {"before", Hex(diagnosis.Before)},
      {"queries", queries},
  };
  // The message is printable ASCII already; line bytes appear only as hex and PrintableBytes.
  FAfterMessage = "Diagnosis (" + std::string(DiagnosisKindName(diagnosis.Kind)) +
                  "): " + diagnosis.Message + "\n";
  if (aboutOne) {
    const TQueryTrace& query = diagnosis.Queries[std::size_t(diagnosis.Query)];
    TBytesLine sent{query.Sent}, back{query.Reply};
    back.Bytes.insert(back.Bytes.end(), query.Late.begin(), query.Late.end());
    FAfterMessage += "  sent:      " + sent.Text() + "\n  came back: " + back.Text() + "\n";
  }
}

int TReport::Finish(const char* outcome, int exitCode, const std::string& message) {
  FObject["outcome"] = outcome;
  if (!message.empty()) FObject["message"] = message;
  if (FJson) {
    std::printf("%s\n", FObject.dump(2).c_str());
  } else if (!message.empty()) {
    std::fprintf(exitCode == ExitOk ? stdout : stderr, "%s\n", message.c_str());
  }
  if (!FJson) std::fputs(FAfterMessage.c_str(), stderr);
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
