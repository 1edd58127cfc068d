#include "app/compose.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/oneliner_list.h"
#include "app/post_script.h"
#include "app/service_host.h"
#include "app/settings.h"
#include "doorkit/setup/door_state.h"
#include "pure/keys.h"
#include "service_texts.h"
#include "support/door_harness.h"

namespace {

// The endpoint of the build's service host.
const std::string kBuiltUrl = std::string("http://") + ServiceHost + "/api/quipwall.xml";

class ComposeTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    door.localMode = true;
    door.ansiOn = true;
    door.statusLineOn = false;
    ConSetWindow(1, 1, 80, 24);
    door.curFore = 7;
    door.curBack = 0;
    door.userName = "Alexander Montgomery";  // 20: the alias is its first 15
    door.bbsName = "Kit BBS";
    settings = AppSettings{};
    settings.scriptFileName = dir.Path("post.sh");
    settings.serviceUser = "quip";
    settings.servicePassword = "s3cret";
    settings.serviceBbsName = "Service BBS";
  }
  void TearDown() override {
    settings = AppSettings{};
    DoorTest::TearDown();
  }

  // Stands for "nothing was written, not even a part", which holds only while the script path, or
  // the working directory, lies in dir.
  bool DirEmpty() const { return std::filesystem::is_empty(dir.dir()); }

  // The script's idempotency key: 32 hex digits after the header's name.
  static std::string KeyOf(const std::string& script) {
    std::size_t at = script.find("Idempotency-Key: ");
    if (at == std::string::npos) return "";
    std::string key = script.substr(at + 17, 32);
    return key.find_first_not_of("0123456789abcdef") == std::string::npos ? key : "";
  }

  TempDir dir;
};

}  // namespace

TEST_F(ComposeTest, ConfirmedOnelinerWritesTheScriptAndEndsWithZero) {
  console.Type("Hello |14wall\r");
  console.Type("y");
  console.Type("\r");
  EXPECT_EQ(RunToEnd(ComposeOneliner), 0);

  std::string key = KeyOf(dir.Read("post.sh"));
  ASSERT_EQ(key.size(), 32u) << dir.Read("post.sh");
  EXPECT_EQ(dir.Read("post.sh"), PostScriptText(settings, "Hello |14wall", "Alexander Montg",
                                                kBuiltUrl, ListEncoding::kCp437, key));
  EXPECT_EQ(ModeOf(dir.Path("post.sh")), 0600u);
  // The post names the service's BBS; the preview the kit's.
  EXPECT_NE(dir.Read("post.sh").find("&bbsname=Service%20BBS'"), std::string::npos);

  EXPECT_EQ(Row(1).substr(0, 24), "Say what? Hello |14wall ");
  EXPECT_EQ(Row(2), std::string(80, ' '));
  EXPECT_EQ(Row(3).substr(0, 40), "Hello wall [Alexander Montg] - Kit BBS  ");
  EXPECT_EQ(AttrAt(7, 3) & 0x0F, 14);  // the typed pipe code works in the preview
  EXPECT_EQ(Row(4).substr(0, 18), "Add this? Yes  no ");
  // Then one line, in the door's colours, that the post is on its way.
  EXPECT_EQ(Row(5).substr(0, 52), "Thanks! Your one-liner is on its way to the wall.   ");
  EXPECT_EQ(AttrAt(1, 5), 0x0B);
  EXPECT_EQ(AttrAt(9, 5), 0x07);
}

// A chat while the caller types, and one at the question: each time the
// compose screen stands again as far as the caller had come, and what
// follows lands where it belongs.
TEST_F(ComposeTest, AfterAChatTheComposeScreenStandsAgain) {
  console.Type("hel");
  console.TypeScan(ScanCode::kAltC, clock.Ms() + 10);
  console.Type("some chat\r\x1b", clock.Ms() + 20);
  console.Type("lo\r", clock.Ms() + 30);
  console.TypeScan(ScanCode::kAltC, clock.Ms() + 40);
  console.Type("more\x1b", clock.Ms() + 50);
  console.Type("y\r", clock.Ms() + 60);
  EXPECT_EQ(RunToEnd(ComposeOneliner), 0);
  EXPECT_EQ(Row(1).substr(0, 16), "Say what? hello ");
  EXPECT_EQ(AttrAt(11, 1), 0x03);  // the finished text in the field's end colour
  EXPECT_EQ(Row(2), std::string(80, ' '));
  EXPECT_EQ(Row(3).substr(0, 36), "hello [Alexander Montg] - Kit BBS   ");
  EXPECT_EQ(Row(4).substr(0, 18), "Add this? Yes  no ");
  EXPECT_EQ(Row(5).substr(0, 8), "Thanks! ");
  EXPECT_EQ(Row(6), std::string(80, ' '));
  EXPECT_NE(dir.Read("post.sh").find("oneliner=hello&"), std::string::npos);
}

