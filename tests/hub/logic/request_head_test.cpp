/*
 * Pins down how a request head is judged before its body is read as a post. Header lists go to
 * FramingProblem, which answers with no value or the reason the body's length can't be trusted;
 * method, path and headers go to DecideHead, which answers with either a route or a refusal. Both
 * tests walk a table in which each row stands alone, so a new rule is a new row.
 */
#include "hub/logic/request_head.h"

#include <gtest/gtest.h>

namespace {

using Headers = std::vector<HeaderLine>;

struct FramingCase {
  const char* what;
  Headers headers;
  const char* problem;  // nullptr: well framed
};

// Names match without case and values are compared after trimming, so "5" and " 5 " count as one
// length, while "5, 5" in a single header is refused.
TEST(RequestHead, FramingIsStrict) {
  using namespace std::string_view_literals;
  // The NUL row needs its sv suffix: read as a plain C string, the value would end at "o" and hold
  // no forbidden byte.
  const FramingCase cases[] = {
      {"a plain body", {{"Content-Length", "5"}}, nullptr},
      {"the same length twice", {{"Content-Length", "5"}, {"content-length", " 5 "}}, nullptr},
      {"chunked", {{"Transfer-Encoding", "Chunked"}}, nullptr},
      {"no body at all", {{"Host", "x"}}, nullptr},
      {"CL and TE",
       {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}},
       "bad request: both Content-Length and Transfer-Encoding"},
      {"TE and CL",
       {{"Transfer-Encoding", "chunked"}, {"Content-Length", "0"}},
       "bad request: both Content-Length and Transfer-Encoding"},
      {"two lengths",
       {{"Content-Length", "5"}, {"Content-Length", "0"}},
       "bad request: Content-Length values that differ"},
      {"a list of lengths",
       {{"Content-Length", "5, 5"}},
       "bad request: a Content-Length that is no number"},
      {"a signed length",
       {{"Content-Length", "+5"}},
       "bad request: a Content-Length that is no number"},
      {"xchunked",
       {{"Transfer-Encoding", "xchunked"}},
       "bad request: a transfer coding other than chunked"},
      {"gzip then chunked",
       {{"Transfer-Encoding", "gzip, chunked"}},
       "bad request: a transfer coding other than chunked"},
      {"chunked twice",
       {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
       "bad request: chunked given more than once"},
      {"an empty coding", {{"Transfer-Encoding", " "}}, "bad request: an empty Transfer-Encoding"},
      {"a bare CR in a value",
       {{"X-A", "one\rX-B: two"}},
       "bad request: a header holds a CR, LF or NUL byte"},
      {"a NUL in a value",
       {{"X-A", "o\0ne"sv}},
       "bad request: a header holds a CR, LF or NUL byte"},
      {"a space before the colon",
       {{"X-A ", "one"}},
       "bad request: a header name that is no token"},
  };
  for (const FramingCase& c : cases) {
    auto problem = FramingProblem(c.headers);
    if (c.problem) {
      // value_or lets a row that wrongly passes fail with readable text instead of reading an
      // empty optional.
      EXPECT_EQ(problem.value_or("well framed"), c.problem) << c.what;
    } else {
      EXPECT_FALSE(problem) << c.what << ": " << *problem;
    }
  }
}

TEST(RequestHead, EveryRefusalOfTheHeadClosesAndRoutesGoOn) {
  struct Case {
    const char* method;
    const char* path;
    Headers headers;
    int status;  // 0: routed to the wall
    // Expected on the 400, 413 and 415 rows, not on 404 or 405; rows with status 0 leave it
    // unchecked.
    bool close;
  };
  // 4096 passes and 4097 gets 413, so the limit is inclusive. The long run of nines doesn't fit in
  // 64 bits and must still be 413, not wrap to a small number.
  const Case cases[] = {
      {"GET", kWallPath, {}, 0, false},
      {"HEAD", kWallPath, {}, 0, false},
      {"POST", kWallPath, {{"Content-Length", "4096"}}, 0, false},
      {"POST", kWallPath, {{"Content-Length", "4097"}}, 413, true},
      {"POST", kWallPath, {{"Content-Length", "99999999999999999999999"}}, 413, true},
      {"POST", kWallPath, {{"Content-Encoding", "gzip"}}, 415, true},
      {"POST", kWallPath, {{"Content-Encoding", "identity"}}, 0, false},
      {"POST", kWallPath, {{"Content-Length", "1"}, {"Transfer-Encoding", "chunked"}}, 400, true},
      {"PUT", kWallPath, {}, 405, false},
      {"GET", "/elsewhere", {}, 404, false},
  };
  for (const Case& c : cases) {
    HeadVerdict v = DecideHead(c.method, c.path, c.headers);
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    if (c.status == 0) {
      // ASSERT rather than EXPECT, because the next line reads the optional.
      ASSERT_TRUE(v.route);
      EXPECT_EQ(*v.route, Route::kWall);
      continue;
    }
    EXPECT_FALSE(v.route);
    EXPECT_EQ(v.refusal.status, c.status);
    EXPECT_EQ(v.refusal.close, c.close);
  }
  HeadVerdict put = DecideHead("PUT", kWallPath, {});
  EXPECT_EQ(put.refusal.reason, "only GET, HEAD and POST are served here");
  // Guards the index below; the 405 carries the list of methods that are served.
  ASSERT_EQ(put.refusal.headers.size(), 1u);
  EXPECT_EQ(put.refusal.headers[0].second, "GET, HEAD, POST");
  EXPECT_EQ(DecideHead("GET", "/x", {}).refusal.reason,
            "not found; the wall is at /api/quipwall.xml");
}

}  // namespace
