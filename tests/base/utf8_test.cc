// The UTF-8 primitive and the checks of whole texts on it: a table over every
// boundary (sizes checked against a reference decoder's maximal ill-formed
// subparts when the table was written), a sweep held against the C
// library's iconv, and the eight-at-a-time path over ASCII runs of every
// length.
#include "base/utf8.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace korrin {
namespace {

// The bytes of a hex string ("E0 A0 80"), in a heap block of exactly their
// size, so a read one byte too far shows under the sanitizer.
std::vector<unsigned char> bytes_of(const std::string& hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i < hex.size(); i += 3) {
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  out.shrink_to_fit();
  return out;
}

struct sequence_case {
  const char* bytes;
  int32_t size;
  int32_t fault;
};

constexpr int32_t ok = utf8_well_formed;
constexpr int32_t lead = utf8_bad_lead;
constexpr int32_t cut = utf8_cut_short;
constexpr int32_t ill = utf8_ill_formed;

TEST(Utf8SequenceAt, EveryBoundary) {
  const sequence_case cases[] = {
      // One byte.
      {"00", 1, ok},
      {"41", 1, ok},
      {"7F", 1, ok},
      // Bytes that lead nothing.
      {"80", 1, lead},
      {"BF", 1, lead},
      {"80 80", 1, lead},
      {"FE", 1, lead},
      {"FF", 1, lead},
      {"FE 80 80 80 80 80", 1, lead},
      // Two bytes: C0 and C1 are always overlong.
      {"C0 80", 1, ill},
      {"C1 BF", 1, ill},
      {"C0", 1, cut},
      {"C1", 1, cut},
      {"C2 80", 2, ok},
      {"DF BF", 2, ok},
      {"C2 7F", 1, ill},
      {"C2 C0", 1, ill},
      {"C2", 1, cut},
      {"C3 A9 41", 2, ok},  // only the first sequence is read
      // Three bytes: E0 needs A0 or more, ED stops below the surrogates.
      {"E0 A0 80", 3, ok},
      {"E0 BF BF", 3, ok},
      {"E0 9F BF", 1, ill},
      {"E0 80 80", 1, ill},
      {"E0 A0", 2, cut},
      {"E0", 1, cut},
      {"E0 9F", 1, cut},  // cut before it is overlong
      {"E0 A0 7F", 2, ill},
      {"E0 A0 C0", 2, ill},
      {"E1 80 80", 3, ok},
      {"EC BF BF", 3, ok},
      {"E1 7F 80", 1, ill},
      {"E1 80", 2, cut},
      {"E2 41", 1, cut},  // announced length first, whatever follows
      {"ED 80 80", 3, ok},
      {"ED 9F BF", 3, ok},   // U+D7FF
      {"ED A0 80", 1, ill},  // U+D800
      {"ED BF BF", 1, ill},  // U+DFFF
      {"ED A0", 1, cut},
      {"EE 80 80", 3, ok},  // U+E000
      {"EF BF BF", 3, ok},
      // Four bytes: F0 needs 90 or more, F4 stops at U+10FFFF.
      {"F0 90 80 80", 4, ok},
      {"F0 BF BF BF", 4, ok},
      {"F0 8F BF BF", 1, ill},
      {"F0 80 80 80", 1, ill},
      {"F0 90 80", 3, cut},
      {"F0 90", 2, cut},
      {"F0 90 80 7F", 3, ill},
      {"F0 90 C0 80", 2, ill},
      {"F1 80 80 80", 4, ok},
      {"F3 BF BF BF", 4, ok},
      {"F2 80 80 C0", 3, ill},
      {"F4 80 80 80", 4, ok},
      {"F4 8F BF BF", 4, ok},   // U+10FFFF
      {"F4 90 80 80", 1, ill},  // U+110000
      {"F4 8F BF", 3, cut},
      {"F5 80 80 80", 1, ill},
      {"F7 BF BF BF", 1, ill},
      {"F5 80", 1, cut},
      // The five- and six-byte forms are never well formed, and cut when
      // fewer bytes are left than they announce.
      {"F8 88 80 80 80", 1, ill},
      {"FB BF BF BF BF", 1, ill},
      {"F8 88", 1, cut},
      {"FC 84 80 80 80 80", 1, ill},
      {"FD BF BF BF BF BF", 1, ill},
      {"FC 80 80 80 80", 1, cut},
  };
  for (const sequence_case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::vector<unsigned char> b = bytes_of(c.bytes);
    const utf8_sequence s = utf8_sequence_at(b.data(), static_cast<int64_t>(b.size()));
    EXPECT_EQ(s.size, c.size);
    EXPECT_EQ(s.fault, c.fault);
  }
}

// glibc's iconv refuses overlong forms, surrogates and values above
// U+10FFFF, so it tells whether bytes are well-formed UTF-8 as a whole.
class iconv_oracle {
 public:
  iconv_oracle() : cd_(iconv_open("UTF-32LE", "UTF-8")) {}
  ~iconv_oracle() {
    if (ready()) iconv_close(cd_);
  }
  iconv_oracle(const iconv_oracle&) = delete;
  iconv_oracle& operator=(const iconv_oracle&) = delete;

