// The real program in terminals of every kind, each a pseudo-terminal: one
// that cannot place its cursor is refused before any screen, one in an
// 8-bit character set gets its characters, Alt with a key is no ESC, and
// what a terminal sends unasked, malformed, in 8-bit controls or slowly
// while the dialogs run never becomes typed text, nor swallows the keys
// typed after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/own_environment.h"
#include "support/pty_session.h"
#include "support/scenario.h"

namespace {

constexpr char kEnv[] = "/usr/bin/env";

// What a terminal in ISO-8859-1 shows, in UTF-8.
std::string FromLatin1(const std::string& bytes) {
  std::string utf8;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | byte >> 6);
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

// Whether a row of the screen holds `text`.
bool Shows(const std::vector<std::string>& rows, const std::string& text) {
  return std::any_of(rows.begin(), rows.end(), [&](const std::string& row) { return row.find(text) != std::string::npos; });
}

// The first field of the parameter dialog as the screen shows it: after
// the ">" below its prompt, without blanks around it.
std::string FirstField(const std::string& raw) {
  const std::vector<std::string> rows = ScreenRows(raw);
  const auto prompt = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
    return row.find("Laufzeit") != std::string::npos;
  });
  if (prompt == rows.end() || prompt + 1 == rows.end()) return "(no prompt)";
  const std::string& row = *(prompt + 1);
  if (row.find('>') == std::string::npos) return "(no field) " + row;
  std::string field = row.substr(row.find('>') + 1);
  field.erase(0, field.find_first_not_of(' '));
  field.erase(field.find_last_not_of(' ') + 1);
  return field;
}

// Alt with Enter, Backspace, Tab and Esc, as a terminal sends them.
constexpr char kAltControlKeys[] = "\x1b\r\x1b\x7f\x1b\t\x1b\x1b";

// The terminal the tests run in (tmux, screen, a kitty over SSH) never
// reaches the program: it gets the test's terminal and nothing of the
// caller's.
TEST(TerminalKinds, TheProgramGetsTheTestsTerminalNotTheCallers) {
  const char* const callers[][2] = {
      {"TMUX", "/tmp/tmux-0/default,1,0"}, {"STY", "1.pts-0.host"},    {"TERM_PROGRAM", "WezTerm"},
      {"COLORTERM", "truecolor"},          {"NO_COLOR", "1"},          {"KITTY_WINDOW_ID", "3"},
      {"WEZTERM_PANE", "0"},               {"VTE_VERSION", "7200"},    {"TERM", "screen-256color"},
  };
  std::vector<std::pair<std::string, std::string>> saved;
  for (const auto& [name, value] : callers) {
    if (const char* was = std::getenv(name); was != nullptr) saved.emplace_back(name, was);
    ::setenv(name, value, 1);
  }
  ScratchDirectory dir;
  {
    Session qelvo({}, dir.path());
    ASSERT_TRUE(qelvo.WaitFor("Bitte Laufzeit")) << qelvo.Tail();
    std::ifstream file("/proc/" + std::to_string(qelvo.child.pid) + "/environ");
    const std::string environment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> variables;
    for (std::size_t at = 0, end; at < environment.size(); at = end + 1) {
      end = environment.find('\0', at);
      if (end == std::string::npos) end = environment.size();
      variables.push_back(environment.substr(at, end - at));
    }
    for (const auto& [name, value] : callers) {
      const std::string prefix = std::string(name) + "=";
      const auto found = std::find_if(variables.begin(), variables.end(),
                                      [&](const std::string& variable) { return variable.rfind(prefix, 0) == 0; });
      if (std::string_view(name) == "TERM") {
        EXPECT_TRUE(found != variables.end() && *found == "TERM=xterm-256color") << "the test's terminal";
      } else {
        EXPECT_TRUE(found == variables.end()) << *found;
      }
    }
  }
  for (const auto& [name, value] : callers) ::unsetenv(name);
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
}

