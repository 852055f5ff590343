// Keys from terminal bytes: characters, escape sequences of the common
// terminals, the lone ESC, Alt with a key, the terminal's answers and
// control strings taken out whole from among the keys, Ctrl-C, characters
// of an 8-bit set, and streams of noise.
#include "hosts/terminal/terminal_keys.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "hosts/terminal/terminal_questions.h"
#include "pc/console.h"

namespace {

Text Ext(char scanCode) { return Text{'\0', scanCode}; }
char Scan(int code) { return static_cast<char>(code); }
Text Ch(int byte) { return Text(1, static_cast<char>(byte)); }

std::string Show(const std::vector<Text>& keys) {
  std::string out;
  for (const Text& key : keys) {
    for (unsigned char c : key) out += std::to_string(c) + ' ';
    out += "| ";
  }
  return out;
}

std::vector<Text> TakeAll(KeyDecoder& decoder, bool settled) {
  std::vector<Text> keys;
  for (Text key = decoder.Take(settled); !key.empty(); key = decoder.Take(settled)) keys.push_back(key);
  return keys;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<Text> keys;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"letters", "aZ9 ", {Ch('a'), Ch('Z'), Ch('9'), Ch(' ')}},
      {"Enter as CR", "\r", {Ch(13)}},
      {"Enter as LF", "\n", {Ch(13)}},
      {"Backspace DEL", "\x7f", {Ch(8)}},
      {"Backspace BS", "\x08", {Ch(8)}},
      {"TAB", "\t", {Ch(9)}},
      {"umlauts", "äöüß", {Ch(0x84), Ch(0x94), Ch(0x81), Ch(0xE1)}},
      {"micro sign", "µ", {Ch(0xE6)}},
      {"no code page form", "€x", {Ch('x')}},
      // A typed arrow glyph has the code page position of ESC; it must not end the program.
      {"glyph of a control position", "←", {}},
      {"up", "\x1b[A", {Ext(scan::Up)}},
      {"down", "\x1b[B", {Ext(scan::Down)}},
      {"right", "\x1b[C", {Ext(scan::Right)}},
      {"left", "\x1b[D", {Ext(scan::Left)}},
      {"application cursor", "\x1bOA\x1bOB\x1bOC\x1bOD",
       {Ext(scan::Up), Ext(scan::Down), Ext(scan::Right), Ext(scan::Left)}},
      {"ctrl+up", "\x1b[1;5A", {Ext(scan::Up)}},
      {"home end xterm", "\x1b[H\x1b[F", {Ext(scan::Home), Ext(scan::End)}},
      {"home end SS3", "\x1bOH\x1bOF", {Ext(scan::Home), Ext(scan::End)}},
      {"home end vt220", "\x1b[1~\x1b[4~", {Ext(scan::Home), Ext(scan::End)}},
      {"home end rxvt", "\x1b[7~\x1b[8~", {Ext(scan::Home), Ext(scan::End)}},
      {"insert delete", "\x1b[2~\x1b[3~", {Ext(scan::Insert), Ext(scan::Delete)}},
      {"shift+delete", "\x1b[3;2~", {Ext(scan::Delete)}},
      {"page keys", "\x1b[5~\x1b[6~", {Ext(scan::PageUp), Ext(scan::PageDown)}},
      {"F1-F4 SS3", "\x1bOP\x1bOS", {Ext(59), Ext(62)}},
      {"F1 vt220", "\x1b[11~", {Ext(59)}},
      {"F1 Linux console", "\x1b[[A", {Ext(59)}},
      {"F5 F6 F10", "\x1b[15~\x1b[17~\x1b[21~", {Ext(63), Ext(64), Ext(68)}},
      {"mouse report is no key", "\x1b[<0;10;5Mx", {Ch('x')}},
      {"unknown sequence is no key", "\x1b[99~x", {Ch('x')}},
      {"keys around a sequence", "a\x1b[Ab", {Ch('a'), Ext(scan::Up), Ch('b')}},
      // ESC with a key at once is Alt with that key: an extended key, never ESC
      // and never the key.
      {"Alt+letters", "\x1bq\x1bp\x1b" "a\x1bl\x1bz\x1bM", {Ext(16), Ext(25), Ext(30), Ext(38), Ext(44), Ext(50)}},
      {"Alt+digits", "\x1b" "1\x1b" "9\x1b" "0", {Ext(120), Ext(Scan(128)), Ext(Scan(129))}},
      {"Alt+punctuation", "\x1b-\x1b=\x1b;\x1b/", {Ext(Scan(130)), Ext(Scan(131)), Ext(39), Ext(53)}},
      {"Alt+a character the PC has no Alt key for", "\x1b!\x1bäx", {Ch('x')}},
      {"Alt+Enter", "\x1b\r", {Ext(0x1C)}},
      {"Alt+Enter as LF", "\x1b\nx", {Ext(0x1C), Ch('x')}},
      {"Alt+Backspace as DEL and as BS", "\x1b\x7f\x1b\x08", {Ext(0x0E), Ext(0x0E)}},
      {"Alt+Tab", "\x1b\t", {Ext(Scan(0xA5))}},
      {"Alt+Esc", "\x1b\x1bx", {Ext(0x01), Ch('x')}},
      {"Alt+Ctrl with a letter or @", std::string("\x1b\x01\x1b\0x", 5), {Ch('x')}},
      {"Alt+Up as ESC before the sequence", "\x1b\x1b[A", {Ext(Scan(0x98))}},
      {"Alt+F1 as ESC before SS3", "\x1b\x1bOP", {Ext(0x68)}},
      {"Alt+Shift+Tab, which the PC has not", "\x1b\x1b[Zx", {Ch('x')}},
      {"the Alt modifier", "\x1b[1;3A\x1b[3;3~\x1b[1;7D\x1b[15;3~\x1bO3P\x1b[24;4~",
       {Ext(Scan(0x98)), Ext(Scan(0xA3)), Ext(Scan(0x9B)), Ext(0x6C), Ext(0x68), Ext(Scan(0x8C))}},
      {"Shift and Ctrl keep the key", "\x1b[1;2B\x1b[5;5~", {Ext(scan::Down), Ext(scan::PageUp)}},
      {"malformed UTF-8 dropped", "\xc3(\x80\xff", {Ch('(')}},
      // The terminal's answers to the host's questions are no keys.
      {"device attributes", "a\x1b[?63;1;2;4;6;9;15;16;22;28;29;42;44;52cb", {Ch('a'), Ch('b')}},
      {"largest sixel image", "\x1b[?2;0;800;500Sx", {Ch('x')}},
      {"window size in pixels", "\x1b[4;500;800t\x1b[6;20;10tx", {Ch('x')}},
      {"kitty graphics reply", "\x1b_Gi=31;OK\x1b\\x", {Ch('x')}},
      {"kitty graphics error", "\x1b[A\x1b_Gi=31;ENOENT:no such image\x1b\\", {Ext(scan::Up)}},
      // The same in their 8-bit C1 form, one byte or UTF-8.
      {"C1 device attributes", "a\x9b?62;4cb", {Ch('a'), Ch('b')}},
      {"C1 device attributes in UTF-8", "a\xc2\x9b?62;4cb", {Ch('a'), Ch('b')}},
      {"C1 kitty graphics reply", "\x9fGi=31;OK\x9cx", {Ch('x')}},
      {"C1 kitty graphics reply in UTF-8", "\xc2\x9fGi=31;OK\xc2\x9cx", {Ch('x')}},
      {"C1 OSC ended by BEL", "\x9d" "11;rgb:0000/0000/0000\ax", {Ch('x')}},
      {"C1 DCS ended by ESC \\", "\xc2\x90" "1$r0m\x1b\\x", {Ch('x')}},
      {"C1 window size", "\x9b" "4;500;800tx", {Ch('x')}},
      {"C1 CSI key", "\x9b" "A\xc2\x9b" "B", {Ext(scan::Up), Ext(scan::Down)}},
      {"ESC before a C1 answer stays ESC", "\x1b\x9b?62cx", {Ch(27), Ch('x')}},
      // 9Bh and 9Ch inside a UTF-8 character (Ü C3 9C, ╛ E2 95 9B) introduce nothing.
      {"9Bh and 9Ch continuing characters", "Ü╛x", {Ch(0x9A), Ch(0xBE), Ch('x')}},
      {"string holding 9Ch in a character", "\x1b]2;Ü╜\x1b\\x\x9d" "2;Ü\x9cy", {Ch('x'), Ch('y')}},
      // Control strings, whatever they hold, up to ST or BEL.
      {"APC holding Enter and a CSI", "\x1b_Gi=31\r\x1b[A;OK\x1b\\x", {Ch('x')}},
      {"APC holding Ctrl-C", "\x1b_G\x03\x1b\\x", {Ch('x')}},
      {"OSC ended by BEL", "\x1b]11;rgb:0000/0000/0000\ax", {Ch('x')}},
      {"OSC ended by ST", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\x", {Ch('x')}},
      {"DCS", "\x1bP1$r0;1m\x1b\\x", {Ch('x')}},
      {"PM and SOS", "\x1b^private\x1b\\\x1bXstring\ax", {Ch('x')}},
      {"ESC ESC inside a string", "\x1b]2;a\x1b\x1b\\x", {Ch('x')}},
      {"ESC before a string stays ESC", "\x1b\x1b]0;t\ax", {Ch(27), Ch('x')}},
      // Sequences of any length are taken whole.
      {"huge CSI parameter", "\x1b[" + std::string(100000, '7') + "Ax", {Ch('x')}},
      {"huge device attributes", "\x1b[?62" + std::string(3000, ';') + "4cx", {Ch('x')}},
      {"CSI cut off by a control character", "\x1b[12\rx", {Ch(13), Ch('x')}},
      {"huge APC", "\x1b_G" + std::string(70000, 'A') + "\x1b\\x", {Ch('x')}},
  };
  return cases;
}