  bool ready() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  bool valid(const unsigned char* at, size_t size) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(at));
    size_t in_left = size;
    char out[64];
    char* out_at = out;
    size_t out_left = sizeof out;
    return iconv(cd_, &in, &in_left, &out_at, &out_left) != static_cast<size_t>(-1) && in_left == 0;
  }

  bool valid(const std::vector<unsigned char>& b) { return valid(b.data(), b.size()); }

  // Whether the bytes begin some well-formed sequence without being one: the
  // bytes after the second all take 80 to BF, so filling with 80 finds a
  // completion where any exists; the second byte's range depends on the
  // lead, so every one is tried.
  bool begins_sequence(std::vector<unsigned char> b) {
    const size_t given = b.size();
    for (size_t length = given + 1; length <= 4; ++length) {
      b.resize(given);
      if (given == 1) {
        for (int second = 0x80; second <= 0xBF; ++second) {
          std::vector<unsigned char> whole = b;
          whole.push_back(static_cast<unsigned char>(second));
          whole.resize(length, 0x80);
          if (valid(whole)) return true;
        }
      } else {
        b.resize(length, 0x80);
        if (valid(b)) return true;
      }
    }
    return false;
  }

 private:
  iconv_t cd_;
};

// What the oracle expects at the start of b: the length of the first
// sequence when well formed (the shortest valid start), otherwise the
// longest start that begins a well-formed sequence, or 1.
utf8_sequence expected_at(iconv_oracle* oracle, const std::vector<unsigned char>& b,
                          const bool lead_begins[256]) {
  for (size_t n = 1; n <= 4 && n <= b.size(); ++n) {
    if (oracle->valid(b.data(), n)) return {static_cast<int32_t>(n), utf8_well_formed};
  }
  int32_t part = 1;
  if (lead_begins[b[0]]) {
    for (size_t k = 2; k <= 3 && k <= b.size(); ++k) {
      if (!oracle->begins_sequence(std::vector<unsigned char>(b.begin(), b.begin() + k))) break;
      part = static_cast<int32_t>(k);
    }
  }
  // The kind of fault follows from the lead byte's announced length alone.
  const unsigned char l = b[0];
  if ((l >= 0x80 && l <= 0xBF) || l >= 0xFE) return {part, utf8_bad_lead};
  const size_t announced = l < 0xE0 ? 2 : l < 0xF0 ? 3 : l < 0xF8 ? 4 : l < 0xFC ? 5 : 6;
  return {part, announced > b.size() ? utf8_cut_short : utf8_ill_formed};
}

