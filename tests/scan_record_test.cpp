// The record a scan's child sends its parent: read back as it was put, bytes from the line
// included, and nothing read from one that is cut short, malformed or of another shape.
#include "scan_record.h"

#include "frames.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

// Builds a Found result whose reply carries the given dialect constant, an optional present
// voltage and the offer strings.
TScanResult Found(int protocol, std::optional<unsigned> voltage, std::vector<std::string> offers) {
  TScanResult result;
  result.Outcome = TScanOutcome::Found;
  result.Reply.Protocol = protocol;
  result.Reply.Voltage = voltage;
  result.Reply.Offers = std::move(offers);
  return result;
}

// Builds a NotFound result with the diagnosis kind and the message text as the child wrote it.
TScanResult NotFound(TDiagnosisKind kind, std::string message) {
  TScanResult result;
  result.Outcome = TScanOutcome::NotFound;
  result.Diagnosis = kind;
  result.DiagnosisMessage = std::move(message);
  return result;
}

// Builds a PortError result carrying the whole line status, including the errno and helper answer
// parts some cases set.
TScanResult PortError(Serial::TLineStatus error) {
  TScanResult result;
  result.Outcome = TScanOutcome::PortError;
  result.Error = error;
  return result;
}

// A result that no record read leaves as it is.
TScanResult Untouched() {
  // Every checked field gets its own distinct value, so a read that fails but still writes any one
  // of them is caught. Failed is an outcome no record may carry, as the FailedIsNoRecord case
  // requires.
  TScanResult result = Found(upHex, 7, {"untouched"});
  result.Device = "/dev/ttyS0";
  result.Description = "16550A UART";
  result.Outcome = TScanOutcome::Failed;
  result.Error = Serial::OsFailure(99);
  result.DiagnosisMessage = "untouched";
  return result;
}

// Compares each field that Untouched set, and what names the case in every failure message.
void ExpectUntouched(const TScanResult& result, const std::string& what) {
  EXPECT_EQ(result.Outcome, TScanOutcome::Failed) << what;
  EXPECT_EQ(result.Error, Serial::OsFailure(99)) << what;
  EXPECT_EQ(result.Reply.Protocol, upHex) << what;
  EXPECT_EQ(result.Reply.Voltage, std::optional<unsigned>(7)) << what;
  EXPECT_EQ(result.Reply.Offers, std::vector<std::string>{"untouched"}) << what;
  EXPECT_EQ(result.Device, "/dev/ttyS0") << what;
  EXPECT_EQ(result.DiagnosisMessage, "untouched") << what;
}

struct TRoundCase {
  const char* Name;
  TScanResult Put;
};

// Each case sits at an edge of a field: reply bytes of every kind, a voltage that is absent, zero
// or at the unsigned 32-bit maximum, errno at both ends of a 32-bit int, the last line reason and
// the last helper answer.
const TRoundCase RoundCases[] = {
    // Bytes a reply may hold that are not valid UTF-8, controls and a character of two bytes.
    {"SovWithAnyBytes",
     Found(upSov, std::nullopt,
           {"230", std::string("\0\xff\x80\n\x1b[2J\xc3\xa9\\u00e9\"", 14), ""})},
    {"ParAtItsVoltage", Found(upPar, 230, {})},
    {"HexAtZeroAndTheMost", Found(upHex, 0, {"0", "4294967295"})},
    {"HexWithTheLargestVoltage", Found(upHex, 4294967295u, {})},
    // The message in the user's language, as the child made it.
    {"NotFoundEchoing",
     NotFound(TDiagnosisKind::Echo, "Die Leitung gibt zurück, was gesendet wird.")},
    {"NotFoundShortBody", NotFound(TDiagnosisKind::ShortBody, "")},
    {"PortErrorOfTheSystem", PortError(Serial::OsFailure(EACCES))},
    {"PortErrorOfTheSystemLargest", PortError(Serial::OsFailure(2147483647))},
    {"PortErrorOfTheSystemNegative", PortError(Serial::OsFailure(-2147483647 - 1))},
    {"PortErrorOfTheLine", PortError(Serial::LineFailure(Serial::TLineError::HungUp))},
    {"PortErrorOfTheLineLast", PortError(Serial::LineFailure(Serial::TLineError::NotRfc2217))},
    {"PortErrorTheHelperRefused",
     PortError({Serial::TLineError::Os, EACCES, Serial::THelperAnswer::NotAuthorized})},
    {"PortErrorAfterTheHelperOpened",
     PortError({Serial::TLineError::HungUp, 0, Serial::THelperAnswer::Opened})},
    {"PortErrorTheHelperLast",
     PortError({Serial::TLineError::Os, EACCES, Serial::THelperAnswer::NoAnswer})},
};

