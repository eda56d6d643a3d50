#include "scan_record.h"

#include "detection.h"
#include "frames.h"
#include "safe_text.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace {

using nlohmann::json;

// bytes as a text of the characters U+0000 to U+00FF, one for each byte, in UTF-8.
std::string BytesAsText(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += char(0xC0 | (byte >> 6));
      text += char(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

// The bytes a text of BytesAsText stands for; nothing for a character beyond U+00FF, which no
// byte gives. The text is valid UTF-8, as the JSON parser gives it.
std::optional<std::string> TextAsBytes(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      bytes += text[i];
    } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < text.size()) {
      bytes += char(((lead & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

std::optional<int> DialectNamed(const std::string& name) {
  for (const int protocol : DetectionOrder)
    if (name == ProtocolName(protocol)) return protocol;
  return std::nullopt;
}

std::optional<TQueryResult> ReplyOf(const json& record) {
  const auto dialect = record.find("dialect");
  const auto voltage = record.find("present_voltage");
  const auto offers = record.find("offers");
  if (dialect == record.end() || !dialect->is_string() || voltage == record.end() ||
      offers == record.end() || !offers->is_array())
    return std::nullopt;
  TQueryResult reply;
  const std::optional<int> protocol = DialectNamed(dialect->get<std::string>());
  if (!protocol) return std::nullopt;
  reply.Protocol = *protocol;
  if (!voltage->is_null()) {
    if (!voltage->is_number_unsigned() ||
        voltage->get<std::uint64_t>() > std::numeric_limits<unsigned>::max())
      return std::nullopt;
    reply.Voltage = voltage->get<unsigned>();
  }
  for (const json& offer : *offers) {
    if (!offer.is_string()) return std::nullopt;
    const std::optional<std::string> bytes = TextAsBytes(offer.get<std::string>());
    if (!bytes) return std::nullopt;
    reply.Offers.push_back(*bytes);
  }
  return reply;
}

// The member key of object as an int: nothing when it is missing, not a whole number, or beyond
// what an int holds.
std::optional<int> IntOf(const json& object, const char* key) {
  const auto value = object.find(key);
  if (value == object.end() || !value->is_number_integer()) return std::nullopt;
  // A number above the largest int is read as unsigned, whose value no int holds.
  if (value->is_number_unsigned()
          ? value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<int>::max())
          : value->get<std::int64_t>() < std::numeric_limits<int>::min())
    return std::nullopt;
  return value->get<int>();
}

// The diagnosis of a record of the outcome "not-found": its kind and message.
bool ReadDiagnosis(const json& record, TScanResult& result) {
  const auto diagnosis = record.find("diagnosis");
  if (diagnosis == record.end() || !diagnosis->is_object()) return false;
  const auto kind = diagnosis->find("kind");
  const auto message = diagnosis->find("message");
  if (kind == diagnosis->end() || !kind->is_string() || message == diagnosis->end() ||
      !message->is_string())
    return false;
  for (const TDiagnosisKind known :
       {TDiagnosisKind::Silent, TDiagnosisKind::Echo, TDiagnosisKind::Noise,
        TDiagnosisKind::BadHeader, TDiagnosisKind::ShortBody})
    if (kind->get<std::string>() == DiagnosisKindName(known)) {
      result.Diagnosis = known;
      result.DiagnosisMessage = message->get<std::string>();
      return true;
    }
  return false;
}

} // namespace

std::string ScanRecord(const TScanResult& result) {
  json record = {{"outcome", ScanOutcomeName(result.Outcome)}};
  if (result.Outcome == TScanOutcome::PortError) {
    record["error"] = int(result.Error.Error);
    record["errno"] = result.Error.Errno;
    // What the port helper answered, when it was asked.
    if (result.Error.Helper != Serial::THelperAnswer::NotAsked)
      record["helper"] = int(result.Error.Helper);
  }
  if (result.Outcome == TScanOutcome::NotFound)
    record["diagnosis"] = {{"kind", DiagnosisKindName(result.Diagnosis)},
                           {"message", result.DiagnosisMessage}};
  if (result.Outcome == TScanOutcome::Found) {
    json offers = json::array();
    for (const std::string& offer : result.Reply.Offers)
      offers.push_back(BytesAsText(offer));
    record["dialect"] = ProtocolName(result.Reply.Protocol);
    record["present_voltage"] = result.Reply.Voltage ? json(*result.Reply.Voltage) : json(nullptr);
    record["offers"] = offers;
  }
  return JsonText(record, -1);
}

bool ReadScanRecord(const std::string& record, TScanResult& result) {
  const json object = json::parse(record, nullptr, false);
  if (!object.is_object()) return false;
  const auto outcome = object.find("outcome");
  if (outcome == object.end() || !outcome->is_string()) return false;
  const std::string name = outcome->get<std::string>();
  if (name == ScanOutcomeName(TScanOutcome::NotFound)) {
    TScanResult read = result;
    if (!ReadDiagnosis(object, read)) return false;
    result = std::move(read);
    result.Outcome = TScanOutcome::NotFound;
    return true;
  }
  if (name == ScanOutcomeName(TScanOutcome::PortError)) {
    const std::optional<int> error = IntOf(object, "error");
    const std::optional<int> osError = IntOf(object, "errno");
    // Only the line's own reasons are read back; a number beyond them names none.
    if (!error || !osError || *error < 0 || *error > int(Serial::TLineError::TlsFailed))
      return false;
    // No helper answer: the helper was not asked. One beyond its answers names none.
    std::optional<int> helper = int(Serial::THelperAnswer::NotAsked);
    if (object.contains("helper")) helper = IntOf(object, "helper");
    if (!helper || *helper < 0 || *helper > int(Serial::THelperAnswer::NoAnswer)) return false;
    result.Outcome = TScanOutcome::PortError;
    result.Error = {Serial::TLineError(*error), *osError, Serial::THelperAnswer(*helper)};
    return true;
  }
  if (name == ScanOutcomeName(TScanOutcome::Found)) {
    std::optional<TQueryResult> reply = ReplyOf(object);
    if (!reply) return false;
    result.Outcome = TScanOutcome::Found;
    result.Reply = std::move(*reply);
    return true;
  }
  return false;
}