TEST(Utf8SequenceAt, AgreesWithIconv) {
  iconv_oracle oracle;
  if (!oracle.ready()) GTEST_SKIP() << "no UTF-8 converter in this C library";
  bool lead_begins[256] = {};
  for (int l = 0; l < 256; ++l) {
    lead_begins[l] = oracle.begins_sequence({static_cast<unsigned char>(l)});
  }
  // The bytes around every range boundary of the bytes after the second.
  const unsigned char around[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  const unsigned char edges[] = {0x7F, 0x80, 0xBF, 0xC0};
  std::vector<std::vector<unsigned char>> inputs;
  for (int a = 0; a < 256; ++a) {
    inputs.push_back({static_cast<unsigned char>(a)});
    for (int b = 0; b < 256; ++b) {
      const auto lead = static_cast<unsigned char>(a);
      const auto second = static_cast<unsigned char>(b);
      inputs.push_back({lead, second});
      if (a < 0xC0) continue;
      for (unsigned char c : around) inputs.push_back({lead, second, c});
      if (a < 0xE0) continue;
      for (unsigned char c : edges) {
        for (unsigned char d : edges) inputs.push_back({lead, second, c, d});
      }
    }
  }
  for (int a = 0xF8; a <= 0xFD; ++a) {
    inputs.push_back({static_cast<unsigned char>(a), 0x88, 0x80, 0x80, 0x80});
    inputs.push_back({static_cast<unsigned char>(a), 0x84, 0x80, 0x80, 0x80, 0x80});
  }
  int failures = 0;
  for (std::vector<unsigned char>& b : inputs) {
    b.shrink_to_fit();
    const utf8_sequence want = expected_at(&oracle, b, lead_begins);
    const utf8_sequence got = utf8_sequence_at(b.data(), static_cast<int64_t>(b.size()));
    const bool whole = oracle.valid(b);
    if (got.size != want.size || got.fault != want.fault ||
        utf8_valid(b.data(), static_cast<int64_t>(b.size())) != whole) {
      std::string hex;
      for (unsigned char x : b) hex += std::to_string(x) + " ";
      ADD_FAILURE() << "bytes (decimal) " << hex << ": size " << got.size << " fault " << got.fault
                    << ", expected size " << want.size << " fault " << want.fault
                    << "; whole text valid: " << whole;
      if (++failures == 20) return;
    }
  }
}

// Each case's bytes after a run of ASCII of every length from 0 to 40, so
// the first fault is found wherever the eight-at-a-time steps stop; and
// again with ASCII after it, which must not hide it.
TEST(Utf8FindFault, AfterAsciiRunsOfEveryLength) {
  const struct {
    const char* bytes;  // hex, appended to the run
    bool valid;
    int32_t offset;  // of the fault within bytes
    int32_t size;
    int32_t fault;
  } cases[] = {
      {"", true, 0, 0, ok},
      {"C3 A9 E2 82 AC F0 9F 8E B5", true, 0, 0, ok},
      {"80", false, 0, 1, lead},
      {"C3", false, 0, 1, cut},
      {"E2 82", false, 0, 2, cut},
      {"C0 80", false, 0, 1, ill},
      {"ED A0 80", false, 0, 1, ill},
      {"F4 90 80 80", false, 0, 1, ill},
      {"C3 A9 FF", false, 2, 1, lead},
      {"E2 82 AC F0 9F 8E", false, 3, 3, cut},
      {"41 42 43 44 45 46 47 48 80", false, 8, 1, lead},
  };
  for (const auto& c : cases) {
    for (int run = 0; run <= 40; ++run) {
      for (const bool tail : {false, true}) {
        SCOPED_TRACE(std::string(c.bytes) + ", run " + std::to_string(run) +
                     (tail ? ", ASCII after" : ""));
        std::vector<unsigned char> b(static_cast<size_t>(run), 'x');
        const std::vector<unsigned char> middle = bytes_of(c.bytes);
        b.insert(b.end(), middle.begin(), middle.end());
        if (tail) b.insert(b.end(), 17, 'y');
        b.shrink_to_fit();
        const auto size = static_cast<int64_t>(b.size());
        utf8_sequence fault{99, 99};
        const int64_t at = utf8_find_fault(b.data(), size, &fault);
        EXPECT_EQ(utf8_valid(b.data(), size), c.valid);
        if (c.valid) {
          EXPECT_EQ(at, size);
          EXPECT_EQ(fault.size, 99);  // left alone
          continue;
        }
        EXPECT_EQ(at, run + c.offset);
        EXPECT_EQ(fault.size, c.size);
        // With bytes after it, a cut sequence has all it announced, and is
        // ill formed instead.
        EXPECT_EQ(fault.fault, tail && c.fault == cut ? ill : c.fault);
        EXPECT_EQ(utf8_find_fault(b.data(), size, nullptr), at);
      }
    }
  }
}

TEST(Utf8FindFault, EmptyText) {
  EXPECT_EQ(utf8_find_fault(nullptr, 0, nullptr), 0);
  EXPECT_TRUE(utf8_valid(nullptr, 0));
}

}  // namespace
}  // namespace korrin
