// The standard failure message: the place says what the user was doing, in
// the program's German, and the host's explanation is broken between words
// for the 80 columns of the screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flow/program_flow.h"
#include "hosts/sim/sim_host.h"
#include "pc/failure.h"
#include "support/scenario.h"
#include "support/sim_meters.h"
#include "text/wrap.h"

namespace {

TEST(WrapWords, BreaksAtBlanksAndCutsOnlyWordsLongerThanALine) {
  struct Case {
    const char* text;
    std::size_t width;
    std::vector<Text> lines;
  };
  const Case cases[] = {
      {"", 10, {}},
      {"   ", 10, {}},
      {"kurz  und gut", 20, {"kurz  und gut"}},           // blanks inside a line stay
      {"  eingezogen ist", 20, {"  eingezogen ist"}},     // and so do blanks that indent it
      {"eins  zwei drei", 6, {"eins", "zwei", "drei"}},   // blanks at a break go
      {"abcd efgh", 4, {"abcd", "efgh"}},                 // a word that fills the line
      {"ab abcdefghij", 4, {"ab", "abcd", "efgh", "ij"}},  // a word longer than a line is cut
      {"ab cd   ", 10, {"ab cd"}},
      {"ab\n\ncd ef", 4, {"ab", "", "cd", "ef"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapWords(c.text, c.width), c.lines) << '"' << c.text << '"';
}

// A port that fails the program where told to.
struct FailingPort : SimScriptedPort {
  std::optional<Failure> onOpen;
  std::optional<Failure> onWrite;
  void Opened(const LineSettings&, std::int64_t) override {
    if (onOpen) throw *onOpen;
  }
  void Received(const std::uint8_t* data, std::size_t length, std::int64_t now) override {
    if (onWrite) throw *onWrite;
    SimScriptedPort::Received(data, length, now);
  }
};

// The rows of the screen, trailing blanks removed.
std::vector<std::string> ScreenRows(const SimHost& host) {
  std::vector<std::string> rows;
  for (int row = 1; row <= 25; ++row) {
    std::string text = host.Row(row);
    rows.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
  }
  return rows;
}

// The rows of the failure message from `first` on up to its last line.
std::vector<std::string> MessageFrom(const std::vector<std::string>& rows, const std::string& first) {
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (rows[row] != first) continue;
    std::vector<std::string> message;
    for (std::size_t at = row; at < rows.size(); ++at) {
      message.push_back(rows[at]);
      if (rows[at] == "Hit any key to return to system") return message;
    }
  }
  return {};
}

TEST(FailureMessage, NamesWhatTheUserWasDoing) {
  struct Case {
    const char* what;
    std::function<void(SimHost&)> setUp;
    std::string firstLine;
  };
  const Case cases[] = {
      {"the port chosen cannot be opened",
       [](SimHost& host) {
         auto port = std::make_shared<FailingPort>();
         port->onOpen = Failure{FailureNumber::DeviceUnavailable, "/dev/ttyUSB-sim: gone"};
         ConnectToCom1(host, port);
         TypeParameters(host, {"1", "", "", "", "", "Ort"});
         host.Keys("3").Keys("1");
       },
       "Device unavailable in Portwahl"},
      {"the first request cannot be sent",
       [](SimHost& host) {
         auto port = std::make_shared<FailingPort>();
         port->onWrite = Failure{FailureNumber::DeviceIoError, "/dev/ttyUSB-sim: write failed"};
         ConnectToCom1(host, port);
         TypeParameters(host, {"1", "", "", "", "", "Ort"});
         host.Keys("3").Keys("1");
       },
       "Device I/O error in Messgeräte-Anfrage"},
      {"the fourth failure while waiting for data",
       [](SimHost& host) {
         auto port = std::make_shared<SimScriptedPort>();
         const std::string noise(600, 'x');  // more than the receive buffer holds
         port->Deliver(noise, 0.5).Deliver(noise, 3.0).Deliver(noise, 6.0).Deliver(noise, 9.0);
         ConnectToCom1(host, port);
         TypeParameters(host, {"1", "", "", "", "", "Ort"});
         host.Keys("3").Keys("1");
       },
       "Communication-buffer overflow in Warte auf Daten"},
      {"no graphics mode at all",
       [](SimHost& host) {
         host.mainGraphics = false;
         host.fallbackGraphics = false;
         TypeParameters(host, {"1", "", "", "", "", "Ort"});
         host.Keys("\r");
       },
       "Illegal function call in Grafikumschaltung"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    SimHost host;
    c.setUp(host);
    std::vector<std::string> rows;
    // The program waits at the message for a key; the screen is read once
    // the slowest case has got there.
    host.Check([&](SimHost& h) { rows = ScreenRows(h); }, 30);
    host.Keys(" ");
    EXPECT_EQ(host.Run(RunProgram), 255);
    EXPECT_FALSE(MessageFrom(rows, c.firstLine).empty()) << ::testing::PrintToString(rows);
  }
}

TEST(FailureMessage, ExplanationIsBrokenBetweenWords) {
  ScratchDirectory dir;
  SimHost host;
  auto port = std::make_shared<FailingPort>();
  // In code page 437 the first row holds 79 characters, in UTF-8 it would
  // need 83 bytes; the long word fills a row of 80 exactly.
  port->onOpen = Failure{FailureNumber::PermissionDenied,
                         "Über die Leitung kam nichts zurück: das Gerät antwortet nicht; prüfen Sie bitte Kabel und "
                         "Schnittstelle, an der es hängt. Ein Wort wie "
                         "DiesesWortHatKeinLeerzeichenUndIstLängerAlsEineGanzeZeileDesBildschirmsMitAchtzigZeichen wird "
                         "geteilt."};
  ConnectToCom1(host, port);
  TypeParameters(host, {"1", "", "", "", "", "Umbruch"});
  host.Keys("3").Keys("1");
  std::vector<std::string> rows;
  host.Check([&](SimHost& h) { rows = ScreenRows(h); });
  host.Keys(" ");
  EXPECT_EQ(host.Run(RunProgram), 255);
  EXPECT_EQ(MessageFrom(rows, "Permission denied in Portwahl"),
            (std::vector<std::string>{
                "Permission denied in Portwahl",
                "Über die Leitung kam nichts zurück: das Gerät antwortet nicht; prüfen Sie bitte",
                "Kabel und Schnittstelle, an der es hängt. Ein Wort wie",
                "DiesesWortHatKeinLeerzeichenUndIstLängerAlsEineGanzeZeileDesBildschirmsMitAchtzi",
                "gZeichen wird geteilt.",
                "Hit any key to return to system",
            }))
      << ::testing::PrintToString(rows);
}

}  // namespace
