#include "app/oneliner_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/oneliner_value.h"
#include "app/settings.h"
#include "platform/comm.h"
#include "platform/signals.h"
#include "pure/pipe_codes.h"
#include "support/door_harness.h"

namespace {

// A caller's line whose carrier goes after a number of looks at it, for
// ending the door part way through reading a list.
class CarrierFor final : public CommLine {
 public:
  explicit CarrierFor(int looks) : looks_(looks) {}
  // Counts down on each look: started at 4, it answers true for 4, 3, 2 and 1, and false from the
  // fifth look on.
  bool Carrier() override { return looks_-- > 0; }
  bool CharReady() override { return false; }
  std::uint8_t ReadChar() override { return 0; }
  void Write(std::string_view) override {}
  void Push() override {}
  std::size_t OutputQueued() override { return 0; }
  void FlushOut() override {}
  void PurgeOut() override {}
  void LowerDtr() override {}
  void Deinit() override {}
  // There is no descriptor behind this line; poll skips a negative one.
  int PollFd() const override { return -1; }

 private:
  int looks_;
};

// The two together show that a file was left alone: replacing it by another changes the inode,
// writing into it changes the time.
struct FileId {
  ino_t inode;
  timespec mtime;
};
FileId IdOf(const std::string& path) {
  struct stat st {};
  // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
  // functions.
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return {st.st_ino, st.st_mtim};
}

}  // namespace

// ---- Normalising -----------------------------------------------------------

class NormalizeTest : public DoorTest {
 protected:
  TempDir dir;
};

TEST_F(NormalizeTest, RewritesLineEndsByteExact) {
  // Built by count, since a NUL inside a plain literal would end the string there.
  const std::string nul(1, '\0');
  // What a lone CR means depends on the list: among LF line ends it is dropped, as in "in\rner",
  // but with no LF at all it ends a line, as in "a\rb\r". In the block edge case, 2047 letters
  // make the CR byte 2048 and leave the LF to begin the next block, so the pair must be recognised
  // across two reads. A last line without an end gains one, but an empty file stays empty.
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
      {"last line without a line end kept", "a\r\nb", "a\r\nb\r\n"},
      {"one line without a line end", "abc", "abc\r\n"},
      {"CR-only lines", "a\rb\r", "a\r\nb\r\n"},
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
    // The list must be alone in the directory: a temporary left behind would show up here.
    EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{"list.xml"});
  }
}

TEST_F(NormalizeTest, ListElsewhereByPathAndHugeLine) {
  // The working directory is a different one from the list's, so the last check shows that no
  // temporary is put there.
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
  // A FIFO with no writer: opening it to read would wait for one.
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  // No name, a missing file, a directory, a FIFO and a device: none is a regular file to rewrite,
  // and each is passed over without a message. The missing one must not be created either.
  NormalizeLineEnds("");
  NormalizeLineEnds("missing.xml");
  NormalizeLineEnds("adir");
  NormalizeLineEnds("fifo");
  NormalizeLineEnds("/dev/null");
  EXPECT_EQ(FilesIn(dir.dir()), (std::set<std::string>{"adir", "fifo"}));
  EXPECT_TRUE(console.messages.empty());
}

TEST_F(NormalizeTest, AlreadyNormalListIsLeftUntouched) {
  ScopedChdir in(dir.dir());
  const std::string normal = "<?xml?>\r\n<list>\r\n" + std::string(300000, 'n') + "\r\n</list>\r\n";
  for (const std::string& content : {normal, std::string()}) {
    dir.Write("list.xml", content);
    // Times from the past, so a rewrite could not keep them by chance.
    timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "list.xml", old, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, ".", old, 0), 0);
    FileId before = IdOf("list.xml");
    NormalizeLineEnds("list.xml");
    FileId after = IdOf("list.xml");
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
    EXPECT_EQ(dir.Read("list.xml"), content);
    // No temporary of the list was made and removed beside it either; a
    // long list may get the record of its check there
    // (list_check_record_test.cpp), a short one leaves the directory as it was.
    std::set<std::string> files = FilesIn(dir.dir());
    if (content.size() < normal.size()) {
      EXPECT_EQ(IdOf(".").mtime.tv_sec, 1000000000);
    }
    files.erase(".list.xml-checked");
    EXPECT_EQ(files, std::set<std::string>{"list.xml"});
  }
}

