/*
 * Checks frames.h byte for byte. The tests cover command frames for each dialect and set voltage,
 * the voltages SetFrame refuses, the 8-bit CheckSum, the 7-byte reply header, the voltage in a
 * reply body, whether a body fits a dialect, HexToInt, and IsAccepted on a set reply. Table cases
 * compare frames as hex text through HexBytes, so a mismatch shows which byte differs.
 */
#include "frames.h"
#include "sim_fixture.h"

#include <string>

namespace {

struct TFrameCase {
  const char* Name;
  TFrame Frame;
  std::vector<unsigned char> Expected;
};

// Joins the text start of a frame with raw tail bytes, for tails that hold bytes such as 0x00,
// where a C string would end.
std::vector<unsigned char> Concat(const char* text, std::vector<unsigned char> tail) {
  std::vector<unsigned char> bytes = Bytes(text);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// The three digits after P or S count the bytes that follow: "~00S011PAR000300DC" has 11 after
// "011". Sov spells the voltage as three decimal digits (5 gives "005"), Par as four hex digits
// (230 gives "00E6"), and Hex as two raw bytes, high byte first, followed by one final byte.
const TFrameCase FrameCases[] = {
    {"SovQuery", QueryFrame(upSov), Bytes("~00P003SOV")},
    {"ParQuery", QueryFrame(upPar), Bytes("~00P007PAR0003")},
    {"HexQuery", QueryFrame(upHex), Concat("~00P006HEX", {0x00, 0x03, 0xAC})},
    {"SovSet220", *SetFrame(upSov, 220), Bytes("~00S006SOV220")},
    {"SovSet5", *SetFrame(upSov, 5), Bytes("~00S006SOV005")},
    {"SovSet999", *SetFrame(upSov, 999), Bytes("~00S006SOV999")},
    {"ParSet220", *SetFrame(upPar, 220), Bytes("~00S011PAR000300DC")},
    {"ParSet230", *SetFrame(upPar, 230), Bytes("~00S011PAR000300E6")},
    {"ParSetFFFF", *SetFrame(upPar, 0xFFFF), Bytes("~00S011PAR0003FFFF")},
    {"HexSet230", *SetFrame(upHex, 230), Concat("~00S008HEX", {0x00, 0x03, 0x00, 0xE6, 0x97})},
    {"HexSet127", *SetFrame(upHex, 127), Concat("~00S008HEX", {0x00, 0x03, 0x00, 0x7F, 0x30})},
    {"HexSet0x1234", *SetFrame(upHex, 0x1234),
     Concat("~00S008HEX", {0x00, 0x03, 0x12, 0x34, 0xF7})},
};

class CommandFrame : public testing::TestWithParam<TFrameCase> {};

TEST_P(CommandFrame, IsExactToTheByte) {
  const TFrameCase& c = GetParam();
  EXPECT_EQ(HexBytes(FrameBytes(c.Frame)), HexBytes(c.Expected));
}

INSTANTIATE_TEST_SUITE_P(Protocol, CommandFrame, testing::ValuesIn(FrameCases),
                         [](auto& I) { return std::string(I.param.Name); });

// The cases above show 999 as the largest Sov voltage and 0xFFFF as the largest for Par and Hex. A
// voltage one past either, a negative one, or protocol 7 gives no frame, and QueryFrame(7) has
// length 0.
TEST(SetFrameLimits, VoltagesThatDoNotFitGiveNoFrame) {
  struct {
    int Protocol;
    long long Voltage;
  } refused[] = {{upSov, -1}, {upSov, 1000},    {upPar, -1}, {upPar, 0x10000},
                 {upHex, -1}, {upHex, 0x10000}, {7, 230}};
  for (auto c : refused)
    EXPECT_FALSE(SetFrame(c.Protocol, c.Voltage)) << ProtocolName(c.Protocol) << " " << c.Voltage;
  EXPECT_EQ(QueryFrame(7).Length, 0u);
}

// The sum wraps at eight bits: 0xFF + 0x02 = 0x101 gives 0x01, and the two 0x80 bytes add 0x100,
// which wraps away, so all four bytes still give 0x01.
TEST(CheckSum, WrapsAtEightBits) {
  const unsigned char bytes[] = {0xFF, 0x02, 0x80, 0x80};
  EXPECT_EQ(CheckSum(bytes, 0), 0);
  EXPECT_EQ(CheckSum(bytes, 2), 0x01);
  EXPECT_EQ(CheckSum(bytes, 4), 0x01);
}

struct THeaderCase {
  const char* Name;
  const char* Header; // 7 bytes
  std::optional<int> Length;
  std::optional<TReplyHeader> Fields; // what the header says, valid or not
};

// The last three header bytes count as decimal digits, each its byte minus '0': "~00D0:0" gives
// 0·100 + 10·10 + 0 = 100, and 0x90 as the first gives 96·100. Only 0 to 119 are valid. The fields
// are given for a '~' start followed by three true digits, even when the type or length is
// refused.
const THeaderCase HeaderCases[] = {
    {"Par", "~00D004", 4, TReplyHeader{'D', 4}},
    {"Empty", "~00D000", 0, TReplyHeader{'D', 0}},
    {"Largest", "~00D119", 119, TReplyHeader{'D', 119}},
    {"TooLong", "~00D120", std::nullopt, TReplyHeader{'D', 120}},
    {"LongestSpelled", "~00D999", std::nullopt, TReplyHeader{'D', 999}},
    {"BadStart", "!00D004", std::nullopt, std::nullopt},
    {"BadType", "~00X004", std::nullopt, TReplyHeader{'X', 4}},
    {"OtherAddressIgnored", "~99D004", 4, TReplyHeader{'D', 4}},
    // Not digits: the check computes a length anyway; the fields are not those of a header.
    {"NonDigitsComputedNotRejected", "~00D0:0", 100, std::nullopt}, // ':' counts 10
    {"NegativeLength", "~00D00/", std::nullopt, std::nullopt},      // '/' counts -1
    {"HighBytesUnsigned", "~00D\x90\x30\x30", std::nullopt, std::nullopt},
    // 0x80 counts 80 taken unsigned (a valid length) but -176 taken signed.
    {"HighLengthByteCountsUnsigned", "~00D00\x80", 80, std::nullopt},
};

class ReplyHeader : public testing::TestWithParam<THeaderCase> {};

TEST_P(ReplyHeader, GivesBodyLengthOrNotValid) {
  const THeaderCase& c = GetParam();
  EXPECT_EQ(ReplyBodyLength(reinterpret_cast<const unsigned char*>(c.Header)), c.Length);
}

TEST_P(ReplyHeader, ReadsItsFieldsWhateverTheCheck) {
  const THeaderCase& c = GetParam();
  const auto fields = ReplyHeaderFields(reinterpret_cast<const unsigned char*>(c.Header), 7);
  ASSERT_EQ(fields.has_value(), c.Fields.has_value());
  if (!fields) return;
  EXPECT_EQ(char(fields->Type), char(c.Fields->Type));
  EXPECT_EQ(fields->Length, c.Fields->Length);
}

INSTANTIATE_TEST_SUITE_P(Protocol, ReplyHeader, testing::ValuesIn(HeaderCases),
                         [](auto& I) { return std::string(I.param.Name); });

TEST(ReplyHeaderFields, NeedSevenBytes) {
  const auto header = Bytes("~00D004");
  EXPECT_FALSE(ReplyHeaderFields(header.data(), 6));
  EXPECT_FALSE(ReplyHeaderFields(header.data(), 0));
}

struct TVoltageCase {
  const char* Name;
  int Protocol;
  std::vector<unsigned char> Body;
  std::optional<unsigned> Voltage;
};

// Par reads the first four characters as hex, in either case, and ignores the rest. Hex reads two
// bytes high first, so 0x00, 0xDC gives 220. Fewer characters or bytes, or a Sov body, give no
// voltage.
const TVoltageCase VoltageCases[] = {
    {"Par230", upPar, Bytes("00E6"), 230},
    {"Par230LowerCase", upPar, Bytes("00e6"), 230},
    {"ParExtraCharactersIgnored", upPar, Bytes("00DC;x"), 220},
    {"ParFFFF", upPar, Bytes("FFFF"), 0xFFFF},
    {"ParTooShort", upPar, Bytes("0E6"), std::nullopt},
    {"ParEmpty", upPar, {}, std::nullopt},
    {"Hex220", upHex, {0x00, 0xDC}, 220},
    {"HexHighByteUnsigned", upHex, {0xFF, 0xFF}, 0xFFFF},
    {"HexTooShort", upHex, {0xDC}, std::nullopt},
    {"SovCarriesNoVoltage", upSov, Bytes("x;230"), std::nullopt},
};

class BodyVoltage : public testing::TestWithParam<TVoltageCase> {};

TEST_P(BodyVoltage, Decodes) {
  const TVoltageCase& c = GetParam();
  EXPECT_EQ(DecodeVoltage(c.Protocol, c.Body.data(), c.Body.size()), c.Voltage);
}

INSTANTIATE_TEST_SUITE_P(Protocol, BodyVoltage, testing::ValuesIn(VoltageCases),
                         [](auto& I) { return std::string(I.param.Name); });

// Short bodies and odd bytes are left to decoding: "0E" fits Par, and control or high bytes fit
// Sov. Four hex digits are refused for Sov and Hex because they look like a Par answer, raw bytes
// are refused for Par and Sov, and a NUL inside refuses Sov.
TEST(BodyFitsDialect, RefusesWhatAnotherDialectsAnswerLooksLike) {
  struct {
    const char* Name;
    int Protocol;
    std::vector<unsigned char> Body;
    bool Fits;
  } cases[] = {
      {"ParDigits", upPar, Bytes("00E6"), true},
      {"ParLowerCaseAndMore", upPar, Bytes("00dc;x"), true},
      {"ParTooShortLeftToDecoding", upPar, Bytes("0E"), true},
      {"ParGivenSovText", upPar, Bytes("x;220;230"), false},
      {"ParGivenHexBytes", upPar, {0x00, 0xE6, 0x30, 0x30}, false},
      {"HexRawBytes", upHex, {0x00, 0xE6}, true},
      {"HexTwoDigitCharacters", upHex, Bytes("00"), true},
      {"HexLongerRawBody", upHex, {0x00, 0xDC, 0x41, 0x00}, true},
      {"HexGivenParAnswer", upHex, Bytes("00E6"), false},
      {"HexGivenLongerParAnswer", upHex, Bytes("00e6xyz"), false},
      {"SovText", upSov, Bytes("x;208;220;230"), true},
      {"SovSingleField", upSov, Bytes("x"), true},
      {"SovFieldsOfHexDigits", upSov, Bytes("00E6;00DC"), true},
      {"SovFiveHexDigits", upSov, Bytes("000E6"), true},
      {"SovGivenParAnswer", upSov, Bytes("00E6"), false},
      {"SovGivenLowerCaseParAnswer", upSov, Bytes("00dc"), false},
      {"SovWithLineEnd", upSov, Bytes("x;230\r\n"), true},
      {"SovEmpty", upSov, {}, true},
      {"SovGivenHexBytes", upSov, {0x00, 0xE6}, false},
      {"SovControlAndHighBytesLeftToTheOffers", upSov, Bytes("x;2\x1b\xff;208"), true},
      {"SovGivenNulInside", upSov, {'x', ';', 0x00, 0xDC}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BodyFitsDialect(c.Protocol, c.Body.data(), c.Body.size()), c.Fits) << c.Name;
}

// "00G0" gives 16·16 = 256, and "12345" gives 0x1234 because only four characters are read.
TEST(HexToInt, TakesFourUnvalidatedCharacters) {
  EXPECT_EQ(HexToInt("00E6"), 230u);
  EXPECT_EQ(HexToInt("00e6"), 230u);
  EXPECT_EQ(HexToInt("ABCD"), 0xABCDu);
  EXPECT_EQ(HexToInt("00G0"), 16u * 16); // 'G' counts 16
  EXPECT_EQ(HexToInt("12345"), 0x1234u);
}

// Acceptance needs '~' first and an uppercase 'A' fourth, whatever the two bytes between them.
TEST(SetReply, AcceptedOnlyWithTildeAndA) {
  struct {
    const char* Reply;
    bool Accepted;
  } cases[] = {{"~00A", true},  {"~99A", true},  {"~00N", false},    {"!00A", false},
               {"~00a", false}, {"~0A0", false}, {"\0\0\0\0", false}};
  for (auto c : cases)
    EXPECT_EQ(IsAccepted(reinterpret_cast<const unsigned char*>(c.Reply)), c.Accepted)
        << "reply " << c.Reply;
}

} // namespace
