#include "app/oneliner_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/list_lines.h"
#include "app/oneliner_value.h"
#include "app/settings.h"
#include "support/door_harness.h"

namespace {

// Puts the real replace steps back after a test changed them.
class StepsGuard {
 public:
  StepsGuard() { ListReplaceStepsInUse() = DefaultListReplaceSteps(); }
  ~StepsGuard() { ListReplaceStepsInUse() = DefaultListReplaceSteps(); }
};

// Scripted draws for the temporary name.
std::vector<int> g_draws;
std::size_t g_drawIndex = 0;
int g_drawCalls = 0;
int ScriptedDraw(int below) {
  ++g_drawCalls;
  EXPECT_EQ(below, 1000);
  int n = g_draws[g_drawIndex < g_draws.size() ? g_drawIndex : g_draws.size() - 1];
  ++g_drawIndex;
  return n;
}
void ScriptDraws(std::vector<int> draws) {
  g_draws = std::move(draws);
  g_drawIndex = 0;
  g_drawCalls = 0;
  ListReplaceStepsInUse().drawNumber = ScriptedDraw;
}

int RenameAcrossDevices(const std::string&, const std::string&) {
  return EXDEV;
}

// The list's directory takes no new file (what a root test cannot make real).
int DirectoryRefusesNewFiles(AtomicFile&, const std::string&, unsigned) {
  return EACCES;
}
void UseTheFallback() {
  ListReplaceStepsInUse().createBeside = DirectoryRefusesNewFiles;
}

// A copy back that stops half way with a full disk.
CopyOutcome CopyBackDiskFull(const std::string& from, const std::string& to) {
  std::string half;
  {
    FILE* in = std::fopen(from.c_str(), "rb");
    char buf[4096];
    std::size_t n;
    while (in && (n = std::fread(buf, 1, sizeof buf, in)) > 0) half.append(buf, n);
    if (in) std::fclose(in);
  }
  half.resize(half.size() / 2);
  FILE* out = std::fopen(to.c_str(), "wb");
  if (out) {
    std::fwrite(half.data(), 1, half.size(), out);
    std::fclose(out);
  }
  return {0, ENOSPC, FileOp::Write};
}

}  // namespace

// ---- Normalising -----------------------------------------------------------

TEST(ReadBufferedLine, KeepsLinesWholeAcrossBlocks) {
  std::string longLine(5000, 'x');
  longLine[2047] = '\r';  // a CR at the end of the first block
  std::string bytes = longLine + "\n" + "tail\r" + "\n" + "lost";
  StringByteSource source(bytes);
  BufferedLineReader reader(source);
  std::string line;
  ReadBufferedLine(reader, line);
  EXPECT_FALSE(reader.atEnd);
  EXPECT_EQ(line, std::string(4999, 'x'));
  ReadBufferedLine(reader, line);
  EXPECT_EQ(line, "tail");
  ReadBufferedLine(reader, line);
  EXPECT_TRUE(reader.atEnd);
  EXPECT_EQ(line, "");
}

class NormalizeTest : public DoorTest {
 protected:
  TempDir dir;
  StepsGuard steps;
};

TEST_F(NormalizeTest, RewritesLineEndsByteExact) {
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"LF", "a\nb\n", "a\r\nb\r\n"},
      {"CR LF unchanged", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"inner CR dropped", "in\rner\n\r\r\n", "inner\r\n\r\n"},
      {"255 kept whole, no empty line after", std::string(255, 'x') + "\nz\n",
       std::string(255, 'x') + "\r\nz\r\n"},
      {"600 kept whole", std::string(600, 'y') + "\r\n", std::string(600, 'y') + "\r\n"},
      {"CR LF split by the block edge", std::string(2047, 'a') + "\r\nb\n",
       std::string(2047, 'a') + "\r\nb\r\n"},
      {"unterminated last line lost", "a\r\nb", "a\r\n"},
      {"no line end at all", "abc", ""},
      {"NUL and Ctrl-Z pass", "a" + nul + "\x1a" + "b\n\x1a\n",
       "a" + nul + "\x1a" + "b\r\n\x1a\r\n"},
      {"empty lines", "\n\n", "\r\n\r\n"},
      {"empty file", "", ""},
  };
  ScopedChdir in(dir.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("list.xml", c.in);
    NormalizeLineEnds("list.xml");
    EXPECT_EQ(dir.Read("list.xml"), c.out);
    EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{"list.xml"});
  }
}

