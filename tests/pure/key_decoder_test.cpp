/*
 * Drives KeyDecoder with terminal input and checks the PC key bytes that come out. Feed takes a
 * byte and the time it arrived, Tick lets time pass without input, and HasKey and PopKey empty the
 * queue. An ESC may be a key or the start of a sequence, so the decoder holds it until more bytes
 * or the end of a wait decide. The clock is just a number passed in, so the tests need no
 * sleeping.
 */
#include "pure/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds chunks at the given times, lets time run to the end, returns the keys.
struct Chunk {
  std::string bytes;
  // Times should not go backwards from one chunk to the next, as they stand for a running clock.
  std::int64_t atMs;
};

// The queue is emptied after every chunk, so its limited size plays no part here.
std::string Decode(const std::vector<Chunk>& chunks, std::int64_t endMs) {
  KeyDecoder d;
  std::string keys;
  for (const Chunk& c : chunks) {
    for (char b : c.bytes) d.Feed(static_cast<std::uint8_t>(b), c.atMs);
    while (d.HasKey()) keys += static_cast<char>(d.PopKey());
  }
  // Settles what is still undecided after the last byte, such as a lone ESC.
  d.Tick(endMs);
  while (d.HasKey()) keys += static_cast<char>(d.PopKey());
  return keys;
}

std::string Decode(const std::string& bytes) {
  // All bytes arrive at time 0, and 1000 ms is far beyond the wait, so the closing tick leaves
  // nothing pending.
  return Decode({{bytes, 0}}, 1000);
}

// An extended key is two bytes, a NUL and then the scan code: Ext(72), the up arrow, is "\0H".
// That is why a typed NUL has to be dropped.
std::string Ext(int scan) {
  return std::string(1, '\0') + static_cast<char>(scan);
}

// Some inputs are split into two literals because a hex escape takes in all hex digits after it:
// "\x1b" directly followed by c would be read as one escape.
struct Case {
  const char* name;
  std::string in;
  std::string out;
};