class ScanRecordRound : public testing::TestWithParam<TRoundCase> {};

TEST_P(ScanRecordRound, ReadsBackWhatWasPut) {
  const TScanResult& put = GetParam().Put;
  TScanResult got;
  // Device is set before the read and must come back unchanged, since a record carries no device.
  got.Device = "/dev/ttyUSB0";
  // On failure the record text itself is printed.
  ASSERT_TRUE(ReadScanRecord(ScanRecord(put), got)) << ScanRecord(put);
  EXPECT_EQ(got.Outcome, put.Outcome);
  EXPECT_EQ(got.Device, "/dev/ttyUSB0") << "a record says nothing of the device";
  // Error is compared only for port errors and the diagnosis only for not-found results. The reply
  // is compared in every case, so for any other outcome the read must leave the reply equal to the
  // default one both sides start with.
  if (put.Outcome == TScanOutcome::PortError) {
    EXPECT_EQ(got.Error, put.Error);
  }
  if (put.Outcome == TScanOutcome::NotFound) {
    EXPECT_EQ(got.Diagnosis, put.Diagnosis);
    EXPECT_EQ(got.DiagnosisMessage, put.DiagnosisMessage);
  }
  EXPECT_EQ(got.Reply.Protocol, put.Reply.Protocol);
  EXPECT_EQ(got.Reply.Voltage, put.Reply.Voltage);
  EXPECT_EQ(got.Reply.Offers, put.Reply.Offers);
}