TEST_F(ComposeTest, OnlyAWrittenPostIsOnItsWay) {
  FakeLine& caller = AttachCaller();
  settings.scriptFileName = dir.Path("missing/post.sh");
  console.Type("hi\ry\r");
  EXPECT_EQ(RunToEnd(ComposeOneliner), 2);
  EXPECT_EQ(caller.sent.find("on its way"), std::string::npos);
  settings.scriptFileName = dir.Path("post.sh");
  caller.sent.clear();
  console.Type("hi\ry\r");
  EXPECT_EQ(RunToEnd(ComposeOneliner), 0);
  EXPECT_NE(caller.sent.find("\x1b[1;36mThanks! \x1b[0;37mYour one-liner is on its way to the "
                             "wall.\r\n"),
            std::string::npos)
      << caller.sent;
}

TEST_F(ComposeTest, ThePostSpeaksTheCharacterSetOfTheWallLastShown) {
  // Split in two because a hex escape takes in the hex digits that follow: \x82e would be read as
  // one number.
  door.userName =
      "Ren\x82"
      "e";  // the drop file's code page 437
  // Byte 82 is é in code page 437. For a UTF-8 wall it is posted as C3 A9; without the declaration
  // the byte goes out unchanged.
  struct Case {
    const char* header;
    const char* alias;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "&alias=Ren%C3%A9e&"},
      {"<?xml version=\"1.0\"?>", "&alias=Ren%82e&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    settings.dataFileName = dir.Write("list.xml", std::string(c.header) + "\r\n<oneliners>\r\n");
    // Has to run before composing: showing the wall is what reads the declaration the post then
    // follows.
    ShowOneliners();
    console.Type("Hi\r");
    console.Type("y\r");
    EXPECT_EQ(RunToEnd(ComposeOneliner), 0);
    EXPECT_NE(dir.Read("post.sh").find(c.alias), std::string::npos) << dir.Read("post.sh");
  }
}

TEST_F(ComposeTest, EachScriptGetsAKeyOfItsOwn) {
  std::string keys[2];
  for (std::string& key : keys) {
    console.Type("Hi\r");
    console.Type("y\r");
    EXPECT_EQ(RunToEnd(ComposeOneliner), 0);
    key = KeyOf(dir.Read("post.sh"));
    EXPECT_EQ(key.size(), 32u);
  }
  EXPECT_NE(keys[0], keys[1]);
}

TEST_F(ComposeTest, TypingStopsAt55AndAShortNameIsTakenWhole) {
  door.userName = "Bo";
  settings.scriptFileName = dir.Path("POST.BAT");
  console.Type(std::string(60, 'a') + "\r");
  console.Type("Y\r");
  EXPECT_EQ(RunToEnd(ComposeOneliner), 0);
  std::string script = dir.Read("POST.BAT");
  EXPECT_EQ(script, PostScriptText(settings, std::string(55, 'a'), "Bo", kBuiltUrl,
                                   ListEncoding::kCp437, KeyOf(script)));
  EXPECT_NE(script.find("\"oneliner=" + std::string(55, 'a') + "&alias=Bo&"), std::string::npos);
  EXPECT_EQ(script.substr(script.size() - 8), "\r\nexit\r\n");
}

TEST_F(ComposeTest, DecliningOrNotChoosingWritesNothingAndReturns) {
  // The choice starts on no, so Enter alone declines, and an n after the y takes the yes back.
  for (const char* answer : {"n\r", "\r", "yn\r"}) {
    ModelReset(TheScreen());
    ConSetWindow(1, 1, 80, 24);
    console.Type("never posted\r");
    console.Type(answer);
    EXPECT_EQ(RunToEnd(ComposeOneliner), -1) << answer;
    EXPECT_TRUE(DirEmpty()) << answer;
  }
  // An earlier script stays as it was.
  dir.Write("post.sh", "earlier");
  console.Type("x\rn\r");
  EXPECT_EQ(RunToEnd(ComposeOneliner), -1);
  EXPECT_EQ(dir.Read("post.sh"), "earlier");
}