TEST_F(NormalizeTest, ListOnAnotherFileSystemIsReplacedThere) {
  struct stat shm {
  }, tmp{};
  // A rename cannot cross file systems, so the new list has to be made beside the old one and not
  // in the working directory. With both on one device the test would show nothing, hence the skip.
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
  // A list that has gone missing gives n = 0, and so a failed comparison below in place of a
  // crash.
  std::size_t n = f ? std::fread(buf, 1, sizeof buf, f) : 0;
  if (f) std::fclose(f);
  // Removed before the checks, so that /dev/shm is left as it was whatever they find.
  std::filesystem::remove_all(other);
  EXPECT_EQ(std::string(buf, n), "a\r\nb\r\nc\r\n");
  EXPECT_TRUE(FilesIn(dir.dir()).empty());
}

TEST_F(NormalizeTest, TheListKeepsItsPermissionBits) {
  ScopedChdir in(dir.dir());
  dir.Write("list.xml", "a\nb\n");
  // The file that replaces the list is a new one and would get default bits; the old ones have to
  // be carried over to it.
  ASSERT_EQ(::chmod(dir.Path("list.xml").c_str(), 0640), 0);
  NormalizeLineEnds("list.xml");
  EXPECT_EQ(dir.Read("list.xml"), "a\r\nb\r\n");
  EXPECT_EQ(ModeOf(dir.Path("list.xml")), 0640u);
  EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{"list.xml"});
}

TEST_F(NormalizeTest, FullDiskKeepsTheListAndTheDoorGoesOn) {
  ScopedChdir in(dir.dir());
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i) + "\n";
  dir.Write("list.xml", content);
  int code = 0;
  {
    // The content is 208,890 bytes and one CR more per line is to be written, so a limit of half
    // the content stops the writing part way. The cap ends with the block, before the results are
    // read.
    FileSizeCap cap(content.size() / 2);
    code = RunToEnd([] { NormalizeLineEnds("list.xml"); });
  }
  EXPECT_EQ(code, -1);  // returned: the wall comes next
  EXPECT_EQ(dir.Read("list.xml"), content);
  EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{"list.xml"});
  ASSERT_EQ(console.messages.size(), 1u);
  // "File too large" is the system's text for a write past the size limit.
  EXPECT_EQ(console.messages[0],
            "The one-liner list list.xml was not rewritten with CR LF line ends (write: File too "
            "large); the wall is shown from it as it stands.");
}

TEST_F(NormalizeTest, HangUpWhileRewritingLeavesNoTemporary) {
  ScopedChdir in(dir.dir());
  std::string content;
  for (int i = 0; i < 30000; ++i) content += "line " + std::to_string(i) + "\n";  // 4 blocks
  dir.Write("list.xml", content);
  // The carrier is of interest only for a remote caller, so the door must not be in local mode.
  door.localMode = false;
  // Looks: the last line's, then one before each block rewritten (the check
  // found the first block bad): the fifth, three blocks in, finds the carrier gone.
  SetCommLine(std::make_unique<CarrierFor>(4));
  // A hang-up ends the door with 0, unlike the -1 of a normal return.
  EXPECT_EQ(RunToEnd([] { NormalizeLineEnds("list.xml"); }), 0);
  // Takes the carrierless line away again, so that nothing after this meets a caller who has hung
  // up.
  SetCommLine(nullptr);
  EXPECT_EQ(dir.Read("list.xml"), content);
  EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{"list.xml"});
  ASSERT_FALSE(console.messages.empty());
  EXPECT_EQ(console.messages.back(), "User Hung up!  Returning to BBS!");
}

TEST_F(NormalizeTest, EndSignalStopsTheReading) {
  ScopedChdir in(dir.dir());
  dir.Write("list.xml", "a\nb\n");
  SimulateSignals(false, true);
  EXPECT_EQ(RunToEnd([] { NormalizeLineEnds("list.xml"); }), 0);
  SimulateSignals(false, false);
  EXPECT_EQ(dir.Read("list.xml"), "a\nb\n");
  EXPECT_EQ(FilesIn(dir.dir()), std::set<std::string>{"list.xml"});
}

// ---- The wall --------------------------------------------------------------