TEST(KeyDecoderTest, DecodesBytesAtOnce) {
  for (const Case& c : Cases()) {
    KeyDecoder decoder;
    decoder.Feed(c.bytes);
    EXPECT_EQ(Show(TakeAll(decoder, false)), Show(c.keys)) << c.name;
  }
}

// Terminals and networks cut sequences anywhere; the keys must not change.
TEST(KeyDecoderTest, DecodesBytesArrivingOneByOne) {
  for (const Case& c : Cases()) {
    KeyDecoder decoder;
    std::vector<Text> keys;
    for (char byte : c.bytes) {
      decoder.Feed(std::string_view(&byte, 1));
      for (const Text& key : TakeAll(decoder, false)) keys.push_back(key);
    }
    EXPECT_EQ(Show(keys), Show(c.keys)) << c.name;
  }
}

TEST(KeyDecoderTest, LoneEscapeWaitsForTheTimeout) {
  KeyDecoder decoder;
  decoder.Feed("\x1b");
  EXPECT_FALSE(decoder.Ready(false));
  EXPECT_EQ(decoder.Take(false), "");
  EXPECT_TRUE(decoder.Ready(true));
  EXPECT_EQ(decoder.Take(true), "\x1b");
  EXPECT_FALSE(decoder.Holding());
}