TEST(KeyDecoder, TranslatesTerminalBytesToPcKeys) {
  const std::vector<Case> cases = {
      {"printable", "aZ 9~", "aZ 9~"},
      {"cr", "\r", "\r"},
      {"lone lf", "\n", "\r"},
      {"cr lf is one enter", "a\r\nb", "a\rb"},
      {"two enters", "\r\r", "\r\r"},
      {"lf cr", "\n\r", "\r\r"},
      {"delete", "\x7f", "\b"},
      {"backspace", "\b", "\b"},
      {"tab", "\t", "\t"},
      {"ctrl key", "\x03", "\x03"},
      {"nul dropped", std::string("a\0b", 3), "ab"},
      {"up", "\x1b[A", Ext(72)},
      {"down", "\x1b[B", Ext(80)},
      {"right", "\x1b[C", Ext(77)},
      {"left", "\x1b[D", Ext(75)},
      {"ss3 up", "\x1bOA", Ext(72)},
      {"home", "\x1b[H", Ext(71)},
      {"end", "\x1b[F", Ext(79)},
      {"ss3 home", "\x1bOH", Ext(71)},
      {"vt home", "\x1b[1~", Ext(71)},
      {"rxvt home", "\x1b[7~", Ext(71)},
      {"vt end", "\x1b[4~", Ext(79)},
      {"rxvt end", "\x1b[8~", Ext(79)},
      {"pgup", "\x1b[5~", Ext(73)},
      {"pgdn", "\x1b[6~", Ext(81)},
      {"ins", "\x1b[2~", Ext(82)},
      {"del", "\x1b[3~", Ext(83)},
      {"xterm f1", "\x1bOP", Ext(59)},
      {"xterm f4", "\x1bOS", Ext(62)},
      {"vt f1", "\x1b[11~", Ext(59)},
      {"vt f4", "\x1b[14~", Ext(62)},
      {"f5", "\x1b[15~", Ext(63)},
      {"f6", "\x1b[17~", Ext(64)},
      {"f10", "\x1b[21~", Ext(68)},
      {"linux f1", "\x1b[[A", Ext(59)},
      {"linux f5", "\x1b[[E", Ext(63)},
      {"ctrl up", "\x1b[1;5A", Ext(72)},
      {"shift f1", "\x1b[1;2P", Ext(59)},
      {"ctrl del", "\x1b[3;5~", Ext(83)},
      {"ss3 modifier", "\x1bO5P", Ext(59)},
      {"alt c",
       "\x1b"
       "c",
       Ext(46)},
      {"alt shift h", "\x1bH", Ext(35)},
      {"alt o then letter", "\x1bOx", Ext(24) + "x"},
      {"f11 unknown", "\x1b[23~x", "x"},
      {"cursor report dropped", "\x1b[12;40Rx", "x"},
      {"mouse report dropped", "\x1b[<0;3;4Mx", "x"},
      {"overlong dropped whole", "\x1b[" + std::string(40, '1') + "~x", "x"},
      {"intermediate dropped", "\x1b[ qx", "x"},
      {"linux unknown", "\x1b[[Zx", "x"},
      {"esc esc", "\x1b\x1b[A", std::string("\x1b") + Ext(72)},
      {"esc then enter", "\x1b\r", "\x1b\r"},
      {"alt digit dropped",
       "\x1b"
       "1x",
       "x"},
      {"utf8 e acute", "\xc3\xa9", "\x82"},
      {"utf8 box", "\xe2\x95\x94", "\xc9"},
      {"utf8 nbsp", "\xc2\xa0", "\xff"},
      {"utf8 outside cp437",
       "\xe2\x82\xac"
       "a",
       "a"},
      {"utf8 emoji",
       "\xf0\x9f\x98\x80"
       "a",
       "a"},
      {"utf8 smiley is no ctrl-a",
       "\xe2\x98\xba"
       "a",
       "a"},
      {"utf8 cut short",
       "\xc3"
       "a",
       "a"},
      {"stray continuation",
       "\xa9"
       "a",
       "a"},
      {"utf8 overlong e acute is no character", "\xe0\x83\xa9\xc1\xa9z", "z"},
      {"utf8 surrogate", "\xed\xa0\x80z", "z"},
      {"utf8 past U+10FFFF", "\xf4\x90\x80\x80z", "z"},
      {"utf8 after an overlong lead", "\xe0\x80\xc3\xa9", "\x82"},
      {"after an unknown", "\x1b[99~\x1b[A", Ext(72)},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.name;
}

TEST(KeyDecoder, AltLettersGiveTheirScanCodes) {
  const std::string letters = "QWERTYUIOPASDFGHJKLZXCVBNM";
  // The scan codes run on within a keyboard row and jump between rows: Q to P are 16 to 25, A to L
  // 30 to 38, Z to M 44 to 50.
  const int scans[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                       33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};
  for (std::size_t i = 0; i < letters.size(); ++i) {
    char upper = letters[i];
    char lower = static_cast<char>(upper - 'A' + 'a');
    EXPECT_EQ(Decode(std::string("\x1b") + lower), Ext(scans[i])) << lower;
    // ESC O is also where SS3 starts: Alt-O comes out once its wait runs out.
    EXPECT_EQ(Decode(std::string("\x1b") + upper), Ext(scans[i])) << upper;
  }
}

TEST(KeyDecoder, LoneEscWaitsThenComesAlone) {
  KeyDecoder d;
  // With nothing undecided there is no deadline, which is reported as -1.
  EXPECT_EQ(d.MsUntilDecision(0), -1);
  d.Feed(27, 1000);
  EXPECT_FALSE(d.HasKey());
  EXPECT_EQ(d.MsUntilDecision(1000), KeyDecoder::kEscWaitMs);
  EXPECT_EQ(d.MsUntilDecision(1030), KeyDecoder::kEscWaitMs - 30);
  // The wait is 50 ms from the ESC at 1000: at 1049 it is still open, at 1050 it is over.
  d.Tick(1049);
  EXPECT_FALSE(d.HasKey());
  d.Tick(1050);
  ASSERT_TRUE(d.HasKey());
  EXPECT_EQ(d.PopKey(), 27);
  EXPECT_FALSE(d.HasKey());
  EXPECT_EQ(d.MsUntilDecision(1050), -1);
}

TEST(KeyDecoder, LateByteAfterEscIsAKeyOfItsOwn) {
  // The wait ran out before the letter came, though nobody ticked.
  EXPECT_EQ(Decode({{"\x1b", 0}, {"c", 60}}, 100),
            "\x1b"
            "c");
  // Once the ESC has come out alone, '[' and 'A' are ordinary characters and no up arrow is made
  // of them.
  EXPECT_EQ(Decode({{"\x1b", 0}, {"[A", 80}}, 200), "\x1b[A");
}

TEST(KeyDecoder, SequencesSplitAcrossReadsStillDecode) {
  // The bytes join up because they arrive within the wait; the split between reads does not
  // matter.
  EXPECT_EQ(Decode({{"\x1b", 0}, {"[", 5}, {"1", 10}, {"5~", 20}}, 1000), Ext(63));
  EXPECT_EQ(Decode({{"\x1b", 0}, {"O", 10}, {"P", 20}}, 1000), Ext(59));
  EXPECT_EQ(Decode({{"\x1b", 0}, {"h", 30}}, 1000), Ext(35));
  EXPECT_EQ(Decode({{"\xc3", 0}, {"\xa9", 10}}, 1000), "\x82");
  EXPECT_EQ(Decode({{"\r", 0}, {"\n", 10}}, 1000), "\r");
}

TEST(KeyDecoder, UnfinishedSequenceIsDroppedWhenItsWaitEnds) {
  // Unlike a lone ESC, a sequence that has already begun is no key, so it yields nothing when its
  // time is up. The x at 100 ms then stands for itself.
  EXPECT_EQ(Decode({{"\x1b[1;", 0}, {"x", 100}}, 200), "x");
  EXPECT_EQ(Decode({{"\xe2\x95", 0}, {"x", 100}}, 200), "x");
}

TEST(KeyDecoder, FinishDecidesAtOnce) {
  KeyDecoder d;
  d.Feed('q', 0);
  d.Feed(27, 0);
  // Ends the wait without a tick: the ESC fed at time 0 becomes a key at once, behind the q
  // already queued.
  d.Finish();
  EXPECT_EQ(d.PopKey(), 'q');
  EXPECT_EQ(d.PopKey(), 27);
  EXPECT_FALSE(d.Pending());
}

TEST(KeyDecoder, FullQueueDropsKeysButNeverSplitsAPair) {
  KeyDecoder d;
  // The queue holds 64 bytes. After 63 there is one place left, too few for the two bytes of an up
  // arrow; half a pair would make the reader take the next key for a scan code.
  for (int i = 0; i < 63; ++i) d.Feed('a', 0);
  d.Feed(27, 0);
  d.Feed('[', 0);
  d.Feed('A', 0);  // no room for both bytes: dropped
  d.Feed('b', 0);  // the last free place
  d.Feed('c', 0);  // full
  std::string keys;
  while (d.HasKey()) keys += static_cast<char>(d.PopKey());
  EXPECT_EQ(keys, std::string(63, 'a') + "b");
}

}  // namespace