TEST_F(NormalizeTest, ListElsewhereByPathAndHugeLine) {
  TempDir work;
  ScopedChdir in(work.dir());
  std::string big(1 << 20, 'q');
  dir.Write("big.xml", big + "\n" + "end\n");
  NormalizeLineEnds(dir.Path("big.xml"));
  EXPECT_EQ(dir.Read("big.xml"), big + "\r\n" + "end\r\n");
  EXPECT_TRUE(FilesIn(work.dir()).empty());
}

TEST_F(NormalizeTest, UnopenableListDoesNothing) {
  ScopedChdir in(dir.dir());
  std::filesystem::create_directory(dir.Path("adir"));
  NormalizeLineEnds("");
  NormalizeLineEnds("missing.xml");
  NormalizeLineEnds("adir");
  EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{"adir"});
}

TEST_F(NormalizeTest, TakenTemporaryNamesAreLeftAlone) {
  ScopedChdir in(dir.dir());
  dir.Write("7", "someone else's file");
  dir.Write("5", "a\nb\n");  // the list itself has a number for a name
  UseTheFallback();
  ScriptDraws({7, 5, 7, 3});
  NormalizeLineEnds("5");
  EXPECT_EQ(g_drawCalls, 4);
  EXPECT_EQ(dir.Read("7"), "someone else's file");
  EXPECT_EQ(dir.Read("5"), "a\r\nb\r\n");
  EXPECT_EQ(FilesIn(dir.dir()), (std::set<std::string>{"5", "7"}));
}

TEST_F(NormalizeTest, NoFreeTemporaryNameEndsWithAccessDenied) {
  ScopedChdir in(dir.dir());
  dir.Write("7", "taken");
  dir.Write("list.xml", "a\nb\n");
  UseTheFallback();
  ScriptDraws({7});
  EXPECT_EQ(RunToEnd([] { NormalizeLineEnds("list.xml"); }), 5);
  EXPECT_EQ(g_drawCalls, 1000);
  EXPECT_EQ(dir.Read("list.xml"), "a\nb\n");
  EXPECT_EQ(dir.Read("7"), "taken");
  ASSERT_FALSE(console.messages.empty());
  EXPECT_NE(console.messages.back().find("Runtime error 5"), std::string::npos);
}

TEST_F(NormalizeTest, ListOnAnotherFileSystemIsReplacedThere) {
  struct stat shm {
  }, tmp{};
  if (stat("/dev/shm", &shm) != 0 || stat(dir.dir().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  char tmpl[] = "/dev/shm/quipwal-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string other = tmpl;
  std::string list = other + "/list.xml";
  {
    FILE* f = std::fopen(list.c_str(), "wb");
    std::fputs("a\nb\nc", f);
    std::fclose(f);
  }
  {
    ScopedChdir in(dir.dir());
    NormalizeLineEnds(list);
  }
  FILE* f = std::fopen(list.c_str(), "rb");
  char buf[64] = {};
  std::size_t n = f ? std::fread(buf, 1, sizeof buf, f) : 0;
  if (f) std::fclose(f);
  std::filesystem::remove_all(other);
  EXPECT_EQ(std::string(buf, n), "a\r\nb\r\n");
  EXPECT_TRUE(FilesIn(dir.dir()).empty());
}

TEST_F(NormalizeTest, RenameImpossibleFallsBackToCopy) {
  ScopedChdir in(dir.dir());
  dir.Write("list.xml", "a\nb\n");
  UseTheFallback();
  ListReplaceStepsInUse().renameOver = RenameAcrossDevices;
  NormalizeLineEnds("list.xml");
  EXPECT_EQ(dir.Read("list.xml"), "a\r\nb\r\n");
  EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{"list.xml"});
}

int NoRoomBesideTheList(AtomicFile&, const std::string&, unsigned) {
  return ENOSPC;
}

TEST_F(NormalizeTest, TheListKeepsItsPermissionBits) {
  struct Case {
    const char* name;
    bool fallback;
    bool renameFails;
  } cases[] = {
      {"renamed beside the list", false, false},
      {"fallback renamed from the current directory", true, false},
      {"fallback copied back", true, true},
  };
  ScopedChdir in(dir.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListReplaceStepsInUse() = DefaultListReplaceSteps();
    if (c.fallback) UseTheFallback();
    if (c.renameFails) ListReplaceStepsInUse().renameOver = RenameAcrossDevices;
    dir.Write("list.xml", "a\nb\n");
    ASSERT_EQ(::chmod(dir.Path("list.xml").c_str(), 0640), 0);
    NormalizeLineEnds("list.xml");
    EXPECT_EQ(dir.Read("list.xml"), "a\r\nb\r\n");
    EXPECT_EQ(ModeOf(dir.Path("list.xml")), 0640u);
    EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{"list.xml"});
  }
}