TEST(TerminalKinds, TerminalsThatCannotPlaceTheCursorAreRefusedBeforeAnyScreen) {
  struct {
    const char* name;
    std::vector<std::string> launcher;
  } cases[] = {
      {"TERM=dumb", {kEnv, "TERM=dumb"}},
      {"no TERM", {kEnv, "-u", "TERM"}},
  };
  for (const auto& c : cases) {
    ScratchDirectory dir;
    Session qelvo({}, dir.path(), c.launcher);
    EXPECT_EQ(qelvo.WaitExit(), 2) << c.name << "\n" << qelvo.raw;
    EXPECT_EQ(qelvo.raw.find('\x1b'), std::string::npos) << c.name << ": " << qelvo.raw;
    EXPECT_NE(qelvo.raw.find("; use --display window\r\n"), std::string::npos) << c.name << ": " << qelvo.raw;
    EXPECT_EQ(std::count(qelvo.raw.begin(), qelvo.raw.end(), '\n'), 1) << c.name << ": " << qelvo.raw;
  }
}

// In ISO-8859-1 a line first says that some glyphs are shown as ASCII; the
// umlauts go out as that set's bytes and come back from typed ones.
TEST(TerminalKinds, AnEightBitLocaleGetsItsCharacters) {
  ScratchDirectory locales;
  const std::string make = "localedef -i de_DE -f ISO-8859-1 " + locales.path() + "/de_DE.ISO-8859-1 >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot make de_DE.ISO-8859-1 (Debian package locales)";
  ScratchDirectory dir;
  Session qelvo({}, dir.path(), {kEnv, "LOCPATH=" + locales.path(), "LC_ALL=de_DE.ISO-8859-1"});
  ASSERT_TRUE(qelvo.AnswerParameters({"1\r", "\r", "\r", "1\r", "l", "Gr\xfc\xdf" "e"})) << qelvo.Tail();
  // The title as typed, shown back in the set.
  ASSERT_TRUE(qelvo.WaitUntil([&] { return Shows(ScreenRows(FromLatin1(qelvo.raw)), "Grüße"); }))
      << FromLatin1(qelvo.raw);
  qelvo.Type("\r");
  ASSERT_TRUE(qelvo.WaitUntil([&] { return Shows(ScreenRows(FromLatin1(qelvo.raw)), "Typ wählen"); }))
      << FromLatin1(qelvo.raw);
  const std::size_t notice = qelvo.raw.find("qelvo: the locale's character set ISO-8859-1 lacks some");
  EXPECT_LT(notice, qelvo.raw.find("\x1b[?1049h")) << "the line stands before the screens";
  EXPECT_EQ(qelvo.raw.find("\xc3"), std::string::npos) << "no UTF-8";
}

// Alt+1 and Alt+z, and Alt with Enter, Backspace, Tab or Esc, reach the
// menus and the start prompt as extended keys, which they ignore: none
// chooses a meter or a port, goes back, starts or ends the program; the
// key typed after them does what it does.
TEST(TerminalKinds, AltKeysInTheMenusDoNothing) {
  ScratchDirectory dir;
  Session qelvo({}, dir.path());
  ASSERT_TRUE(qelvo.AnswerParameters({"1\r", "\r", "\r", "1\r", "l", "Alt\r"})) << qelvo.Tail();
  ASSERT_TRUE(qelvo.WaitFor("Typ wählen")) << qelvo.Tail();
  qelvo.Type("\x1b" "1");
  qelvo.Type("\x1bz");
  qelvo.Type(std::string(kAltControlKeys) + "3");  // the Metex meter
  ASSERT_TRUE(qelvo.WaitFor("seriellen Port")) << qelvo.Tail();
  qelvo.Type(std::string(kAltControlKeys) + "z");  // back to the device menu
  ASSERT_TRUE(qelvo.WaitFor("Typ wählen")) << qelvo.Tail();
  qelvo.Type(std::string(kAltControlKeys) + "\r");  // the simulation
  ASSERT_TRUE(qelvo.WaitFor("Aufzeichnung starten")) << qelvo.Tail();
  qelvo.Type(std::string(kAltControlKeys) + "\r");
  EXPECT_TRUE(qelvo.WaitUntil([&] { return !DataFileName(dir).empty(); })) << "recording\n" << qelvo.Tail();
  EXPECT_TRUE(qelvo.child.Running());
}