TEST(KeyDecoderTest, UnfinishedInputResolvesOnceSettled) {
  struct {
    const char* name;
    std::string bytes;
    std::vector<Text> keys;
  } cases[] = {
      // Nothing came after an introducer: Alt with its key.
      {"ESC [ then nothing", "\x1b[", {Ext(26)}},
      {"ESC O then nothing", "\x1bO", {Ext(24)}},
      {"ESC P then nothing", "\x1bP", {Ext(25)}},
      {"ESC ] then nothing", "\x1b]", {Ext(27)}},
      {"cut-off character", "\xc3", {}},
      // What came of an answer is dropped, never typed.
      {"cut-off device attributes", "\x1b[?62;4", {}},
      {"cut-off kitty reply", "\x1b_Gi=31;O", {}},
      {"cut-off key sequence", "\x1b[1;5", {}},
      {"OSC without its end, and keys typed into it", "\x1b]11;rgb:0\rabc", {}},
      {"C1 CSI then nothing", "\x9b", {}},
      {"C1 CSI in UTF-8 then nothing", "\xc2\x9b", {}},
      {"cut-off C1 device attributes", "\xc2\x9b?62;4", {}},
      {"ESC ESC [ then nothing", "\x1b\x1b[", {}},
      {"ESC before a cut-off string", "\x1b\x1b]11;rgb", {Ch(27)}},
  };
  for (const auto& c : cases) {
    KeyDecoder decoder;
    decoder.Feed(c.bytes);
    EXPECT_TRUE(TakeAll(decoder, false).empty()) << c.name;
    EXPECT_EQ(Show(TakeAll(decoder, true)), Show(c.keys)) << c.name;
    EXPECT_FALSE(decoder.Holding()) << c.name;
  }
}

