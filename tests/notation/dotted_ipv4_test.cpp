// The one dotted IPv4 rule, against glibc's inet_pton (which refuses leading zeros too) for the
// addresses it takes, and the refusals by name. The Windows build checks the rows alone: the
// reference is glibc's.
#include "notation/dotted_ipv4.h"

#ifndef _WIN32
#include <arpa/inet.h>
#endif
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

#ifndef _WIN32
// Gives the address in host byte order, or nullopt on refusal, so that it compares directly with
// what ParseDottedIPv4 returns.
std::optional<std::uint32_t> Reference(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;  // C's text would end there
  in_addr address{};
  // inet_pton returns 1 on success alone; malformed text gives 0, and address is then not to be
  // read.
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}
#endif

struct AddressCase {
  const char* name;
  // A std::string carries its own length, so a row can hold a NUL in the middle of its text.
  std::string text;
  bool taken;
};

class DottedIPv4 : public ::testing::TestWithParam<AddressCase> {};

// The taken flag is checked on every platform. Where the reference exists, whole optionals are
// compared, so a refusal has to match and so does the number of an accepted address. IsDottedIPv4
// must agree with the parser on each row.
TEST_P(DottedIPv4, TakesWhatInetPtonTakes) {
  const AddressCase& row = GetParam();
  EXPECT_EQ(ParseDottedIPv4(row.text).has_value(), row.taken);
#ifndef _WIN32
  EXPECT_EQ(ParseDottedIPv4(row.text), Reference(row.text));
#endif
  EXPECT_EQ(IsDottedIPv4(row.text), row.taken);
}

// The row names become part of the test names, so they need to be unique and made of letters,
// digits or underscores. In EmbeddedNul the literal is split because "\05" would be read as one
// octal escape; the length 10 covers the 8 characters of the address, the NUL and the 5.
INSTANTIATE_TEST_SUITE_P(Rows, DottedIPv4,
                         ::testing::Values(AddressCase{"Loopback", "127.0.0.1", true},
                                           AddressCase{"AllZero", "0.0.0.0", true},
                                           AddressCase{"Highest", "255.255.255.255", true},
                                           AddressCase{"Private", "192.168.0.10", true},
                                           AddressCase{"PartTooLarge", "10.0.0.256", false},
                                           AddressCase{"LeadingZero", "10.0.0.01", false},
                                           AddressCase{"LeadingZeroFirst", "010.0.0.1", false},
                                           AddressCase{"DoubleZero", "10.00.0.1", false},
                                           AddressCase{"FourDigits", "10.0.0.1000", false},
                                           AddressCase{"ThreePartsOnly", "10.0.1", false},
                                           AddressCase{"FiveParts", "10.0.0.1.5", false},
                                           AddressCase{"EmptyPart", "10..0.1", false},
                                           AddressCase{"TrailingDot", "10.0.0.1.", false},
                                           AddressCase{"LeadingDot", ".10.0.0.1", false},
                                           AddressCase{"Empty", "", false},
                                           AddressCase{"Name", "localhost", false},
                                           AddressCase{"Blank", " 10.0.0.1", false},
                                           AddressCase{"WithPort", "10.0.0.1:5000", false},
                                           AddressCase{"Sign", "+10.0.0.1", false},
                                           AddressCase{"EmbeddedNul",
                                                       std::string("10.0.0.1\0"
                                                                   "5",
                                                                   10),
                                                       false}),
                         [](const auto& info) { return info.param.name; });

TEST(DottedIPv4Value, FirstPartIsHighest) {
  EXPECT_EQ(ParseDottedIPv4("10.0.0.1"), 0x0A000001u);
  EXPECT_EQ(ParseDottedIPv4("1.2.3.4"), 0x01020304u);
}

}  // namespace