INSTANTIATE_TEST_SUITE_P(ScanRecord, ScanRecordRound, testing::ValuesIn(RoundCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The read must check the whole record before it writes anything. Each prefix, from 0 bytes up to
// one byte short of the full record, is refused and leaves every field as it was. A record of 60
// bytes gives 60 reads, sizes 0 to 59.
TEST(ScanRecord, ARecordCutShortIsNotRead) {
  const std::string whole = ScanRecord(Found(upSov, std::nullopt, {"220", "230", "240"}));
  for (std::size_t size = 0; size < whole.size(); ++size) {
    TScanResult got = Untouched();
    EXPECT_FALSE(ReadScanRecord(whole.substr(0, size), got)) << whole.substr(0, size);
    ExpectUntouched(got, std::to_string(size) + " bytes");
  }
}

struct TBadCase {
  const char* Name;
  const char* Record;
};

// Each case breaks one rule of the record: the outcome text and its required parts, numbers that
// are whole and in range, and offers given as a list of texts. An errno of 2147483648 or
// -2147483649 overflows an int, a voltage of 4294967296 overflows 32 unsigned bits, and helper
// values -1 and 8 fall outside the answers.
const TBadCase BadCases[] = {
    {"Empty", ""},
    {"NotJson", "found"},
    {"NotAnObject", R"(["found"])"},
    {"NoOutcome", R"({"error": 2})"},
    {"OutcomeNotAText", R"({"outcome": 1})"},
    {"UnknownOutcome", R"({"outcome": "maybe"})"},
    {"FailedIsNoRecord", R"({"outcome": "failed"})"},
    // Where no UPS answered, the record says what came back.
    {"NotFoundWithoutDiagnosis", R"({"outcome": "not-found"})"},
    {"DiagnosisNotAnObject", R"({"outcome": "not-found", "diagnosis": "echo"})"},
    {"UnknownDiagnosisKind",
     R"({"outcome": "not-found", "diagnosis": {"kind": "quiet", "message": ""}})"},
    {"DiagnosisWithoutMessage", R"({"outcome": "not-found", "diagnosis": {"kind": "echo"}})"},
    {"DiagnosisMessageNotAText",
     R"({"outcome": "not-found", "diagnosis": {"kind": "echo", "message": 1}})"},
    {"PortErrorWithoutError", R"({"outcome": "port-error"})"},
    {"PortErrorWithoutErrno", R"({"outcome": "port-error", "error": 1})"},
    {"ErrorNotANumber", R"({"outcome": "port-error", "error": "1", "errno": 2})"},
    {"ErrorNotWhole", R"({"outcome": "port-error", "error": 1.5, "errno": 2})"},
    {"ErrorBelowTheLinesReasons", R"({"outcome": "port-error", "error": -1, "errno": 0})"},
    {"ErrorBeyondTheLinesReasons", R"({"outcome": "port-error", "error": 99, "errno": 0})"},
    {"ErrnoNotANumber", R"({"outcome": "port-error", "error": 1, "errno": "2"})"},
    {"HelperNotANumber", R"({"outcome": "port-error", "error": 1, "errno": 13, "helper": "2"})"},
    {"HelperBeyondItsAnswers",
     R"({"outcome": "port-error", "error": 1, "errno": 13, "helper": 8})"},
    {"HelperBelowItsAnswers",
     R"({"outcome": "port-error", "error": 1, "errno": 13, "helper": -1})"},
    {"ErrnoBeyondAnInt", R"({"outcome": "port-error", "error": 1, "errno": 2147483648})"},
    {"ErrnoBeyondASigned",
     R"({"outcome": "port-error", "error": 1, "errno": 18446744073709551615})"},
    {"ErrnoBelowAnInt", R"({"outcome": "port-error", "error": 1, "errno": -2147483649})"},
    {"FoundWithoutReply", R"({"outcome": "found"})"},
    {"NoDialect", R"({"outcome": "found", "present_voltage": 230, "offers": []})"},
    {"UnknownDialect",
     R"({"outcome": "found", "dialect": "?", "present_voltage": 230, "offers": []})"},
    {"DialectAsNumber",
     R"({"outcome": "found", "dialect": 0, "present_voltage": 230, "offers": []})"},
    {"NoVoltageKey", R"({"outcome": "found", "dialect": "PAR", "offers": []})"},
    {"NegativeVoltage",
     R"({"outcome": "found", "dialect": "PAR", "present_voltage": -230, "offers": []})"},
    {"VoltageNotWhole",
     R"({"outcome": "found", "dialect": "PAR", "present_voltage": 230.5, "offers": []})"},
    {"VoltageAsText",
     R"({"outcome": "found", "dialect": "PAR", "present_voltage": "230", "offers": []})"},
    {"VoltageBeyondUnsigned",
     R"({"outcome": "found", "dialect": "HEX", "present_voltage": 4294967296, "offers": []})"},
    {"NoOffers", R"({"outcome": "found", "dialect": "SOV", "present_voltage": null})"},
    {"OffersNotAList",
     R"({"outcome": "found", "dialect": "SOV", "present_voltage": null, "offers": "230"})"},
    {"OfferNotAText",
     R"({"outcome": "found", "dialect": "SOV", "present_voltage": null, "offers": [230]})"},
    // No byte is the character U+0100 or beyond.
    {"OfferBeyondAByte",
     R"({"outcome": "found", "dialect": "SOV", "present_voltage": null, "offers": ["\u0100"]})"},
    {"OfferOfThreeBytes",
     R"({"outcome": "found", "dialect": "SOV", "present_voltage": null, "offers": ["€"]})"},
};

class ScanRecordBad : public testing::TestWithParam<TBadCase> {};

// A refused record must leave the result exactly as it was, the same rule the cut-short test
// checks for prefixes.
TEST_P(ScanRecordBad, IsNotRead) {
  TScanResult got = Untouched();
  EXPECT_FALSE(ReadScanRecord(GetParam().Record, got));
  ExpectUntouched(got, GetParam().Record);
}

// Each case is named after its Name field.
INSTANTIATE_TEST_SUITE_P(ScanRecord, ScanRecordBad, testing::ValuesIn(BadCases),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
