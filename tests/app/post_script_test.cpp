#include "app/post_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/door_harness.h"

namespace {

const char* const kHost = "quipwall.example.net";

AppSettings Settings(const char* script, const char* user, const char* password, const char* bbs) {
  AppSettings s;
  s.dataFileName = "list.xml";
  s.scriptFileName = script;
  s.serviceUser = user;
  s.servicePassword = password;
  s.serviceBbsName = bbs;
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case or junk: the encoding never writes it
}

// Undoes the encoding; a malformed escape fails the test.
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside the string: for "%82" at i = 0 that is 2 <= 2. size() - 1 can't
    // wrap, since the loop runs only while i < size().
    EXPECT_LE(i + 2, s.size() - 1) << s;
    int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    EXPECT_TRUE(hi >= 0 && lo >= 0) << s;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// name=value pairs in order, the values decoded.
std::vector<std::pair<std::string, std::string>> FormFields(const std::string& form) {
  // Fields are split before they are decoded, so a %26 inside a value can't start a new one. Pairs
  // in a vector, unlike a map, keep order and duplicates, so a second alias field would show in
  // the comparison.
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = form.find('&', start);
    std::string field = form.substr(start, end == std::string::npos ? end : end - start);
    std::size_t eq = field.find('=');
    EXPECT_NE(eq, std::string::npos) << field;
    fields.emplace_back(field.substr(0, eq), PercentDecode(field.substr(eq + 1)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fields;
}

// The value of a curl config line `user = "..."`, read the way curl reads it.
std::string CurlConfigUser(const std::string& stdinText) {
  const std::string head = "user = \"";
  EXPECT_EQ(stdinText.rfind(head, 0), 0u) << stdinText;
  EXPECT_EQ(stdinText.substr(stdinText.size() - 2), "\"\n") << stdinText;
  std::string value;
  for (std::size_t i = head.size(); i + 2 < stdinText.size(); ++i) {
    char c = stdinText[i];
    EXPECT_NE(c, '\n') << "a raw line break would end curl's config line";
    EXPECT_FALSE(c == '"') << "an unescaped quote ends the value early: " << stdinText;
    if (c == '\\') {
      char e = stdinText[++i];
      value += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
    } else {
      value += c;
    }
  }
  return value;
}

// The recording curl puts NUL between its arguments and none at the end, so n arguments hold n - 1
// separators and an empty argument comes back as an empty part.
std::vector<std::string> SplitNul(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = s.find('\0', start);
    parts.push_back(s.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

TEST(PostScript, PercentEncoding) {
  EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(PercentEncode(" %&=+\"'/"), "%20%25%26%3D%2B%22%27%2F");
  // The explicit length is needed because the text begins with a NUL, which would otherwise end it
  // at once.
  EXPECT_EQ(PercentEncode(std::string("\0\x0a\x82\xff", 4)), "%00%0A%82%FF");
  EXPECT_EQ(PercentEncode(""), "");
}

TEST(PostScript, FormDataInTheListsCharacterSet) {
  // A code page 437 alias and BBS name; the text is what the editor lets through.
  const std::string alias = "R\x82my";
  const std::string bbs = "\xC9\xCD\xBB Box";
  // By default a code page byte goes out as one escape, 0x82 as %82. With kUtf8 it is turned into
  // its Unicode character first, so the same letter takes two escapes, %C3%A9, and a box corner
  // three.
  EXPECT_EQ(PostFormData("Hi!", alias, bbs), "oneliner=Hi%21&alias=R%82my&bbsname=%C9%CD%BB%20Box");
  EXPECT_EQ(PostFormData("Hi!", alias, bbs, ListEncoding::kUtf8),
            "oneliner=Hi%21&alias=R%C3%A9my&bbsname=%E2%95%94%E2%95%90%E2%95%97%20Box");
  AppSettings s = Settings("post.sh", "quip", "s3cret", bbs.c_str());
  EXPECT_NE(PostScriptText(s, "Hi", alias, kHost, ListEncoding::kUtf8)
                .find("'oneliner=Hi&alias=R%C3%A9my&bbsname=%E2%95%94"),
            std::string::npos);
}

TEST(PostScript, FlavourByFileName) {
  // The last extension decides, with case ignored, and its dot must be there: "post.bat.sh" and
  // "bat" are POSIX, while ".bat" alone is batch. An empty name falls to POSIX.
  struct Case {
    const char* name;
    ScriptFlavour flavour;
  } cases[] = {
      {"post.bat", ScriptFlavour::Batch},    {"C:\\BBS\\POST.BAT", ScriptFlavour::Batch},
      {"post.Cmd", ScriptFlavour::Batch},    {".bat", ScriptFlavour::Batch},
      {"post.sh", ScriptFlavour::Posix},     {"post", ScriptFlavour::Posix},
      {"post.batch", ScriptFlavour::Posix},  {"bat", ScriptFlavour::Posix},
      {"post.bat.sh", ScriptFlavour::Posix}, {"", ScriptFlavour::Posix},
  };
  for (const Case& c : cases) EXPECT_EQ(ScriptFlavourOf(c.name), c.flavour) << c.name;
}

TEST(PostScript, BatchFlavourBytes) {
  // cmd reads %% in a batch file as one percent sign, so those of the encoding are doubled: a
  // typed % becomes %25 and is written %%25.
  AppSettings s = Settings("POST.BAT", "quip", "s3cret", "My BBS");
  EXPECT_EQ(PostScriptText(s, "100% \"fun\" & more", "Bob", kHost),
            "curl.exe -u \"quip:s3cret\" -X POST -d "
            "\"oneliner=100%%25%%20%%22fun%%22%%20%%26%%20more&alias=Bob&bbsname=My%%20BBS\" "
            "http://quipwall.example.net/api/quipwall.xml\r\nexit\r\n");
}

TEST(PostScript, BatchCredentialsAreQuotedWithTheirPercentSignsDoubled) {
  struct Case {
    const char* user;
    const char* password;
    const char* written;  // between -u " and "
  } cases[] = {
      {"quip", "a&b|c<d>e^f", "quip:a&b|c<d>e^f"},  // all literal inside the quotes
      {"100%", "%PATH%", "100%%:%%PATH%%"},
      {"sp ace", "!bang", "sp ace:!bang"},
  };
  for (const auto& c : cases) {
    AppSettings s = Settings("post.bat", c.user, c.password, "B");
    ASSERT_TRUE(BatchCredentialsWritable(s)) << c.password;
    std::string script = PostScriptText(s, "x", "y", kHost);
    EXPECT_EQ(script.rfind(std::string("curl.exe -u \"") + c.written + "\" -X POST -d \"", 0), 0u)
        << script;
  }
  // A double quote would end the quoted word, a control byte the line.
  for (const char* bad : {"pa\"ss", "line\r\nbreak", "tab\there", "del\x7f"}) {
    // Tried as the password and then as the user name, because both land inside the same quoted
    // word.
    EXPECT_FALSE(BatchCredentialsWritable(Settings("post.bat", "quip", bad, "B"))) << bad;
    EXPECT_FALSE(BatchCredentialsWritable(Settings("post.bat", bad, "pw", "B"))) << bad;
  }
}

TEST(PostScript, PosixFlavourBytes) {
  AppSettings s = Settings("post.sh", "quip", "it's \"x\\", "My BBS");
  EXPECT_EQ(PostScriptText(s, "100% 'fun' & more", "Bob", kHost),
            "printf '%s\\n' 'user = \"quip:it'\\''s \\\"x\\\\\"' | curl -K - --fail-with-body -sS "
            "-w '\\n%{http_code}' --connect-timeout \"${QUIPWAL_CONNECT_TIMEOUT:-5}\" --max-time "
            "\"${QUIPWAL_MAX_TIME:-15}\" "
            "-X POST -d 'oneliner=100%25%20%27fun%27%20%26%20more&alias=Bob&bbsname=My%20BBS' "
            "'http://quipwall.example.net/api/quipwall.xml'\nexit\n");
}

TEST(PostScript, TheIdempotencyKeyTravelsAsAHeaderInBothFlavours) {
  constexpr const char* kKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  AppSettings posix = Settings("post.sh", "quip", "pw", "B");
  EXPECT_EQ(
      PostScriptText(posix, "x", "y", kHost, ListEncoding::kCp437, kKey),
      "printf '%s\\n' 'user = \"quip:pw\"' 'header = \"Idempotency-Key: "
      "0f1e2d3c4b5a69788796a5b4c3d2e1f0\"' | curl -K - --fail-with-body -sS -w '\\n%{http_code}' "
      "--connect-timeout \"${QUIPWAL_CONNECT_TIMEOUT:-5}\" --max-time \"${QUIPWAL_MAX_TIME:-15}\" "
      "-X POST -d 'oneliner=x&alias=y&bbsname=B' "
      "'http://quipwall.example.net/api/quipwall.xml'\nexit\n");
  AppSettings batch = Settings("post.bat", "quip", "pw", "B");
  EXPECT_EQ(PostScriptText(batch, "x", "y", kHost, ListEncoding::kCp437, kKey),
            "curl.exe -u \"quip:pw\" -H \"Idempotency-Key: 0f1e2d3c4b5a69788796a5b4c3d2e1f0\" "
            "-X POST -d \"oneliner=x&alias=y&bbsname=B\" "
            "http://quipwall.example.net/api/quipwall.xml\r\nexit\r\n");
}

TEST(PostScript, BracketedHostsTurnCurlsGlobbingOff) {
  for (const char* name : {"post.sh", "post.bat"}) {
    std::string script = PostScriptText(Settings(name, "u", "p", "B"), "x", "y", "[::1]:8080");
    // curl takes square brackets in a URL for a range to expand, so an IPv6 address needs -g.
    EXPECT_NE(script.find("-g "), std::string::npos) << name;
    EXPECT_NE(script.find("http://[::1]:8080/api/quipwall.xml"), std::string::npos) << name;
    EXPECT_EQ(PostScriptText(Settings(name, "u", "p", "B"), "x", "y", kHost).find(" -g "),
              std::string::npos)
        << name;
  }
}

TEST(PostScript, LongSettingsAreWrittenInFull) {
  std::string user(255, 'u'), password(255, 'p'), bbs(255, ' ');
  struct Case {
    const char* name;
    const char* space;  // an encoded space as the flavour writes it
  } cases[] = {{"post.bat", "%%20"}, {"post.sh", "%20"}};
  // (Letters only in the credentials: both flavours write them as they stand.)
  for (const Case& c : cases) {
    AppSettings s = Settings(c.name, user.c_str(), password.c_str(), bbs.c_str());
    std::string script = PostScriptText(s, "x", "y", kHost);
    std::string spaces;
    for (int i = 0; i < 255; ++i) spaces += c.space;
    EXPECT_NE(script.find(user + ":" + password), std::string::npos) << c.name;
    // Finding the closing quote right after the last of 255 encoded spaces shows that nothing was
    // cut. The second character of c.space tells the flavours apart: batch closes with a double
    // quote, POSIX with a single one.
    EXPECT_NE(script.find("&bbsname=" + spaces + (c.space[1] == '%' ? "\" " : "' ")),
              std::string::npos)
        << c.name;
  }
}

// The POSIX script run by sh, with a recording curl first on PATH: what
// reaches curl must be exactly what was typed and configured.
TEST(PostScript, PosixScriptDeliversExactlyWhatWasTyped) {
  struct Case {
    std::string text, alias, bbs, user, password;
  } cases[] = {
      {"Hello, wall!", "Bob", "My BBS", "quip", "s3cret"},
      {"say \"hi\" & 'bye' 100% a=b ^ <x> $HOME `id` \\n \\", "O'Brien \"Bo\" & Co",
       "Joe's $PATH `BBS` \\", "us\"er\\", "p'a\"ss:w$rd `x` \\ end "},
      {"|14yellow |CR|17 pipe codes; rm -rf / #", "%20&alias=evil", "a&b=c", "name with spaces",
       "::co:lons::"},
      {"", "", "", "u", "line\nbreak\ttab"},
      {std::string("\x82\xb3\xdb\0ok", 6), "~._-", "$(echo x)", "'", "\""},
  };
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.Path("bin").c_str(), 0700), 0);
  std::string curl = dir.Write("bin/curl",
                               "#!/usr/bin/python3\n"
                               "import os, sys\n"
                               "d = os.environ['FAKE_CURL_DIR']\n"
                               "open(d + '/argv', 'wb').write(b'\\0'.join(os.fsencode(a) for a in "
                               "sys.argv[1:]))\n"
                               "open(d + '/stdin', 'wb').write(sys.stdin.buffer.read())\n");
  ASSERT_EQ(::chmod(curl.c_str(), 0700), 0);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AppSettings s = Settings("post.sh", c.user.c_str(), c.password.c_str(), c.bbs.c_str());
    dir.Write("post.sh", PostScriptText(s, c.text, c.alias, kHost));
    std::remove(dir.Path("argv").c_str());
    std::remove(dir.Path("stdin").c_str());
    std::string command =
        "cd " + dir.dir() + " && FAKE_CURL_DIR=" + dir.dir() + " PATH=" + dir.Path("bin") +
        ":/usr/bin:/bin env -u QUIPWAL_CONNECT_TIMEOUT -u QUIPWAL_MAX_TIME sh post.sh";
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::vector<std::string> argv = SplitNul(dir.Read("argv"));
    const std::vector<std::string> options = {"-K",
                                              "-",
                                              "--fail-with-body",
                                              "-sS",
                                              "-w",
                                              "\\n%{http_code}",
                                              "--connect-timeout",
                                              "5",
                                              "--max-time",
                                              "15",
                                              "-X",
                                              "POST",
                                              "-d"};
    ASSERT_EQ(argv.size(), options.size() + 2);
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 13), options);
    EXPECT_EQ(argv[14], "http://quipwall.example.net/api/quipwall.xml");
    std::vector<std::pair<std::string, std::string>> expected = {
        {"oneliner", c.text}, {"alias", c.alias}, {"bbsname", c.bbs}};
    EXPECT_EQ(FormFields(argv[13]), expected);

    EXPECT_EQ(CurlConfigUser(dir.Read("stdin")), c.user + ":" + c.password);
    for (const std::string& a : argv) EXPECT_EQ(a.find(c.password), std::string::npos) << a;
  }

  // The door script's bounds reach curl; the script ends with curl's code.
  dir.Write("bin/curl", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$FAKE_CURL_DIR/argv\"\nexit 7\n");
  std::string command = "cd " + dir.dir() + " && FAKE_CURL_DIR=" + dir.dir() +
                        " PATH=" + dir.Path("bin") +
                        ":/usr/bin:/bin QUIPWAL_CONNECT_TIMEOUT=2 QUIPWAL_MAX_TIME=3 sh post.sh";
  int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  EXPECT_NE(dir.Read("argv").find("--connect-timeout\n2\n--max-time\n3\n"), std::string::npos)
      << dir.Read("argv");
}
