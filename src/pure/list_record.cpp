/*
 * Turns a ListRecord into text with a checksum and back, and derives the record's name from the
 * list's. The writer and the parser walk the same labels in the same order, so a change to a
 * label, the order or a number's form must be made in both. The parser moves one cursor through
 * the text and stops at the first mismatch. It then hashes the bytes it has passed and compares
 * that with the sum line, as the writer hashed them before adding that line.
 */
#include "pure/list_record.h"

#include <charconv>
#include <limits>

#include "pure/hash64.h"

namespace {

constexpr std::string_view kHeader = "quipwal list check 1\n";
constexpr std::uint32_t kNanosPerSecond = 1000000000;
constexpr int kNanoDigits = 9;
constexpr int kHashDigits = 16;

void AddUnsigned(std::string& out, std::uint64_t value) {
  // Room for the 20 digits of the largest 64-bit value, so the conversion cannot run out of space.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Keeps leading zeros, so the length is fixed: 255 gives 00000000000000ff.
void AddHex(std::string& out, std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = 4 * (kHashDigits - 1); shift >= 0; shift -= 4)
    out += kDigits[(value >> shift) & 0xF];
}

// The fraction is filled from its right end over zeros: 3 seconds and 5000 nanoseconds give
// 3.000005000. Nanos must be below one second, or its high digits would be lost.
void AddTime(std::string& out, std::int64_t seconds, std::uint32_t nanos) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, seconds).ptr;
  out.append(digits, end);
  out += '.';
  std::string fraction(kNanoDigits, '0');
  for (int i = kNanoDigits - 1; i >= 0 && nanos > 0; --i, nanos /= 10)
    fraction[static_cast<std::size_t>(i)] = static_cast<char>('0' + nanos % 10);
  out += fraction;
}

// Reads a record's lines in order: each read fails on anything but the one
// form FormatListRecord writes, and the whole record is then none.
class RecordReader {
 public:
  // Keeps a view, so the text must outlive the reader.
  explicit RecordReader(std::string_view text) : rest_(text) {}

  bool Literal(std::string_view text) {
    // substr stops at the end of the text, so a text cut short is a plain mismatch. Nothing is
    // consumed then, which lets Signed try for an optional minus.
    if (rest_.substr(0, text.size()) != text) return false;
    rest_.remove_prefix(text.size());
    return true;
  }
  // Decimal digits without a leading zero (but "0"), within 64 bits.
  bool Unsigned(std::uint64_t& value) {
    std::size_t n = Digits();
    if (n == 0 || (n > 1 && rest_[0] == '0')) return false;
    auto [end, err] = std::from_chars(rest_.data(), rest_.data() + n, value);
    // Catches a run of digits past 64 bits, such as 18446744073709551616.
    if (err != std::errc() || end != rest_.data() + n) return false;
    rest_.remove_prefix(n);
    return true;
  }
  // Reads the magnitude unsigned, because that of the lowest value, 9223372036854775808, does not
  // fit the signed type.
  bool Signed(std::int64_t& value) {
    bool negative = Literal("-");
    std::uint64_t magnitude = 0;
    if (!Unsigned(magnitude)) return false;
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (negative) {
      // "-0" is refused: the writer gives zero without a sign.
      if (magnitude == 0 || magnitude > kMax + 1) return false;
      value = magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitude);
    } else {
      if (magnitude > kMax) return false;
      value = static_cast<std::int64_t>(magnitude);
    }
    return true;
  }
  bool Time(std::int64_t& seconds, std::uint32_t& nanos) {
    // A tenth digit is not refused here; it stays unread and fails the label that must follow.
    if (!Signed(seconds) || !Literal(".") || Digits() < kNanoDigits) return false;
    nanos = 0;
    for (int i = 0; i < kNanoDigits; ++i)
      nanos = nanos * 10 + static_cast<std::uint32_t>(rest_[static_cast<std::size_t>(i)] - '0');
    rest_.remove_prefix(kNanoDigits);
    return true;
  }
  bool Hex(std::uint64_t& value) {
    if (rest_.size() < kHashDigits) return false;
    value = 0;
    for (std::size_t i = 0; i < kHashDigits; ++i) {
      char c = rest_[i];
      // Lower case only, as AddHex writes it.
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return false;
      value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    rest_.remove_prefix(kHashDigits);
    return true;
  }
  // Must be given the same text the reader was built on.
  std::size_t Consumed(std::string_view text) const { return text.size() - rest_.size(); }
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::size_t Digits() const {
    std::size_t n = 0;
    while (n < rest_.size() && rest_[n] >= '0' && rest_[n] <= '9') ++n;
    return n;
  }

  std::string_view rest_;
};

}  // namespace

std::string FormatListRecord(const ListRecord& r) {
  std::string out(kHeader);
  out += "device ";
  AddUnsigned(out, r.device);
  out += "\ninode ";
  AddUnsigned(out, r.inode);
  out += "\nsize ";
  AddUnsigned(out, r.size);
  out += "\nmodified ";
  // The remainder keeps the fraction to nine digits; a whole second in it is not carried into the
  // seconds.
  AddTime(out, r.modifiedSeconds, r.modifiedNanos % kNanosPerSecond);
  out += "\nchanged ";
  AddTime(out, r.changedSeconds, r.changedNanos % kNanosPerSecond);
  out += "\nends ";
  AddHex(out, r.endsHash);
  out += '\n';
  // Taken before "sum " is added, so it covers everything up to and including the newline after
  // the ends hash.
  const std::uint64_t sum = Hash64(out);
  out += "sum ";
  AddHex(out, sum);
  out += '\n';
  return out;
}

std::optional<ListRecord> ParseListRecord(std::string_view text) {
  if (text.size() > kListRecordMaxBytes) return std::nullopt;
  ListRecord r;
  RecordReader in(text);
  bool ok = in.Literal(kHeader) && in.Literal("device ") && in.Unsigned(r.device) &&
            in.Literal("\ninode ") && in.Unsigned(r.inode) && in.Literal("\nsize ") &&
            in.Unsigned(r.size) && in.Literal("\nmodified ") &&
            in.Time(r.modifiedSeconds, r.modifiedNanos) && in.Literal("\nchanged ") &&
            in.Time(r.changedSeconds, r.changedNanos) && in.Literal("\nends ") &&
            in.Hex(r.endsHash) && in.Literal("\n");
  if (!ok) return std::nullopt;
  // Noted before the sum line is read, so the hash below covers the same bytes as the writer's.
  const std::size_t summed = in.Consumed(text);
  std::uint64_t sum = 0;
  // One byte after the last newline is enough to refuse the record.
  if (!in.Literal("sum ") || !in.Hex(sum) || !in.Literal("\n") || !in.AtEnd()) return std::nullopt;
  if (sum != Hash64(text.substr(0, summed))) return std::nullopt;
  return r;
}

std::string ListRecordName(std::string_view listName) {
  std::size_t slash = listName.rfind('/');
  // Without a slash the whole name is the base: "list.xml" gives ".list.xml-checked".
  std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  std::string name(listName.substr(0, base));
  name += '.';
  name += listName.substr(base);
  name += "-checked";
  return name;
}