TEST_F(NormalizeTest, OtherFailuresBesideTheListEndWithoutTheFallback) {
  ScopedChdir in(dir.dir());
  dir.Write("list.xml", "a\nb\n");
  ScriptDraws({7});
  ListReplaceStepsInUse().createBeside = NoRoomBesideTheList;
  EXPECT_EQ(RunToEnd([] { NormalizeLineEnds("list.xml"); }), 101);
  EXPECT_EQ(g_drawCalls, 0);
  EXPECT_EQ(dir.Read("list.xml"), "a\nb\n");
  EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{"list.xml"});
  ASSERT_FALSE(console.messages.empty());
  EXPECT_NE(console.messages.back().find("Runtime error 101"), std::string::npos);
}

TEST_F(NormalizeTest, FullDiskKeepsTheListAndLeavesNoTemporary) {
  ScopedChdir in(dir.dir());
  std::string content;
  for (int i = 0; i < 2000; ++i) content += "line " + std::to_string(i) + "\n";
  dir.Write("list.xml", content);
  int code = 0;
  {
    FileSizeCap cap(content.size() / 2);
    code = RunToEnd([] { NormalizeLineEnds("list.xml"); });
  }
  EXPECT_EQ(code, 101);
  EXPECT_EQ(dir.Read("list.xml"), content);
  EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{"list.xml"});
  ASSERT_FALSE(console.messages.empty());
  EXPECT_NE(console.messages.back().find("Runtime error 101 (disk write error): list.xml"),
            std::string::npos)
      << console.messages.back();
}

TEST_F(NormalizeTest, FailedCopyBackKeepsTheCompleteCopy) {
  ScopedChdir in(dir.dir());
  std::string content;
  for (int i = 0; i < 50; ++i) content += "line " + std::to_string(i) + "\n";
  dir.Write("list.xml", content);
  UseTheFallback();
  ScriptDraws({42});
  ListReplaceStepsInUse().renameOver = RenameAcrossDevices;
  ListReplaceStepsInUse().copyBack = CopyBackDiskFull;
  EXPECT_EQ(RunToEnd([] { NormalizeLineEnds("list.xml"); }), 101);
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(dir.Read("42"), expected);
  bool named = false;
  for (const std::string& m : console.messages) named |= m.find("kept in 42") != std::string::npos;
  EXPECT_TRUE(named);
}

TEST_F(NormalizeTest, CopyFileBlocksResults) {
  ScopedChdir in(dir.dir());
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  dir.Write("src", big);
  dir.Write("dst", "old content that is longer than nothing");
  EXPECT_EQ(CopyFileBlocks("src", "dst"), 0);
  EXPECT_EQ(dir.Read("dst"), big);
  EXPECT_EQ(CopyFileBlocks("nosuch", "dst2"), 1);
  EXPECT_FALSE(FileExists("dst2"));
  EXPECT_EQ(CopyFileBlocks("src", "nodir/dst"), 2);
  EXPECT_TRUE(EraseFileQuiet("dst"));
  EXPECT_FALSE(EraseFileQuiet("dst"));
  EXPECT_FALSE(EraseFileQuiet(""));
}

// ---- The wall --------------------------------------------------------------

TEST(CutValue, Cases) {
  struct Case {
    const char* line;
    const char* value;
  } cases[] = {
      {"    <text>Hello there</text>", "Hello there"},
      {"<alias> spaced </alias>", " spaced "},
      {"no tags at all", "no tags at all"},
      {"<b>no end tag", "no end tag"},
      {"text then end</text>", ""},
      {"", ""},
      {"<t>Fish &amp; chips &lt;3</t>", "Fish &amp; chips &lt;3"},
      {"<a><b>nested</b></a>", ""},
      {"a>b>c<d<e", "b>c"},
      {"<t>|14pipe</t>", "|14pipe"},
  };
  for (const Case& c : cases) EXPECT_EQ(CutValue(c.line), c.value) << c.line;
}

class WallTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    settings = AppSettings{};
  }
  void TearDown() override {
    settings = AppSettings{};
    DoorTest::TearDown();
  }
  // Writes the list and names it in the settings.
  void UseList(const std::string& bytes) { settings.dataFileName = dir.Write("list.xml", bytes); }
  TempDir dir;
};

std::string Group(const std::string& text, const std::string& alias, const std::string& bbs) {
  return "  <oneliner>\r\n    <id>1</id>\r\n    <text>" + text + "</text>\r\n    <alias>" + alias +
         "</alias>\r\n    <bbsname>" + bbs + "</bbsname>\r\n    <posted>x</posted>\r\n" +
         "  </oneliner>\r\n";
}

const std::string kHeader = "<?xml version=\"1.0\"?>\r\n<oneliners>\r\n";

TEST_F(WallTest, SendsTheWallBytes) {
  UseList(kHeader + Group("Hi", "Sam", "Home BBS") + Group("Fish &amp; chips", "|14Pix", "Cave"));
  FakeLine& caller = AttachCaller();
  ASSERT_EQ(RunToEnd(ShowOneliners), -1);
  EXPECT_EQ(caller.sent,
            "\x1b[0;37mHi[\x1b[1;37mSam\x1b[0;37m] - \x1b[1;34mHome BBS\r\n"
            "\x1b[0;37mFish &amp; chips[\x1b[1;37m\x1b[1;33mPix\x1b[0;37m] - \x1b[1;34mCave\r\n"
            "\x1b[0;37m -------------------------------------------------------------------------"
            "--\r\n");
}

TEST_F(WallTest, LongFirstOneLinerLeavesTheOthersInPlace) {
  // 55 escaped ampersands: the posted form passes 255 bytes.
  std::string text;
  for (int i = 0; i < 55; ++i) text += "&amp;";
  std::string lf = "<?xml?>\n<oneliners>\n";
  auto group = [](const std::string& t, const std::string& a, const std::string& b) {
    return "  <oneliner>\n    <id>1</id>\n    <text>" + t + "</text>\n    <alias>" + a +
           "</alias>\n    <bbsname>" + b + "</bbsname>\n    <posted>x</posted>\n  </oneliner>\n";
  };
  dir.Write("list.xml", lf + group(text, "Amp", "B1") + group("Second", "Bob", "B2") +
                            group("Third", "Cy", "B3") + "</oneliners>");
  {
    ScopedChdir in(dir.dir());
    NormalizeLineEnds("list.xml");
  }
  settings.dataFileName = dir.Path("list.xml");
  FakeLine& caller = AttachCaller();
  ShowOneliners();
  // The display reader keeps 255 bytes of the line: indentation and tag take 10.
  std::string first =
      "\x1b[0;37m" + text.substr(0, 245) + "[\x1b[1;37mAmp\x1b[0;37m] - \x1b[1;34mB1\r\n";
  EXPECT_EQ(caller.sent.substr(0, first.size()), first);
  EXPECT_NE(caller.sent.find("\r\n\x1b[0;37mSecond[\x1b[1;37mBob\x1b[0;37m] - \x1b[1;34mB2\r\n"
                             "\x1b[0;37mThird[\x1b[1;37mCy\x1b[0;37m] - \x1b[1;34mB3\r\n"
                             "\x1b[0;37m ---"),
            std::string::npos);
}

TEST_F(WallTest, EachPieceIsCutAt255WithCodesCounted) {
  std::string alias(252, 'A');
  UseList(kHeader + "\r\n\r\n<t>x</t>\r\n<a>" + alias + "</a>\r\n<b>y</b>\r\n\r\n\r\n");
  FakeLine& caller = AttachCaller();
  ShowOneliners();
  // "[|15" and 252 bytes pass 255: the alias loses its last byte and the closing bracket.
  std::string expected = "\x1b[0;37mx[\x1b[1;37m" + std::string(251, 'A') + " - \x1b[1;34my\r\n";
  EXPECT_EQ(caller.sent.substr(0, expected.size()), expected);
}

