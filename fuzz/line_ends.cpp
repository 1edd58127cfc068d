// Giving the list CR LF line ends, on arbitrary bytes fed in pieces of
// arbitrary sizes: the rewrite is exactly the line-by-line model below
// (nothing lost, nothing added, however long a line), the check calls a list
// normal exactly when the rewrite would give it back unchanged, and a
// rewritten list is normal.
#include "pure/line_ends.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "chunked_source.h"

namespace {

// Each line that ends in LF without its CRs and with CR LF; after the last
// LF each CR as CR LF, and a line end after a last byte that is no CR.
std::string Model(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) break;
    for (char c : text.substr(start, lf - start))
      if (c != '\r') out += c;
    out += "\r\n";
    start = lf + 1;
  }
  std::string_view last = text.substr(start);
  for (char c : last) out += c == '\r' ? std::string("\r\n") : std::string(1, c);
  if (!last.empty() && last.back() != '\r') out += "\r\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view sizes, text;
  fuzz::SplitSizes(data, size, sizes, text);
  const std::string want = Model(text);

  char block[4096];
  fuzz::ChunkedSource source(text, sizes);
  LineEndRewriter rewriter(LastLineStart(text));
  LineEndCheck check;
  bool stillNormal = true;
  std::string got;
  for (;;) {
    std::size_t n = source.Read(block, sizeof block);
    if (n == 0) break;
    std::string_view piece(block, n);
    rewriter.Feed(piece, got);
    if (stillNormal) stillNormal = check.Feed(piece);
  }
  rewriter.Finish(got);
  if (got != want) std::abort();
  bool normal = stillNormal && check.Finish();
  if (normal != (want == text)) std::abort();

  LineEndCheck again;
  if (!again.Feed(got) || !again.Finish()) std::abort();
  if (NormalizedLineEnds(got) != got) std::abort();
  return 0;
}