TEST(CutValue, Cases) {
  // The value runs from after the first > to the next <. That gives "b>c" for "a>b>c<d<e", nothing
  // for nested tags, where a < follows at once, and nothing when the only > ends the line. Without
  // any tag the whole line is the value. References stay as written; WallValue is what resolves
  // them.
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

TEST(WallValue, ValuesOfAUtf8ListInCodePage437) {
  // Byte 82 is é in code page 437, reached from the UTF-8 letter and from both references. Literal
  // bytes are converted only when the list declares UTF-8, while references are resolved either
  // way. What has no printable place in the code page becomes a question mark. C0 BC is an
  // overlong form of <; each of its bytes gives a question mark, so it never turns into markup. C2
  // 9B is a control character that some terminals take for ESC[, and it gives one question mark.
  struct Case {
    const char* name;
    std::string line;
    std::string utf8List;   // the value from a list that declares UTF-8
    std::string otherList;  // from any other list: the bytes as they stand
  } cases[] = {
      {"literal and reference alike", "<t>Café &#233; &#xE9;</t>", "Caf\x82 \x82 \x82",
       "Café \x82 \x82"},
      {"lines and blocks", "<t>╔═╗ ░▒▓ &#9608;</t>", "\xC9\xCD\xBB \xB0\xB1\xB2 \xDB",
       "╔═╗ ░▒▓ \xDB"},
      {"a character the code page lacks", "<t>5 € &#8364;</t>", "5 ? ?", "5 € ?"},
      {"the glyph of a control byte", "<t>☺&#9786;</t>", "??", "☺?"},
      {"bytes that are no UTF-8", "<t>Caf\x82 \xFF!</t>", "Caf? ?!", "Caf\x82 \xFF!"},
      {"an overlong form",
       "<t>\xC0\xBC"
       "b\xC0\xBE</t>",
       "??b??",
       "\xC0\xBC"
       "b\xC0\xBE"},
      {"a UTF-8 control character",
       "<t>a\xC2\x9B"
       "2Jb</t>",
       "a?2Jb",
       "a\xC2\x9B"
       "2Jb"},
      {"ascii and pipe codes", "<t>|14Fish &amp; chips</t>", "|14Fish & chips", "|14Fish & chips"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WallValue(c.line, ListEncoding::kUtf8).str(), c.utf8List) << c.name;
    EXPECT_EQ(WallValue(c.line, ListEncoding::kCp437).str(), c.otherList) << c.name;
  }
  // Lower case, to show that the name of the encoding is matched without regard to case.
  EXPECT_EQ(ListEncodingOf("<?xml version=\"1.0\" encoding=\"utf-8\"?>"), ListEncoding::kUtf8);
  EXPECT_EQ(ListEncodingOf("<?xml version=\"1.0\"?>"), ListEncoding::kCp437);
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

// Seven lines, with the text on the third, the alias on the fourth and the BBS name on the fifth.
// The wall goes by these places and not by tag names, which is why other tests can write two empty
// lines and then <t>, <a> and <b>.
std::string Group(const std::string& text, const std::string& alias, const std::string& bbs) {
  return "  <oneliner>\r\n    <id>1</id>\r\n    <text>" + text + "</text>\r\n    <alias>" + alias +
         "</alias>\r\n    <bbsname>" + bbs + "</bbsname>\r\n    <posted>x</posted>\r\n" +
         "  </oneliner>\r\n";
}

// Exactly two lines, as the first group is looked for from the third line on.
const std::string kHeader = "<?xml version=\"1.0\"?>\r\n<oneliners>\r\n";

TEST_F(WallTest, SendsTheWallBytes) {
  // The second group adds a reference, which is sent as a plain &, and a pipe code in the alias,
  // which overrides the white put before it.
  UseList(kHeader + Group("Hi", "Sam", "Home BBS") + Group("Fish &amp; chips", "|14Pix", "Cave"));
  FakeLine& caller = AttachCaller();
  ASSERT_EQ(RunToEnd(ShowOneliners), -1);
  EXPECT_EQ(caller.sent,
            "\x1b[0;37mHi[\x1b[1;37mSam\x1b[0;37m] - \x1b[1;34mHome BBS\r\n"
            "\x1b[0;37mFish & chips[\x1b[1;37m\x1b[1;33mPix\x1b[0;37m] - \x1b[1;34mCave\r\n"
            "\x1b[0;37m -------------------------------------------------------------------------"
            "--\r\n");
}

TEST_F(WallTest, LongFirstOneLinerLeavesTheOthersInPlace) {
  // 55 escaped ampersands: the posted form passes 255 bytes.
  std::string text;
  // 55 is as much as the compose prompt takes; at five bytes a reference that makes 275.
  for (int i = 0; i < 55; ++i) text += "&amp;";
  std::string lf = "<?xml?>\n<oneliners>\n";
  auto group = [](const std::string& t, const std::string& a, const std::string& b) {
    return "  <oneliner>\n    <id>1</id>\n    <text>" + t + "</text>\n    <alias>" + a +
           "</alias>\n    <bbsname>" + b + "</bbsname>\n    <posted>x</posted>\n  </oneliner>\n";
  };
  // The closing tag has no line end, so the check completes that line as well.
  dir.Write("list.xml", lf + group(text, "Amp", "B1") + group("Second", "Bob", "B2") +
                            group("Third", "Cy", "B3") + "</oneliners>");
  {
    ScopedChdir in(dir.dir());
    NormalizeLineEnds("list.xml");
  }
  settings.dataFileName = dir.Path("list.xml");
  FakeLine& caller = AttachCaller();
  ShowOneliners();
  // The display reader keeps 255 bytes of the line: indentation and tag take
  // 10, which leaves 49 whole references.
  std::string first =
      "\x1b[0;37m" + std::string(49, '&') + "[\x1b[1;37mAmp\x1b[0;37m] - \x1b[1;34mB1\r\n";
  EXPECT_EQ(caller.sent.substr(0, first.size()), first);
  // If the rest of the overlong line were read as a line of its own, every later value would move
  // down one place and these two rows would come out wrong.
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
  // The colour code in front of the bracket is cut off along with it, so white stays in force up
  // to the BBS name's own colour.
  EXPECT_EQ(caller.sent.substr(0, expected.size()), expected);
}

TEST_F(WallTest, ShortFilesAndPartialLastGroup) {
  const std::string sep =
      "\x1b[0;37m ---------------------------------------------------------------------------\r\n";
  // A row is sent once the line with the BBS name has been reached, even if that line is empty or
  // has no line end. A group that stops sooner gives nothing. The separator closes the wall in
  // every case, with or without rows.
  struct Case {
    const char* name;
    std::string list;
    std::string sent;
  } cases[] = {
      {"empty file", "", sep},
      {"header only", kHeader, sep},
      // No phantom "[] -" row for what follows the last group.
      {"closing tag on its own line", kHeader + "</oneliners>\r\n", sep},
      {"group cut short", kHeader + "\r\n\r\n<t>only text</t>\r\n", sep},
      {"group up to its alias", kHeader + "\r\n\r\n<t>x</t>\r\n<a>y</a>\r\n", sep},
      {"group ending with its BBS name", kHeader + "\r\n\r\n<t>x</t>\r\n<a>y</a>\r\n<b>z</b>",
       "\x1b[0;37mx[\x1b[1;37my\x1b[0;37m] - \x1b[1;34mz\r\n" + sep},
      {"empty BBS name line", kHeader + "\r\n\r\n<t>x</t>\r\n<a>y</a>\r\n\r\n",
       "\x1b[0;37mx[\x1b[1;37my\x1b[0;37m] - \x1b[1;34m\r\n" + sep},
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

// The one-liners the caller was sent, one string each.
std::vector<std::string> WallLines(const std::string& sent) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Takes only text that a CR LF follows; anything after the last one is left out.
  for (std::size_t end; (end = sent.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(sent.substr(at, end - at));
  if (!lines.empty()) lines.pop_back();  // the closing separator
  return lines;
}

TEST_F(WallTest, OneLinersStopWhereTheRowsEnd) {
  const std::string two(90, 'w');  // with "[a] - b" two rows
  std::string exact(80 - 7, 'e');  // "[a] - b" fills row 80: two rows on the local console
  // Fourteen rows are there for one-liners: fourteen of one row, or seven of two. After thirteen
  // short ones a single row is left, too few for the long one, and the wall ends at 13. Twelve
  // short ones and a long one use 12 + 2 = 14 rows, so all 13 are shown.
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::size_t shown;
  } cases[] = {
      {"twenty one-liners", std::vector<std::string>(20, "short"), 14},
      {"two rows each", std::vector<std::string>(20, two), 7},
      {"a full row wraps at once", std::vector<std::string>(20, exact), 7},
      // No room for the two-row one: the short ones after it are not shown either.
      {"one that no longer fits ends the wall",
       [&] {
         std::vector<std::string> t(13, "short");
         t.push_back(two);
         t.insert(t.end(), 5, "short");
         return t;
       }(),
       13},
      {"exactly fourteen rows",
       [&] {
         std::vector<std::string> t(12, "short");
         t.push_back(two);
         return t;
       }(),
       13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string list = kHeader;
    // Alias and BBS name are one letter each, so "[a] - b" adds seven columns to every text.
    for (const std::string& t : c.texts) list += Group(t, "a", "b");
    UseList(list);
    FakeLine& caller = AttachCaller();
    ShowOneliners();
    std::vector<std::string> lines = WallLines(caller.sent);
    EXPECT_EQ(lines.size(), c.shown);
    // The closing separator has its own place and is sent even when one-liners were left out.
    EXPECT_NE(caller.sent.rfind(" ---"), std::string::npos);
  }
}

TEST_F(WallTest, Utf8ListIsShownInCodePage437AndItsRowsCountCharacters) {
  const std::string utf8Header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<oneliners>\r\n";
  UseList(utf8Header + Group("Café &#233;", "Rémy", "╔═╗ Box"));
  FakeLine& caller = AttachCaller();
  ShowOneliners();
  EXPECT_EQ(WallLines(caller.sent),
            std::vector<std::string>{"\x1b[0;37mCaf\x82 \x82[\x1b[1;37mR\x82my\x1b[0;37m] - "
                                     "\x1b[1;34m\xC9\xCD\xBB Box"});
  EXPECT_EQ(WallListEncoding(), ListEncoding::kUtf8);

  // 70 letters in 140 bytes: one row each, so fourteen fit.
  std::string wide;
  // As characters each one-liner takes 70 + 7 = 77 columns, one row. Counted in bytes it would be
  // 147, two rows, and only seven would be shown.
  for (int i = 0; i < 70; ++i) wide += "é";
  std::string list = utf8Header;
  for (int i = 0; i < 20; ++i) list += Group(wide, "a", "b");
  UseList(list);
  caller.sent.clear();
  ShowOneliners();
  std::vector<std::string> lines = WallLines(caller.sent);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0],
            "\x1b[0;37m" + std::string(70, '\x82') + "[\x1b[1;37ma\x1b[0;37m] - \x1b[1;34mb");
}

TEST_F(WallTest, ListWithoutAUtf8DeclarationKeepsItsBytes) {
  for (const char* header :
       {"<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"CP437\"?>", "<oneliners>"}) {
    SCOPED_TRACE(header);
    // Each header stands on the first line and <oneliners> fills the second, so the group starts
    // on the third even where no XML declaration is given. The alias has the two UTF-8 bytes of é,
    // which must reach the caller as they are.
    UseList(std::string(header) + "\r\n<oneliners>\r\n" + Group("Café \x82", "R\xC3\xA9my", "x"));
    FakeLine& caller = AttachCaller();
    ShowOneliners();
    EXPECT_EQ(
        WallLines(caller.sent),
        std::vector<std::string>{"\x1b[0;37mCafé \x82[\x1b[1;37mRémy\x1b[0;37m] - \x1b[1;34mx"});
    EXPECT_EQ(WallListEncoding(), ListEncoding::kCp437);
  }
}

TEST_F(WallTest, EachPassReadsTheDeclarationAnew) {
  UseList("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<oneliners>\r\n");
  AttachCaller();
  ShowOneliners();
  EXPECT_EQ(WallListEncoding(), ListEncoding::kUtf8);
  // The encoding is kept from one wall to the next, so a list without a declaration has to set it
  // back.
  UseList(kHeader);
  ShowOneliners();
  EXPECT_EQ(WallListEncoding(), ListEncoding::kCp437);
}

// The first wall is drawn from the bytes the line-end check has just read,
// so a usual start reads the list once; every later wall reads it anew.
TEST_F(WallTest, TheFirstWallComesFromTheCheckLaterOnesFromTheFile) {
  UseList(kHeader + Group("first", "Sam", "Home"));
  std::optional<CheckedList> checked = NormalizeLineEnds(settings.dataFileName.view());
  UseList(kHeader + Group("second", "Sam", "Home"));
  FakeLine& caller = AttachCaller();
  ASSERT_TRUE(checked.has_value());
  ShowOnelinersFrom(*checked);
  EXPECT_NE(caller.sent.find("first"), std::string::npos) << caller.sent;
  caller.sent.clear();
  ShowOneliners();
  EXPECT_NE(caller.sent.find("second"), std::string::npos) << caller.sent;
}

TEST_F(WallTest, ListValuesCannotCommandTheCallersTerminal) {
  // Of the sequences in these values only the colour change gets through. The cursor query, the
  // clipboard and title strings and the device string are dropped up to their ends, and single
  // control bytes such as BEL and backspace go too. An ESC written as a reference is dropped after
  // it is resolved, so "[2J" is left as plain text. The ESC at the very end has nothing after it
  // and must not swallow what the wall sends next.
  UseList(kHeader + Group("ask\x1b[6n \x1b]0;pwned\x07ok \x1b[1;31mred", "&#27;[2J&lt;b&gt;\x08",
                          "\x1bP1$r\x1b\\Cave\x07 \x1b]52;c;aGk=\x1b\\&amp; co\x1b"));
  FakeLine& caller = AttachCaller();
  ShowOneliners();
  EXPECT_EQ(WallLines(caller.sent),
            std::vector<std::string>{"\x1b[0;37mask ok \x1b[1;31mred[\x1b[1;37m[2J<b>\x1b[0;37m] - "
                                     "\x1b[1;34mCave & co"});
}

TEST_F(WallTest, ACallerWithoutAnsiGetsNoColourSequencesFromTheList) {
  UseList(kHeader + Group("\x1b[1;33mgold\x1b[0m text", "\x1b[31mPix", "Cave\x1b[m"));
  FakeLine& caller = AttachCaller(false);
  ShowOneliners();
  EXPECT_EQ(caller.sent.find('\x1b'), std::string::npos) << caller.sent;
  EXPECT_NE(caller.sent.find("gold text[Pix] - Cave\r\n"), std::string::npos) << caller.sent;
  // The sysop's screen, which shows ESC as its glyph with ANSI off, has the plain text too.
  EXPECT_EQ(Row(1).substr(0, 22), "gold text[Pix] - Cave ");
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
  // Works on a copy, because the check may rewrite the list and the example belongs to the source
  // tree.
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
  EXPECT_EQ(Row(4).substr(0, 44), "Fish & chips are <3[Marge] - Seaside Node   ");
  EXPECT_EQ(Row(6).substr(0, 62), "Greetings from the other side of the world[Kiwi] - Aotearoa On");
  // The closing tag after the last group gives no row of its own.
  EXPECT_EQ(Row(7).substr(0, 5), " ----");
  // The text takes 41 columns and the bracket the 42nd, so the alias starts at 43. Its nine
  // letters and "] - " put the BBS name at 56.
  EXPECT_EQ(AttrAt(43, 1), 15);  // the alias in white
  EXPECT_EQ(AttrAt(56, 1), 9);   // the BBS name in light blue
}

TEST_F(WallTest, MissingListAsksForEnterAndEndsWithZero) {
  TempDir cwd;
  ScopedChdir in(cwd.dir());
  std::filesystem::create_directory(cwd.Path("adir"));
  ASSERT_EQ(::mkfifo(cwd.Path("fifo").c_str(), 0600), 0);  // no writer: never waited on
  for (const char* name : {"", "missing.xml", "adir", "fifo", "/dev/zero"}) {
    SCOPED_TRACE(name);
    settings.dataFileName = name;
    FakeLine& caller = AttachCaller();
    console.Type("x", clock.Ms() + 100);
    console.Type("\r", clock.Ms() + 200);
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
      // No temporary is left (a long normal list may have its record beside it).
      std::set<std::string> files = FilesIn(dir.dir());
      files.erase(".list.xml-checked");
      EXPECT_EQ(files, std::set<std::string>{"list.xml"});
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

// ---- The wall's pages ------------------------------------------------------

class WallPagesTest : public WallTest {
 protected:
  // One-liners "n<i>..." of the given texts, newest first.
  void UseTexts(const std::vector<std::string>& texts) {
    std::string list = kHeader;
    for (std::size_t i = 0; i < texts.size(); ++i) list += Group(Text(i, texts[i]), "a", "b");
    UseList(list + "</oneliners>\r\n");
    texts_ = texts;
  }
  // (Appended piece by piece: gcc 12 for arm64 warns of an overlap in
  // "n" + std::string that is none.)
  static std::string Text(std::size_t i, const std::string& rest) {
    std::string text = "n";
    text += std::to_string(i);
    text += rest;
    return text;
  }
  // The numbers of the one-liners the page just drawn showed, in order.
  std::vector<std::size_t> DrawPage(FakeLine& caller) {
    caller.sent.clear();
    EXPECT_EQ(RunToEnd(ShowOneliners), -1);
    std::vector<std::size_t> shown;
    for (const std::string& l : WallLines(caller.sent)) {
      std::size_t n = l.find('n');
      shown.push_back(std::stoul(l.substr(n + 1)));
    }
    return shown;
  }
  int RowsOf(std::size_t i) const {
    return RowsTaken({"|07" + Text(i, texts_[i]), std::string("[|15a|07]"), std::string(" - |09b")},
                     kWallColumns);
  }
  std::vector<std::string> texts_;
};

// n short texts, the one at `at` replaced by `tall`.
std::vector<std::string> OneTall(std::size_t n, std::size_t at, const std::string& tall) {
  std::vector<std::string> texts(n, "");
  texts[at] = tall;
  return texts;
}

// Page by page the wall shows every one-liner once, in the list's order,
// each page as many as fit on the wall's rows; Older after the last page
// and Newest go back to the first.
TEST_F(WallPagesTest, PagesCoverTheListInOrderAndTheLastLeadsBackToTheNewest) {
  const std::string two(90, 'w'), three(170, 't'), tall = [] {
    std::string t;
    for (int i = 0; i < 20; ++i) t += "|CR";
    return t;
  }();
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::vector<std::size_t> passedOver;  // taller than the wall: never shown
  } cases[] = {
      {"a hundred of a row", std::vector<std::string>(100, ""), {}},
      {"rows of one, two and three",
       [&] {
         std::vector<std::string> t(40, "");
         for (std::size_t i = 0; i < t.size(); ++i)
           t[i] = i % 3 == 0 ? "" : i % 3 == 1 ? two : three;
         return t;
       }(),
       {}},
      {"fifteen", std::vector<std::string>(15, ""), {}},
      {"fourteen", std::vector<std::string>(14, ""), {}},
      {"one", {""}, {}},
      {"one taller than the wall among them", OneTall(20, 5, tall), {5}},
      {"the first taller than the wall", OneTall(10, 0, tall), {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseTexts(c.texts);
    FakeLine& caller = AttachCaller();
    SelectNewestPage();
    std::vector<std::vector<std::size_t>> pages;
    for (;;) {
      std::vector<std::size_t> page = DrawPage(caller);
      if (!pages.empty() && page == pages.front()) break;
      ASSERT_FALSE(page.empty());
      ASSERT_LE(pages.size(), c.texts.size()) << "the pages never come back to the newest";
      pages.push_back(page);
      if (!WallHasPages()) break;
      SelectOlderPage();
    }
    std::vector<std::size_t> all, expected;
    for (const auto& page : pages) all.insert(all.end(), page.begin(), page.end());
    for (std::size_t i = 0; i < c.texts.size(); ++i)
      if (std::find(c.passedOver.begin(), c.passedOver.end(), i) == c.passedOver.end())
        expected.push_back(i);
    EXPECT_EQ(all, expected);
    EXPECT_EQ(WallHasPages(), pages.size() > 1);
    for (std::size_t p = 0; p < pages.size(); ++p) {
      int rows = 0;
      for (std::size_t i : pages[p]) rows += RowsOf(i);
      EXPECT_LE(rows, kWallRows) << "page " << p;
      // Full: the next page's first one-liner did not fit on it.
      if (p + 1 < pages.size()) {
        EXPECT_GT(rows + RowsOf(pages[p + 1].front()), kWallRows) << "page " << p;
      }
    }
    if (pages.size() > 1) {
      SelectOlderPage();
      SelectNewestPage();
      EXPECT_EQ(DrawPage(caller), pages.front());
      SelectOlderPage();
      EXPECT_EQ(DrawPage(caller), pages[1]);
      SelectNewestPage();
      EXPECT_EQ(DrawPage(caller), pages.front());
    }
  }
}

// A page is read from where it starts: paging deep into a long list never
// reads the list's head again, so no block of it is long enough for a look
// at the call (the carrier here is gone at the first look).
TEST_F(WallPagesTest, APageCostsItsOwnReadingWhateverTheListsSize) {
  UseTexts(std::vector<std::string>(20000, " a one-liner of some length, as they come"));
  FakeLine& caller = AttachCaller();
  SelectNewestPage();
  EXPECT_EQ(DrawPage(caller).front(), 0u);
  door.localMode = false;
  SetCommLine(std::make_unique<CarrierFor>(0));
  for (int p = 1; p <= 60; ++p) {
    SelectOlderPage();
    caller.sent.clear();
    ASSERT_EQ(RunToEnd(ShowOneliners), -1) << "page " << p << " read more than itself";
  }
  SetCommLine(nullptr);
}

// An older page that holds a line of megabytes looks at the call as the
// newest one does: a hang-up ends the door part way through it.
TEST_F(WallPagesTest, AHangUpEndsTheReadingOfAnOlderPage) {
  UseTexts(std::vector<std::string>(20, ""));
  // The 16th one-liner's first line (not examined) grows to 4 MB: the
  // newest page ends before it, the second reads through it.
  std::string list = dir.Read("list.xml");
  std::size_t group = list.rfind("  <oneliner>\r\n", list.find("n15</text>"));
  list.insert(group + 2, std::string(4 << 20, 'x'));
  UseList(list);
  FakeLine& caller = AttachCaller();
  SelectNewestPage();
  EXPECT_EQ(DrawPage(caller).size(), 14u);
  SelectOlderPage();
  door.localMode = false;
  SetCommLine(std::make_unique<CarrierFor>(2));
  EXPECT_EQ(RunToEnd(ShowOneliners), 0);
  SetCommLine(nullptr);
  ASSERT_FALSE(console.messages.empty());
  EXPECT_EQ(console.messages.back(), "User Hung up!  Returning to BBS!");
}

// A list replaced (a download by another call on the node) or changed while
// the caller reads an older page: the next wall is the new list's newest.
TEST_F(WallPagesTest, AListReplacedOrChangedStartsOverAtTheNewestPage) {
  for (bool replaced : {true, false}) {
    SCOPED_TRACE(replaced ? "replaced" : "changed in place");
    UseTexts(std::vector<std::string>(40, ""));
    FakeLine& caller = AttachCaller();
    SelectNewestPage();
    DrawPage(caller);
    SelectOlderPage();
    EXPECT_EQ(DrawPage(caller).front(), 14u);
    SelectOlderPage();
    std::vector<std::string> other(40, " new");
    if (replaced) {
      UseTexts(other);
    } else {
      std::string list = dir.Read("list.xml");
      FILE* f = std::fopen(settings.dataFileName.str().c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      std::fputs((list.substr(0, list.size() - 2) + "\r\n\r\n").c_str(), f);  // longer
      std::fclose(f);
    }
    std::vector<std::size_t> page = DrawPage(caller);
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.front(), 0u);
  }
}

// An older page of a list in UTF-8 shows its letters as the newest does.
TEST_F(WallPagesTest, AnOlderPageOfAUtf8ListShowsItsLetters) {
  std::string list = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<oneliners>\r\n";
  for (int i = 0; i < 20; ++i) list += Group("Café " + std::to_string(i), "Rémy", "╔═╗");
  UseList(list);
  FakeLine& caller = AttachCaller();
  SelectNewestPage();
  ShowOneliners();
  SelectOlderPage();
  caller.sent.clear();
  ShowOneliners();
  std::vector<std::string> lines = WallLines(caller.sent);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "\x1b[0;37mCaf\x82 14[\x1b[1;37mR\x82my\x1b[0;37m] - \x1b[1;34m\xC9\xCD\xBB");
  EXPECT_EQ(WallListEncoding(), ListEncoding::kUtf8);
}