// The answers are handed over whole and in order, as soon as they are
// complete, whether or not keys are taken meanwhile; a key typed before an
// answer waits where it is.
// The answers are handed over whole and in order, in their 7-bit form
// also where they came as C1 controls.
TEST(KeyDecoderTest, HandsOverTheAnswersWhole) {
  const std::vector<std::string> answers = {"\x1b_Gi=31;OK\x1b\\", "\x1b[?2;0;800;500S", "\x1b[14;2t",
                                            "\x1b[?62;4;22c"};
  const struct {
    const char* name;
    std::string bytes;
  } streams[] = {
      {"7-bit", "\x1b" + answers[0] + answers[1] + "q" + answers[2] + answers[3]},
      {"C1", "\x1b\x9fGi=31;OK\x9c\x9b?2;0;800;500Sq\x9b" "14;2t\x9b?62;4;22c"},
      {"C1 in UTF-8", "\x1b\xc2\x9fGi=31;OK\xc2\x9c\xc2\x9b?2;0;800;500Sq\xc2\x9b" "14;2t\xc2\x9b?62;4;22c"},
  };
  for (const auto& stream : streams) {
    const std::string& bytes = stream.bytes;
    for (std::size_t chunk : {bytes.size(), std::size_t{1}, std::size_t{5}}) {
      KeyDecoder decoder;
      std::vector<std::string> taken;
      for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        decoder.Feed(std::string_view(bytes).substr(at, chunk));
        for (std::string& answer : decoder.TakeAnswers()) taken.push_back(answer);
      }
      EXPECT_EQ(taken, answers) << stream.name << ", chunks of " << chunk;
      EXPECT_EQ(Show(TakeAll(decoder, true)), Show({Ch(27), Ch('q')})) << stream.name << ", chunks of " << chunk;
      EXPECT_TRUE(decoder.TakeAnswers().empty()) << stream.name << ", chunks of " << chunk;
    }
  }
}

// A lone ESC is the ESC key once nothing has followed for the escape
// timeout, but not while the answers to the host's questions are on their
// way: until the device attributes come, or the answers' wait is over.
TEST(KeyDecoderTest, InputSettlesOnceNoAnswerIsOnItsWay) {
  constexpr std::int64_t ms = 1'000'000;
  const struct {
    const char* name;
    std::int64_t lastInput;
    bool asked;
    bool answered;
    std::int64_t settles;
  } cases[] = {
      {"nothing asked", 200 * ms, false, false, 250 * ms},
      {"answers on their way", 200 * ms, true, false, 1000 * ms},
      {"a byte late in the answers' wait", 990 * ms, true, false, 1040 * ms},
      {"answers come", 200 * ms, true, true, 250 * ms},
      {"the answers' wait is over", 3000 * ms, true, false, 3050 * ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InputSettlesAt(c.lastInput, c.asked, 0, c.answered), c.settles) << c.name;
  }
}

// An answer whose ESC comes 200 ms before its rest, in virtual time: the
// ESC waits for it, and the answer is no key; a lone ESC once the answers
// have come is the ESC key after the escape timeout.
TEST(KeyDecoderTest, AnAnswerSplitOnASlowLinkIsNoKey) {
  constexpr std::int64_t ms = 1'000'000;
  KeyDecoder decoder;
  bool answered = false;
  std::vector<Text> keys;
  // The bytes arrive at `at`; keys are taken every millisecond until `until`.
  auto arrive = [&](std::int64_t at, const std::string& bytes, std::int64_t until) {
    decoder.Feed(bytes);
    for (const std::string& answer : decoder.TakeAnswers()) answered = answered || answer.back() == 'c';
    for (std::int64_t now = at; now < until; now += ms) {
      for (const Text& key : TakeAll(decoder, now >= InputSettlesAt(at, true, 0, answered))) keys.push_back(key);
    }
  };
  arrive(10 * ms, "\x1b", 210 * ms);
  EXPECT_EQ(Show(keys), "") << "the ESC waits for its answer";
  arrive(210 * ms, "[?62;4c", 400 * ms);
  EXPECT_TRUE(answered);
  arrive(400 * ms, "\x1b", 500 * ms);
  EXPECT_EQ(Show(keys), Show({Ch(27)}));
}

TEST(KeyDecoderTest, CrLfIsOneEnter) {
  KeyDecoder decoder;
  decoder.Feed("a\r\nb\x1b\r\nc");
  EXPECT_EQ(Show(TakeAll(decoder, false)), Show({Ch('a'), Ch(13), Ch('b'), Ext(0x1C), Ch('c')}));
}

// Noise of every kind, in chunks of any size: only well-formed keys come out
// and nothing stays held once the input has settled.
TEST(KeyDecoderTest, SurvivesArbitraryBytes) {
  std::mt19937 random(20260101);
  const std::string alphabet = "\x1b[O;~0123456789ABCDHPZ<M\r\n\x7f\x9b\x9c\x9d\x9f\xc2\x07]_\\";
  KeyDecoder decoder;
  for (int round = 0; round < 2000; ++round) {
    std::string chunk(random() % 40, '\0');
    for (char& c : chunk) {
      c = (random() % 2) ? alphabet[random() % alphabet.size()] : static_cast<char>(random() % 256);
    }
    decoder.Feed(chunk);
    for (const Text& key : TakeAll(decoder, random() % 4 == 0)) {
      bool extended = key.size() == 2 && key[0] == '\0';
      bool character = key.size() == 1 && key[0] != '\0';
      ASSERT_TRUE(extended || character) << Show({key});
    }
  }
  TakeAll(decoder, true);
  EXPECT_FALSE(decoder.Holding());
}

