/*
 * Checks the text form of a ListRecord: what FormatListRecord writes, that ParseListRecord gives
 * back an equal record, and that it refuses text in another form. Two helpers take a good record
 * apart and sum it again, so that a refusal can be pinned on the form of one line and not on a
 * wrong sum. The last test covers how the record's name follows from the list's path.
 */
#include "pure/list_record.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "pure/hash64.h"

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();

// The second nanosecond count is 5 on purpose: it must come out as 000000005, so a writer that
// forgets to pad the fraction fails.
const ListRecord kUsual{2049,      1835011,    104857600, 1767225600,
                        123456789, 1767225601, 5,         0x3a1f0c9e5d2b7784};

// The record's lines before "sum" with a sum of their own, so a test can
// build a record whose only fault is its form.
std::string Summed(const std::string& lines) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t sum = Hash64(lines);
  std::string hex;
  // From shift 60 down to 0 in steps of 4 gives sixteen digits, highest first, with leading zeros
  // kept.
  for (int shift = 60; shift >= 0; shift -= 4) hex += kDigits[(sum >> shift) & 0xF];
  return lines + "sum " + hex + "\n";
}

// The usual record's lines before "sum", with one line replaced.
std::string LinesWith(const std::string& key, const std::string& value) {
  std::string text = FormatListRecord(kUsual);
  text.erase(text.find("sum "));
  // The newline before the key ties the match to the start of a line, and the 1 added steps past
  // it. The key must therefore name a line after the first; a key not found would give position 0
  // and overwrite the heading line.
  std::size_t at = text.find("\n" + key + " ") + 1;
  std::size_t end = text.find('\n', at);
  return text.substr(0, at) + key + " " + value + text.substr(end);
}

}  // namespace

TEST(ListRecord, TheFormItWrites) {
  EXPECT_EQ(FormatListRecord(kUsual), Summed("quipwal list check 1\n"
                                             "device 2049\n"
                                             "inode 1835011\n"
                                             "size 104857600\n"
                                             "modified 1767225600.123456789\n"
                                             "changed 1767225601.000000005\n"
                                             "ends 3a1f0c9e5d2b7784\n"));
}

TEST(ListRecord, EveryRecordReadsBackAsItWas) {
  // These reach the ends of each range: the largest unsigned values, the lowest and highest
  // seconds, and negative seconds with a fraction beside them. The empty braces make a record of
  // zeros.
  const ListRecord cases[] = {
      kUsual,
      {},
      {kAll, kAll, kAll, kMax, 999999999, kMax, 999999999, kAll},
      {1, 2, 3, kMin, 0, -1, 999999999, 0},
      {0, 0, 0, -1, 1, kMin + 1, 10, 0x8000000000000000ULL},
  };
  for (const ListRecord& r : cases) {
    std::string text = FormatListRecord(r);
    EXPECT_LE(text.size(), kListRecordMaxBytes);
    std::optional<ListRecord> back = ParseListRecord(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, r) << text;
  }
}

// A record cut anywhere, or with any byte changed, is none.
TEST(ListRecord, CutOrGarbledIsNone) {
  const std::string text = FormatListRecord(kUsual);
  for (std::size_t n = 0; n < text.size(); ++n)
    EXPECT_FALSE(ParseListRecord(text.substr(0, n))) << "cut at " << n;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Some of these bytes leave a well-formed record: a 9 over the first digit of device 2049
    // reads as 9049, which only the sum can refuse. Others, such as a newline or NUL, break the
    // form as well.
    for (char c : {'0', '9', 'a', ' ', '\n', '\0'}) {
      if (text[at] == c) continue;
      std::string garbled = text;
      garbled[at] = c;
      EXPECT_FALSE(ParseListRecord(garbled)) << "byte " << at << " as " << int(c);
    }
  }
  EXPECT_FALSE(ParseListRecord(text + "\n"));
  EXPECT_FALSE(ParseListRecord(text + text));
  // One byte over the longest record allowed.
  EXPECT_FALSE(ParseListRecord(std::string(kListRecordMaxBytes + 1, '0')));
}

// Only the one form of each number: with a right sum, any other is none.
TEST(ListRecord, OnlyTheOneFormOfEachNumber) {
  // Each value misses by one rule: a leading zero, a sign, an empty field, a fraction of eight or
  // ten digits instead of nine, upper case hex, or 15 or 17 hex digits instead of 16. The long
  // numbers lie just outside their types: 18446744073709551616 is 2^64, and the two long second
  // counts are one above and one below the signed 64-bit range.
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"device", "02049"},
      {"device", "+2049"},
      {"device", ""},
      {"inode", "18446744073709551616"},
      {"size", "-1"},
      {"size", "1e9"},
      {"modified", "-0.000000000"},
      {"modified", "1767225600.12345678"},
      {"modified", "1767225600"},
      {"modified", "9223372036854775808.000000000"},
      {"changed", "1.1234567890"},
      {"changed", "-9223372036854775809.000000000"},
      {"ends", "3A1F0C9E5D2B7784"},
      {"ends", "3a1f0c9e5d2b778"},
      {"ends", "3a1f0c9e5d2b77840"},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(ParseListRecord(Summed(LinesWith(c.key, c.value)))) << c.key << " " << c.value;
  // The same way of building one gives a record where the form is right.
  EXPECT_TRUE(ParseListRecord(Summed(LinesWith("device", "7"))));
  // The heading line is 21 bytes with its newline, so substr(21) drops it and another number takes
  // its place. The sum is right, so the heading alone must cause the refusal.
  EXPECT_FALSE(
      ParseListRecord(Summed("quipwal list check 2\n" + LinesWith("device", "7").substr(21))));
}

// The dot goes before the last path component, not before the whole path, so the directory part
// stays as it was.
TEST(ListRecord, ItsNameIsBesideTheList) {
  EXPECT_EQ(ListRecordName("oneliners.xml"), ".oneliners.xml-checked");
  EXPECT_EQ(ListRecordName("/var/lib/quipwal/list.xml"), "/var/lib/quipwal/.list.xml-checked");
  EXPECT_EQ(ListRecordName("../shared/x"), "../shared/.x-checked");
}