// What the terminal sends while the first field waits, each case in a run
// of its own: the field then holds what was typed after it, nothing more,
// and the program goes on to the next field. The Alt keys typed there are
// no keys of the field either.
TEST(TerminalKinds, TerminalAnswersNeverBecomeKeys) {
  struct {
    const char* name;
    std::string sent;
  } cases[] = {
      {"device attributes of over 512 bytes", "\x1b[?62;" + std::string(300, '4') + std::string(300, ';') + "22c"},
      {"an APC of 2000 bytes", "\x1b_G" + std::string(2000, 'A') + "\x1b\\"},
      {"an APC holding a CSI", "\x1b_Gi=31;\x1b[5nOK\x1b\\"},
      {"an APC holding Ctrl-C", "\x1b_Gi=31;\x03\x1b\\"},
      {"an OSC ended by ST", "\x1b]11;rgb:1111/2222/3333\x1b\\"},
      {"an OSC ended by BEL", "\x1b]10;rgb:ffff/ffff/ffff\a"},
      {"a DCS", "\x1bP1$r0;4m\x1b\\"},
      {"a PM and an SOS", "\x1b^pm\x1b\\\x1bXsos\x1b\\"},
      {"a CSI of 10000 digits", "\x1b[" + std::string(10000, '9') + "t"},
      {"a key sequence of 100 digits", "\x1b[" + std::string(100, '1') + "~"},
      {"C1 device attributes", "\x9b?62;4c"},
      {"C1 device attributes in UTF-8", "\xc2\x9b?62;4c"},
      {"a C1 APC in UTF-8", "\xc2\x9fGi=31;OK\xc2\x9c"},
      {"a C1 OSC", "\x9d" "11;rgb:1111/2222/3333\x9c"},
      {"Alt with Enter, Backspace, Tab and Esc", kAltControlKeys},
  };
  for (const auto& c : cases) {
    ScratchDirectory dir;
    Session qelvo({}, dir.path());
    ASSERT_TRUE(qelvo.WaitFor("Bitte Laufzeit")) << c.name << "\n" << qelvo.Tail();
    qelvo.Type(c.sent + "37\r");
    ASSERT_TRUE(qelvo.WaitFor("MINIMALwert")) << c.name << "\n" << qelvo.Tail();
    EXPECT_TRUE(qelvo.child.Running()) << c.name;
    EXPECT_EQ(FirstField(qelvo.raw), "37") << c.name;
  }
}

// Over a slow link the answer to the questions at start comes cut: its ESC
// 200 ms before the rest, four times the escape timeout. The program waits
// for it (up to a second after asking): the ESC is no key, the rest is not
// typed into the field.
TEST(TerminalKinds, AnAnswerCutOverASlowLinkIsNoKey) {
  ScratchDirectory dir;
  Session qelvo({}, dir.path());
  ASSERT_TRUE(qelvo.WaitUntil([&] { return qelvo.raw.find("\x1b[c") != std::string::npos; }))
      << "the questions at start\n" << qelvo.Tail();
  qelvo.Type("\x1b");
  usleep(200'000);  // the link's delay, not a wait for the program
  qelvo.Type("[?62;4c");
  ASSERT_TRUE(qelvo.WaitFor("Bitte Laufzeit")) << qelvo.Tail();
  qelvo.Type("37\r");
  ASSERT_TRUE(qelvo.WaitFor("MINIMALwert")) << qelvo.Tail();
  EXPECT_TRUE(qelvo.child.Running());
  EXPECT_EQ(FirstField(qelvo.raw), "37");
}

}  // namespace