// Ctrl-C typed is the interrupt, at once, wherever it stands among the keys;
// inside a control string it is part of the string.
TEST(KeyDecoderTest, CtrlCIsTheInterruptOutsideStrings) {
  struct {
    const char* name;
    std::string bytes;
    bool interrupt;
  } cases[] = {
      {"alone", "\x03", true},
      {"after keys", "ab\x03", true},
      {"after a lone ESC", "\x1b\x03", true},
      {"in an APC", "\x1b_G\x03;OK\x1b\\", false},
      {"in an OSC", "\x1b]0;\x03\a", false},
      {"after a string", "\x1b]0;t\a\x03", true},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {c.bytes.size(), std::size_t{1}}) {
      KeyDecoder decoder;
      bool interrupt = false;
      for (std::size_t at = 0; at < c.bytes.size(); at += chunk) {
        decoder.Feed(std::string_view(c.bytes).substr(at, chunk));
        interrupt = decoder.TakeInterrupt() || interrupt;
      }
      EXPECT_EQ(interrupt, c.interrupt) << c.name << ", chunks of " << chunk;
      EXPECT_FALSE(decoder.TakeInterrupt()) << c.name << ": handed over once";
    }
  }
}

// An answer longer than the decoder keeps is handed over cut, with its end,
// still an answer; the bytes beyond are never keys.
TEST(KeyDecoderTest, OverlongAnswersAreCutNotTyped) {
  const std::string attributes = "\x1b[?62;4" + std::string(2000, ';') + "c";
  const std::string kitty = "\x1b_Gi=31;OK" + std::string(2000, 'x') + "\x1b\\";
  KeyDecoder decoder;
  decoder.Feed(attributes + kitty + "k");
  const std::vector<std::string> answers = decoder.TakeAnswers();
  ASSERT_EQ(answers.size(), 2u);
  for (const std::string& answer : answers) {
    EXPECT_LE(answer.size(), KeyDecoder::kLongestString);
    EXPECT_GE(answer.size(), KeyDecoder::kLongestString - 2);
  }
  EXPECT_EQ(answers[0].substr(0, 10), attributes.substr(0, 10));
  EXPECT_EQ(answers[0].back(), 'c');
  EXPECT_EQ(answers[1].substr(0, 12), kitty.substr(0, 12));
  EXPECT_EQ(answers[1].substr(answers[1].size() - 2), "\x1b\\");
  EXPECT_EQ(Show(TakeAll(decoder, true)), Show({Ch('k')}));
}

// A terminal in an 8-bit set sends one byte a character; each becomes its
// code page 437 byte, or nothing.
TEST(KeyDecoderTest, ReadsAnEightBitSet) {
  std::array<std::uint8_t, 128> latin1{};
  latin1[0xFC - 0x80] = 0x81;  // ü
  latin1[0xB5 - 0x80] = 0xE6;  // µ
  KeyDecoder decoder;
  decoder.SetEightBitCharacters(&latin1);
  decoder.Feed("\xfc\xb5\xa4x\x1b\xfc\x1b[A");
  EXPECT_EQ(Show(TakeAll(decoder, true)), Show({Ch(0x81), Ch(0xE6), Ch('x'), Ext(scan::Up)}));
  // The set has no character at 9Bh, 9Fh and 9Ch: there they are C1 controls.
  decoder.Feed("\x9b?62;4c\x9fGi=31;OK\x9c\xfc");
  EXPECT_EQ(decoder.TakeAnswers(), (std::vector<std::string>{"\x1b[?62;4c", "\x1b_Gi=31;OK\x1b\\"}));
  EXPECT_EQ(Show(TakeAll(decoder, true)), Show({Ch(0x81)}));
}

TEST(KeyDecoderTest, HoldsAtMostItsCapacity) {
  KeyDecoder decoder;
  decoder.Feed(std::string(KeyDecoder::kCapacity + 100, 'a'));
  EXPECT_EQ(TakeAll(decoder, true).size(), KeyDecoder::kCapacity);
}

}  // namespace
