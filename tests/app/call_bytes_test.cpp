// A whole call's bytes to the caller, pinned: the first screen with the wall
// (code page 437 letters and a character reference in it), a one-liner typed
// and declined, the credits with the progress bar, the menu again and Q.
// tests/app/fixtures/call_cp437.bin was recorded from this call before the
// door learnt UTF-8 callers (and again once the editor took code page 437
// letters, which added the typed theta), so every byte a code page 437
// caller receives stays as it was; and a UTF-8 caller (/U) gets the same
// call with only the bytes 128-255 changed, each into the UTF-8 of its glyph.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/menu.h"
#include "app/service_host.h"
#include "app/settings.h"
#include "pure/cp437.h"
#include "service_texts.h"
#include "support/door_harness.h"

namespace {

const std::string kFixture = QUIPWAL_SOURCE_DIR "/tests/app/fixtures/call_cp437.bin";

// No encoding declared: the values are code page 437 as they stand.
const std::string kList =
    "<?xml version=\"1.0\"?>\r\n<oneliners>\r\n"
    "  <oneliner>\r\n    <id>1</id>\r\n    <text>Caf\x82 &#233; \xB0\xB1\xB2 &amp; "
    "|14sun</text>\r\n"
    "    <alias>R\x82my</alias>\r\n    <bbsname>\xC9\xCD\xBB Box BBS</bbsname>\r\n"
    "    <posted>x</posted>\r\n  </oneliner>\r\n</oneliners>\r\n";

// The build's texts the recorded call shows (the service host is set for
// the call, as the door script can).
constexpr const char* kRecordedVersion = "0.1.0";
constexpr const char* kRecordedWords = "- InterBBS Oneliners";
constexpr const char* kRecordedWeb = "https://quipwal.example.org";
constexpr const char* kRecordedTelnet = "telnet://bbs.quipwal.example.org:2323";

bool BuiltWithTheRecordedTexts() {
  return std::string(QUIPWAL_VERSION) == kRecordedVersion &&
         std::string(ServiceTitleWords) == kRecordedWords &&
         std::string(HomeWebAddress) == kRecordedWeb &&
         std::string(HomeTelnetAddress) == kRecordedTelnet;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CallBytesTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    if (!BuiltWithTheRecordedTexts())
      GTEST_SKIP() << "built with other texts (version, banner words, home addresses) than the "
                      "recorded call shows";
    AttachCaller(true);
    door.statusLineOn = false;
    ConSetWindow(1, 1, 80, 24);
    door.curFore = 7;
    door.userName = "Caller";
    door.bbsName = "Kit BBS";
    settings.dataFileName = dir.Write("list.xml", kList);
  }
  void TearDown() override {
    settings = AppSettings{};
    DoorTest::TearDown();
  }

  // The call: A after a few spinner frames, a one-liner with a correction
  // and a letter beyond ASCII (theta, 0xE9 in code page 437, as the caller's
  // terminal sends it), no to the question, then Q.
  std::string Call(const std::string& theta = "\xE9") {
    std::int64_t t = clock.Ms();
    line->Type("a", t + 130);
    line->Type("Hi wall\b\bW" + theta + "!\r", t + 400);
    line->Type("n\r", t + 600);
    line->Type("q", t + 2000);
    MainMenu();
    return line->sent;
  }

  TempDir dir;
  ScopedEnvironment host{kServiceHostVariable, "wall.example.org"};
};

}  // namespace

TEST_F(CallBytesTest, CodePage437CallerGetsTheRecordedBytes) {
  std::string sent = Call();
  EXPECT_EQ(sent, ReadFile(kFixture));
}

TEST_F(CallBytesTest, Utf8CallerGetsTheSameCallInUtf8) {
  door.utf8Caller = true;
  std::string expected;
  for (char c : ReadFile(kFixture)) {
    auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) {
      expected += c;
    } else {
      AppendUtf8(expected, Cp437ToUnicode(b));
    }
  }
  std::string sent = Call("Θ");
  EXPECT_EQ(sent, expected);
  // The spinner's frames, the wall's letters and the progress bar's blocks.
  for (const char* shown : {"│", "─", "Café é ░▒▓", "Rémy", "╔═╗ Box BBS", "▒", "░"})
    EXPECT_NE(sent.find(shown), std::string::npos) << shown;
}
