// What the program writes for the datagrams it receives.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lab.h"

namespace lab {
namespace {

using namespace std::string_literals;

std::string AllBytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

std::string Counting(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

enum class From { kPeer1, kPeer2, kOtherPort, kStranger };

struct Reply {
  const char* name;
  From from;
  std::string payload;
};

// Each datagram is one line, bytes untouched, whoever sends it; the oversized one that ends
// the run leaves only the error line.
TEST(Replies, EachDatagramIsOneLineByteExactInAFile) {
  LAB_BUILD(lab, LabOptions{.peers = 2, .stranger = true});
  const std::vector<Reply> replies = {
      {"empty", From::kPeer1, ""},
      {"exactly 256 bytes", From::kPeer2, Counting(kMaxDatagram)},
      {"NUL inside", From::kPeer1, "a\0b"s},
      {"format directives", From::kPeer2, "%s%n%%"},
      {"trailing LF", From::kPeer1, "line\n"},
      {"CR and LF inside", From::kPeer2, "a\rb\nc\r\n"},
      {"invalid UTF-8", From::kPeer1, "\xff\xfe\xc3\x28\xed\xa0\x80\xe2\x82"},
      {"every byte value", From::kPeer2, AllBytes()},
      {"a peer's other port", From::kOtherPort, "from another port"},
      {"a host that is no peer", From::kStranger, "from a stranger"},
  };
  Fd other_port = lab->peer(0).ns.Udp(0);
  Fd stranger = lab->stranger().ns.Udp(kProbePort);

  Program& p = lab->Start(WithOutput(Output::kFile));
  ASSERT_TRUE(lab->WaitProbe(p)) << p.Describe();
  std::string want;
  for (const Reply& r : replies) {
    SCOPED_TRACE(r.name);
    switch (r.from) {
      case From::kPeer1:
        lab->peer(0).Reply(r.payload);
        break;
      case From::kPeer2:
        lab->peer(1).Reply(r.payload);
        break;
      case From::kOtherPort:
        SendTo(other_port.get(), Lab::kClientAddr, kProgramPort, r.payload);
        break;
      case From::kStranger:
        SendTo(stranger.get(), Lab::kClientAddr, kProgramPort, r.payload);
        break;
    }
    want += r.payload + "\n";
    // One at a time, so arrival order is the order sent.
    ASSERT_TRUE(lab->WaitOutput(p, want.size())) << p.Describe();
    ASSERT_EQ(p.out(), want);
  }
  lab->peer(0).Reply(std::string(kMaxDatagram + 1, '!'));
  ASSERT_TRUE(lab->WaitExit(p)) << p.Describe();
  EXPECT_TRUE(p.exited_normally() && p.exit_status() == 0) << p.Describe();
  EXPECT_EQ(p.out(), want + TooLongLine());
  EXPECT_TRUE(OneProbeEach(*lab));
}

class TooLong : public testing::TestWithParam<size_t> {};

TEST_P(TooLong, WritesNoneOfItAndEndsWithTheErrorLine) {
  LAB_BUILD(lab, LabOptions{.peers = 1});
  Program& p = lab->Start();
  ASSERT_TRUE(lab->WaitProbe(p)) << p.Describe();
  lab->peer(0).Reply("before");
  ASSERT_TRUE(lab->WaitOutput(p, 7)) << p.Describe();
  lab->peer(0).Reply(std::string(GetParam(), 'X'));
  ASSERT_TRUE(lab->WaitExit(p)) << p.Describe();
  EXPECT_TRUE(p.exited_normally() && p.exit_status() == 0) << p.Describe();
  EXPECT_EQ(p.out(), "before\n" + TooLongLine());
}

// Just past the limit, and the largest datagram IPv4 can carry (fragmented on the wire).
INSTANTIATE_TEST_SUITE_P(Sizes, TooLong, testing::Values(kMaxDatagram + 1, 65507),
                         [](const auto& info) { return std::to_string(info.param) + "Bytes"; });

struct Shown {
  const char* name;
  std::string in;
  std::string console;  // what a terminal gets; anything else gets `in` unchanged
  // Where a redrawn terminal (Wine's console) shows something else. It keeps one UTF-16 unit
  // per cell, so a character beyond the BMP, handed over as its surrogate pair, shows as two
  // replacement characters.
  std::optional<std::string> redrawn = std::nullopt;
};

const std::vector<Shown>& ShownCases() {
  static const std::vector<Shown> cases = {
      {"lone continuation-less lead byte", "\xe9", "\xef\xbf\xbd"},
      {"truncated sequence",
       "\xe2\x82"
       "A",
       "\xef\xbf\xbd\xef\xbf\xbd"
       "A"},
      {"overlong NUL", "\xc0\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"overlong three-byte", "\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"emoji", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"two-byte letter", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"escape sequence", "\x1b[2J", "\xe2\x90\x9b[2J"},
      {"NUL and BEL", "a\0b\a"s,
       "a\xe2\x90\x80"
       "b\xe2\x90\x87"},
      {"DEL", "\x7f", "\xe2\x90\xa1"},
      {"C1 control", "\xc2\x80\xc2\x9f", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"TAB, CR and LF kept", "a\tb\rc\nd", "a\tb\rc\nd"},
  };
  return cases;
}

// A redrawn terminal's output read back as the lines written: its cursor hide/show sequences
// dropped, CR LF read as LF. The program never puts a raw ESC on a terminal, so every one left
// here is the console's own.
std::string Unredrawn(std::string_view shown) {
  std::string out;
  for (size_t i = 0; i < shown.size();) {
    if (shown.compare(i, 6, "\x1b[?25l") == 0 || shown.compare(i, 6, "\x1b[?25h") == 0) {
      i += 6;
    } else if (shown.compare(i, 2, "\r\n") == 0) {
      out += '\n';
      i += 2;
    } else {
      out += shown[i++];
    }
  }
  return out;
}

// Sends every case and checks each line as it shows.
void ShowAll(Output output) {
  LAB_BUILD(lab, LabOptions{.peers = 1});
  const bool redrawn = output == Output::kTerminal && CurrentProfile().terminal_redrawn;
  Program& p = lab->Start(WithOutput(output));
  const auto seen = [&] { return redrawn ? Unredrawn(p.out()) : p.out(); };
  ASSERT_TRUE(lab->WaitProbe(p)) << p.Describe();
  std::string want;
  for (const Shown& c : ShownCases()) {
    SCOPED_TRACE(std::string(c.name) + " " + Escape(c.in));
    if (redrawn && c.in.find_first_of("\t\r") != std::string::npos) {
      std::cout << "[   NOTE   ] not compared on a redrawn terminal, where TAB and CR move the "
                   "cursor: "
                << c.name << "\n";
      continue;
    }
    lab->peer(0).Reply(c.in);
    want += (redrawn && c.redrawn          ? *c.redrawn
             : output == Output::kTerminal ? c.console
                                           : c.in) +
            "\n";
    const bool arrived = lab->WaitFor([&] { return seen().size() >= want.size() || p.exited(); },
                                      CurrentProfile().step);
    ASSERT_EQ(Escape(seen().substr(0, want.size())), Escape(want))
        << (arrived ? "" : "the line did not show in time\n") << p.Describe();
  }
  lab->peer(0).Reply(std::string(kMaxDatagram + 1, 'x'));
  ASSERT_TRUE(lab->WaitExit(p)) << p.Describe();
  EXPECT_EQ(Escape(seen()), Escape(want + TooLongLine()));
}

TEST(Console, ShowsWhatATerminalCanDisplay) { ShowAll(Output::kTerminal); }

TEST(Console, APipeGetsTheBytesUnchanged) { ShowAll(Output::kPipe); }

// Many datagrams of every size with a window in flight: nothing lost, reordered or altered.
TEST(Bulk, TenThousandRandomDatagramsArriveIntactAndInOrder) {
  constexpr size_t kCount = 10000;
  constexpr size_t kWindow = 32;
  const char* env_seed = std::getenv("LAB_SEED");
  const uint64_t seed = env_seed ? std::strtoull(env_seed, nullptr, 0) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with LAB_SEED=" + std::to_string(seed) +
               ")");
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<size_t> size(0, kMaxDatagram);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::string> payloads(kCount);
  std::vector<size_t> ends;  // expected output length once payload i has shown
  std::string want;
  for (auto& s : payloads) {
    s.resize(size(rng));
    for (char& c : s) c = static_cast<char>(byte(rng));
    want += s + "\n";
    ends.push_back(want.size());
  }

  LAB_BUILD(lab, LabOptions{.peers = 1});
  Program& p = lab->Start(WithOutput(Output::kPipe));
  ASSERT_TRUE(lab->WaitProbe(p)) << p.Describe();
  const auto started = Clock::now();
  const auto budget = 60s + 20 * CurrentProfile().step;
  size_t sent = 0, shown = 0;
  while (shown < kCount) {
    while (sent < kCount && sent - shown < kWindow) lab->peer(0).Reply(payloads[sent++]);
    const size_t before = shown;
    lab->WaitFor(
        [&] {
          while (shown < kCount && p.out().size() >= ends[shown]) ++shown;
          return shown > before || p.exited();
        },
        CurrentProfile().step);
    if (shown == before) {
      size_t mismatch = 0;
      while (mismatch < p.out().size() && p.out()[mismatch] == want[mismatch]) ++mismatch;
      FAIL() << "stalled after " << shown << " of " << kCount << " datagrams; " << p.out().size()
             << " bytes shown, first difference at byte " << mismatch << "\n"
             << p.Describe();
    }
    ASSERT_LT(Clock::now() - started, budget) << shown << " of " << kCount << " shown";
  }
  lab->peer(0).Reply(std::string(kMaxDatagram + 1, 'x'));
  ASSERT_TRUE(lab->WaitExit(p)) << p.Describe();
  want += TooLongLine();
  if (p.out() != want) {
    size_t mismatch = 0;
    while (mismatch < std::min(p.out().size(), want.size()) &&
           p.out()[mismatch] == want[mismatch]) {
      ++mismatch;
    }
    FAIL() << "output differs at byte " << mismatch << " of " << want.size() << " (got "
           << p.out().size() << "): got " << Escape(p.out().substr(mismatch, 64)) << ", want "
           << Escape(want.substr(mismatch, 64));
  }
}

}  // namespace
}  // namespace lab
