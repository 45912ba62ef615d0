/*
 * Checks that EndpointText renders an Endpoint as error lines show it. An endpoint with no family
 * gives just ":port", IPv4 is dotted, and IPv6 is bracketed with its longest zero run compressed
 * and any IPv4-mapped tail kept dotted. Each TextCase pairs an endpoint with its expected text,
 * and Formats compares them through view().
 */
#include "core/endpoint.h"

#include <gtest/gtest.h>

#include <string>

namespace probe {
namespace {

using Bytes16 = std::array<std::uint8_t, 16>;

// Packs up to eight 16-bit groups into the 16 address bytes, high byte first, so 0x2001 becomes
// 0x20, 0x01. Groups left out stay zero: v6({0xfe80}) is fe80 followed by seven zero groups. It
// takes at most eight groups.
constexpr Bytes16 v6(std::initializer_list<unsigned> groups) {
  Bytes16 a{};
  std::size_t i = 0;
  for (unsigned g : groups) {
    a[i++] = static_cast<std::uint8_t>(g >> 8);
    a[i++] = static_cast<std::uint8_t>(g & 0xff);
  }
  return a;
}

struct TextCase {
  Endpoint endpoint;
  std::string text;
};

class EndpointTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(EndpointTextTest, Formats) {
  EXPECT_EQ(EndpointText(GetParam().endpoint).view(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, EndpointTextTest,
    testing::Values(
        // The texts error lines show: before binding, dual-stack and IPv4 sockets.
        TextCase{{Endpoint::Family::kNone, {}, 54322}, ":54322"},
        TextCase{Endpoint::v6({}, 54322), "[::]:54322"},
        TextCase{Endpoint::v4({0, 0, 0, 0}, 54322), "0.0.0.0:54322"},
        TextCase{Endpoint::v4({255, 255, 255, 255}, 54321), "255.255.255.255:54321"},
        TextCase{Endpoint::v4({198, 18, 0, 1}, 0), "198.18.0.1:0"},
        TextCase{Endpoint::v6(v6({0, 0, 0, 0, 0, 0, 0, 1}), 65535), "[::1]:65535"},
        TextCase{Endpoint::v6(v6({0xfe80}), 1), "[fe80::]:1"},
        TextCase{Endpoint::v6(v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), 7), "[2001:db8::1]:7"},
        // A lone zero group stays; the longest run wins; of equal runs the first.
        TextCase{Endpoint::v6(v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), 7),
                 "[2001:db8:0:1:1:1:1:1]:7"},
        TextCase{Endpoint::v6(v6({0x2001, 0, 0, 1, 0, 0, 0, 1}), 7), "[2001:0:0:1::1]:7"},
        TextCase{Endpoint::v6(v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), 7), "[2001:db8::1:0:0:1]:7"},
        TextCase{Endpoint::v6(v6({0xABCD, 0xEF01, 2, 3, 4, 5, 6, 7}), 7),
                 "[abcd:ef01:2:3:4:5:6:7]:7"},
        // IPv4-mapped addresses keep their dotted tail.
        TextCase{Endpoint::v6(v6({0, 0, 0, 0, 0, 0xffff, 0xffff, 0xffff}), 54321),
                 "[::ffff:255.255.255.255]:54321"},
        TextCase{Endpoint::v6(v6({0, 0, 0, 0, 0, 0xffff, 0xc612, 0x0001}), 1),
                 "[::ffff:198.18.0.1]:1"}));

// The widest text is eight four-digit groups, seven colons, two brackets and ":65535", which is 47
// characters; the expected string holds all of them, so nothing is cut.
TEST(EndpointTextTest, LongestAddressFits) {
  const Endpoint e =
      Endpoint::v6(v6({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}), 65535);
  EXPECT_EQ(EndpointText(e).view(), "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:65535");
}

}  // namespace
}  // namespace probe
