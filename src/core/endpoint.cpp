/*
 * Renders an Endpoint as text without the heap. Writer keeps a cursor that stops at the buffer's
 * end. putV4 writes dotted decimal. putV6 splits the 16 bytes into eight big-endian groups,
 * compresses the chosen zero run and gives IPv4-mapped addresses a dotted tail. The constructor
 * brackets IPv6, writes no address for kNone, then appends a colon and the decimal port.
 */
#include "endpoint.h"

#include <charconv>

namespace probe {
namespace {

class Writer {
 public:
  Writer(char* first, char* last) : p_(first), last_(last) {}
  void put(char c) {
    // A full buffer drops the character instead of writing past last_.
    if (p_ != last_) *p_++ = c;
  }
  template <class Int>
  void number(Int v, int base = 10) {
    // On overflow to_chars returns last_ as ptr, so the cursor stops at the end.
    p_ = std::to_chars(p_, last_, v, base).ptr;
  }
  char* end() const { return p_; }

 private:
  char* p_;
  char* last_;
};

void putV4(Writer& w, const std::uint8_t* a) {
  for (int i = 0; i < 4; ++i) {
    if (i != 0) w.put('.');
    w.number(unsigned{a[i]});
  }
}

// Recommended IPv6 text form: lower-case hex, the longest run of two or more zero groups
// (the first of equal runs) as "::", and IPv4-mapped addresses with a dotted tail.
void putV6(Writer& w, const std::array<std::uint8_t, 16>& a) {
  const std::uint8_t* bytes = a.data();
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = unsigned{bytes[2 * i]} << 8 | bytes[2 * i + 1];

  const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                      groups[4] == 0 && groups[5] == 0xffff;
  const int hexGroups = mapped ? 6 : 8;

  int runStart = -1, runLen = 0;
  for (int i = 0; i < hexGroups;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < hexGroups && groups[j] == 0) ++j;
    // Strict > keeps the first of equal runs: 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1.
    if (j - i > runLen && j - i >= 2) runStart = i, runLen = j - i;
    i = j;
  }

  for (int i = 0; i < hexGroups; ++i) {
    if (i == runStart) {
      w.put(':');
      w.put(':');
      i += runLen - 1;
      continue;
    }
    if (i != 0 && i != runStart + runLen) w.put(':');
    w.number(groups[i], 16);
  }
  if (mapped) {
    w.put(':');
    putV4(w, a.data() + 12);
  }
}

}  // namespace

EndpointText::EndpointText(const Endpoint& e) noexcept {
  Writer w(buf_.data(), buf_.data() + buf_.size());
  switch (e.family) {
    case Endpoint::Family::kNone:
      break;
    case Endpoint::Family::kV4:
      putV4(w, e.addr.data());
      break;
    case Endpoint::Family::kV6:
      w.put('[');
      putV6(w, e.addr);
      w.put(']');
      break;
  }
  w.put(':');
  w.number(unsigned{e.port});
  size_ = static_cast<std::size_t>(w.end() - buf_.data());
}

}  // namespace probe