TEST_F(WallTest, ShortFilesAndPartialLastGroup) {
  const std::string sep =
      "\x1b[0;37m ---------------------------------------------------------------------------\r\n";
  const std::string emptyLine = "\x1b[0;37m[\x1b[1;37m\x1b[0;37m] - \x1b[1;34m\r\n";
  struct Case {
    const char* name;
    std::string list;
    std::string sent;
  } cases[] = {
      {"empty file", "", sep},
      {"header only", kHeader, sep},
      {"closing tag on its own line", kHeader + "</oneliners>\r\n", emptyLine + sep},
      {"group cut short", kHeader + "\r\n\r\n<t>only text</t>\r\n",
       "\x1b[0;37monly text[\x1b[1;37m\x1b[0;37m] - \x1b[1;34m\r\n" + sep},
      {"Ctrl-Z ends the text", kHeader + "\x1a" + Group("a", "b", "c"), sep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseList(c.list);
    FakeLine& caller = AttachCaller();
    ShowOneliners();
    EXPECT_EQ(caller.sent, c.sent);
  }
}

TEST_F(WallTest, ExampleListOnTheLocalScreen) {
  std::string example;
  {
    FILE* f = std::fopen(QUIPWAL_SOURCE_DIR "/examples/oneliners.xml", "rb");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) example.append(buf, n);
    std::fclose(f);
  }
  dir.Write("list.xml", example);
  {
    ScopedChdir in(dir.dir());
    NormalizeLineEnds("list.xml");
  }
  settings.dataFileName = dir.Path("list.xml");
  AttachCaller();  // colours reach the local screen with ANSI on
  ShowOneliners();
  EXPECT_EQ(Row(1).substr(0, 74),
            "Welcome to the wall - say something nice![Sam Sysop] - Quipwal Test BBS   ");
  EXPECT_EQ(Row(4).substr(0, 50), "Fish &amp; chips are &lt;3[Marge] - Seaside Node  ");
  EXPECT_EQ(Row(6).substr(0, 62), "Greetings from the other side of the world[Kiwi] - Aotearoa On");
  // The closing tag had no line end, so the normalising dropped it: no seventh line.
  EXPECT_EQ(Row(7).substr(0, 5), " ----");
  EXPECT_EQ(AttrAt(43, 1), 15);  // the alias in white
  EXPECT_EQ(AttrAt(56, 1), 9);   // the BBS name in light blue
}

TEST_F(WallTest, MissingListAsksForEnterAndEndsWithZero) {
  TempDir cwd;
  ScopedChdir in(cwd.dir());
  std::filesystem::create_directory(cwd.Path("adir"));
  for (const char* name : {"", "missing.xml", "adir"}) {
    SCOPED_TRACE(name);
    settings.dataFileName = name;
    FakeLine& caller = AttachCaller();
    console.Type("x\r");
    EXPECT_EQ(RunToEnd(ShowOneliners), 0);
    std::size_t msg = caller.sent.find("data file does not exist.\r\n");
    ASSERT_NE(msg, std::string::npos);
    EXPECT_NE(caller.sent.rfind("\x1b[2J", msg), std::string::npos);  // screen cleared first
    // The other key only redrew the prompt.
    std::size_t prompts = 0;
    for (std::size_t p = caller.sent.find("To continue."); p != std::string::npos;
         p = caller.sent.find("To continue.", p + 1))
      ++prompts;
    EXPECT_EQ(prompts, 2u);
  }
}

TEST_F(WallTest, BadListBytesNeitherCrashNorHang) {
  std::string binary;
  for (int i = 0; i < 70000; ++i)
    binary.push_back(static_cast<char>((i * 131) % 256 == 26 ? 0 : (i * 131) % 256));
  std::string hugeLine(1 << 20, 'h');
  struct Case {
    const char* name;
    std::string list;
  } cases[] = {
      {"binary without Ctrl-Z", binary},
      {"NUL bytes", std::string(5000, '\0') + "\n" + std::string(3000, '\0')},
      {"no line end", std::string(100000, 'n')},
      {"one 1 MB line",
       kHeader + "\r\n\r\n<t>" + hugeLine + "\r\n<a>al</a>\r\n<b>bb</b>\r\n\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("list.xml", c.list);
    {
      ScopedChdir in(dir.dir());
      ASSERT_EQ(RunToEnd([] { NormalizeLineEnds("list.xml"); }), -1);
      EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{"list.xml"});
    }
    settings.dataFileName = dir.Path("list.xml");
    FakeLine& caller = AttachCaller();
    ASSERT_EQ(RunToEnd(ShowOneliners), -1);
    EXPECT_NE(caller.sent.find(" ----"), std::string::npos);
  }
  // The 1 MB line keeps its group: the alias after it is still in its place.
  FakeLine& caller = AttachCaller();
  ShowOneliners();
  EXPECT_NE(caller.sent.find("[\x1b[1;37mal\x1b[0;37m] - \x1b[1;34mbb\r\n"), std::string::npos);
}