TEST_F(ComposeTest, AnEmptyTextGoesOnAsANoWouldWithoutAsking) {
  for (const char* typed : {"\r", "     \r"}) {
    SCOPED_TRACE(typed);
    ModelReset(TheScreen());
    ConSetWindow(1, 1, 80, 24);
    // The question never came in the round before, so its y and Enter are still unread and would
    // become this round's text.
    console.Reset();
    console.Type(typed);
    console.Type("y\r");  // would confirm, if the question came
    EXPECT_EQ(RunToEnd(ComposeOneliner), -1);
    EXPECT_TRUE(DirEmpty());
    for (int row = 2; row <= 24; ++row) EXPECT_EQ(Row(row).find("Add this?"), std::string::npos);
    EXPECT_EQ(Row(2), std::string(80, ' '));  // no preview
  }
}

TEST_F(ComposeTest, PostsThatCannotBeWrittenSafelyEndWithOneAndAMessage) {
  // Each case has one thing wrong: the host cases use a plain password and a shell script, the
  // batch cases leave the host unset. An empty host counts as set, and is refused.
  struct Case {
    const char* name;
    const char* host;  // QUIPWAL_SERVICE_HOST, nullptr: not set
    const char* script;
    const char* password;
    const char* says;
  } cases[] = {
      {"a host with a space", "a b", "post.sh", "pw", "is not a valid host"},
      {"a host with a command", "x;rm", "post.sh", "pw", "is not a valid host"},
      {"a quoted host", "'q'", "post.sh", "pw", "is not a valid host"},
      {"an empty host", "", "post.sh", "pw", "is not a valid host"},
      {"a quote in a batch password", nullptr, "POST.BAT", "pa\"ss",
       "cannot be written into a batch post script"},
      {"a line break in a batch password", nullptr, "POST.BAT", "pa\nss",
       "cannot be written into a batch post script"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment env(kServiceHostVariable, c.host);
    settings.scriptFileName = dir.Path(c.script);
    settings.servicePassword = c.password;
    // Otherwise back() could find the message of the case before.
    console.messages.clear();
    console.Type("hi\ry\r");
    EXPECT_EQ(RunToEnd(ComposeOneliner), 1);
    ASSERT_FALSE(console.messages.empty());
    EXPECT_NE(console.messages.back().find(c.says), std::string::npos) << console.messages.back();
    EXPECT_NE(console.messages.back().find("the one-liner was not posted"), std::string::npos);
    EXPECT_TRUE(DirEmpty());
  }
}

TEST_F(ComposeTest, ABadServiceUrlIsNotPostedTo) {
  ScopedEnvironment env(kServiceUrlVariable, "https://hub.example.net/x?$(id)");
  console.Type("hi\ry\r");
  EXPECT_EQ(RunToEnd(ComposeOneliner), 1);
  ASSERT_FALSE(console.messages.empty());
  EXPECT_NE(console.messages.back().find("The service URL (QUIPWAL_SERVICE_URL) is not a valid"),
            std::string::npos)
      << console.messages.back();
  EXPECT_TRUE(DirEmpty());
}

TEST_F(ComposeTest, TheHostInForceIsTheOnePostedTo) {
  ScopedEnvironment env(kServiceHostVariable, "wall.example.org:8080");
  console.Type("hi\ry\r");
  EXPECT_EQ(RunToEnd(ComposeOneliner), 0);
  EXPECT_NE(dir.Read("post.sh").find("'http://wall.example.org:8080/api/quipwall.xml'"),
            std::string::npos);
}

TEST_F(ComposeTest, NoScriptNameEndsWithOneAndAMessageForTheSysop) {
  settings.scriptFileName = "";
  // With no name, a stray file would land in the working directory, so that is moved to where
  // DirEmpty looks.
  ScopedChdir here(dir.dir());
  console.Type("hi\ry\r");
  EXPECT_EQ(RunToEnd(ComposeOneliner), 1);
  ASSERT_FALSE(console.messages.empty());
  EXPECT_NE(console.messages.back().find("post script"), std::string::npos);
  EXPECT_TRUE(DirEmpty());
}

TEST_F(ComposeTest, ScriptThatCannotBeWrittenEndsWithItsErrorNumber) {
  settings.scriptFileName = dir.Path("missing/post.sh");
  console.Type("hi\ry\r");
  EXPECT_EQ(RunToEnd(ComposeOneliner), 2);
  ASSERT_FALSE(console.messages.empty());
  // rfind from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(console.messages.back().rfind("Runtime error 2", 0), 0u);
  EXPECT_TRUE(DirEmpty());
}
