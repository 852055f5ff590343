// The program flow on the simulated host: start-up, dialogs, waiting screen,
// graphics switch with its fallback, the ways back and the ends.
#include <gtest/gtest.h>

#include "flow/program_flow.h"
#include "flow/run.h"
#include "state/logger_state.h"
#include "pc/screen_model.h"
#include "hosts/sim/sim_host.h"
#include "pc/serial.h"
#include "support/scenario.h"
#include "support/sim_meters.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ProgramFlow, HeaderBarAndEndAtTheFirstField) {
  SimHost host;
  host.Check([](SimHost& h) {
    EXPECT_EQ(h.Row(2), " >>  Qelvo 1.34 - Grafischer Multimeter Datenlogger  <<                »zmj'03« ");
    EXPECT_EQ(h.Row(3), "         zurück = [z]                Ende = [e]                                 ");
    const Cell& bar = Screen().At(2, 1);
    EXPECT_EQ(bar.fg, 0);
    EXPECT_EQ(bar.bg, 7);
    EXPECT_EQ(Screen().At(3, 80).bg, 7);
    EXPECT_EQ(Screen().At(4, 1).bg, 0);
  });
  host.Type("e\r");
  EXPECT_EQ(host.Run(RunProgram), 0);
  EXPECT_EQ(host.Row(2), " Qelvo 1.34  beendet       21-12-2026,  14:03:00 Uhr                   »zmj'03« ");
  EXPECT_EQ(host.Row(3), " INTERNET:        man qelvo" + std::string(53, ' '));
  EXPECT_EQ(Screen().At(2, 80).bg, 7);
  EXPECT_EQ(Screen().At(3, 80).bg, 7);
  EXPECT_EQ(Screen().At(3, 1).fg, 0);
  // Nothing wrapped or scrolled: the rows below are empty, the cursor on row 5.
  EXPECT_EQ(host.Row(1), std::string(80, ' '));
  EXPECT_EQ(host.Row(4), std::string(80, ' '));
  EXPECT_EQ(Screen().cursorRow, 5);
}

// Parameters, simulation, waiting screen, graphics, start prompt, z back to
// the device menu, e to the end.
void RunToStartPromptAndBack(SimHost& host, ScreenMode expectedMode, int expectedEgaMode) {
  ::Run run;
  TypeParameters(host, {"1", "", "", "", "", "Flow"});
  host.Check([&](SimHost& h) { EXPECT_THAT(h.Row(5), StartsWith(" Bitte Messgerät - Typ wählen :")); });
  host.Keys("\r");
  host.Check([&](SimHost& h) {
    EXPECT_EQ(h.Row(12), std::string(11, ' ') + "***  Warte auf Daten;    zurück = [z]     Ende = [e]    ***" +
                             std::string(10, ' '));
  });
  host.Check([&](SimHost& h) {
    EXPECT_EQ(Screen().mode, expectedMode);
    EXPECT_EQ(static_cast<int>(run.logger.egaMode), expectedEgaMode);
    EXPECT_THAT(h.Row(11), HasSubstr("   Aufzeichnung starten = [Enter]   "));
    EXPECT_THAT(h.Row(12), HasSubstr("   zurück = [z]        Ende = [e]   "));
    EXPECT_EQ(run.logger.reading.unitText, " V ");
    EXPECT_EQ(run.logger.reading.modeText, "Sim");
  });
  host.Keys("z");
  host.Check([&](SimHost& h) {
    EXPECT_EQ(Screen().mode, ScreenMode::Text);
    EXPECT_THAT(h.Row(5), StartsWith(" Bitte Messgerät - Typ wählen :"));
  });
  host.Keys("e");
  EXPECT_EQ(host.Run([&] { return RunProgram(run); }), 0);
  EXPECT_THAT(host.Row(2), StartsWith(" Qelvo 1.34  beendet"));
  EXPECT_TRUE(host.tones.empty());
}

TEST(ProgramFlow, SimulationToTheStartPromptInTheMainMode) {
  SimHost host;
  RunToStartPromptAndBack(host, ScreenMode::Graphics350, 350);
}

TEST(ProgramFlow, FallbackModeWhenTheMainModeIsMissing) {
  SimHost host;
  host.mainGraphics = false;
  RunToStartPromptAndBack(host, ScreenMode::Graphics200, 0);
}

TEST(ProgramFlow, NoGraphicsModeAtAllEndsWithTheFailureMessage) {
  SimHost host;
  host.mainGraphics = false;
  host.fallbackGraphics = false;
  TypeParameters(host, {"1", "", "", "", "", "Flow"});
  host.Keys("\r");
  host.Check([](SimHost& h) { EXPECT_THAT(h.Row(12), HasSubstr("Warte auf Daten")); });
  host.Check([](SimHost& h) {
    EXPECT_THAT(h.ScreenText(), HasSubstr("Illegal function call"));
    EXPECT_THAT(h.ScreenText(), HasSubstr("Hit any key to return to system"));
  });
  host.Keys(" ");
  EXPECT_EQ(host.Run(RunProgram), 255);
}

TEST(ProgramFlow, BackFromTheDeviceMenuToTheParameters) {
  SimHost host;
  TypeParameters(host, {"1", "", "", "", "", "Flow"});
  host.Keys("z");
  host.Check([](SimHost& h) {
    EXPECT_THAT(h.Row(5), StartsWith(" Bitte Laufzeit in Min eingeben"));
    EXPECT_EQ(h.Row(8), std::string(80, ' '));  // the screen was cleared
  });
  host.Type("e\r");
  EXPECT_EQ(host.Run(RunProgram), 0);
}

TEST(ProgramFlow, EndOnTheStartPromptShowsNoDeletionQuestion) {
  ::Run run;
  SimHost host;
  TypeParameters(host, {"1", "", "", "", "", "Flow"});
  host.Keys("\r");
  host.Keys("\x1b", 1.0);
  EXPECT_EQ(host.Run([&] { return RunProgram(run); }), 0);
  EXPECT_EQ(Screen().mode, ScreenMode::Text);
  EXPECT_THAT(host.Row(2), StartsWith(" Qelvo 1.34  beendet"));
  EXPECT_TRUE(run.logger.files.dataFileName.empty());
}

}  // namespace

namespace {

TEST(ProgramFlow, BackFromTheWaitingScreenClosesThePortAndOpensItAnew) {
  ::Run run;
  SimHost host;
  MetexMeterOptions options;
  options.silence = SimWindow{0, 5};  // no answer at first
  auto meter = std::make_shared<SimMetexMeter>(options);
  ConnectToCom1(host, meter);
  TypeParameters(host, {"1", "", "", "", "", "Flow"});
  host.Keys("3");
  host.Keys("1");
  host.Keys("\r", 0.5);  // Enter does nothing here
  host.Keys("z", 0.5);
  host.Check([&](SimHost& h) {
    EXPECT_THAT(h.Row(5), StartsWith(" Bitte Messgerät - Typ wählen :"));
    EXPECT_FALSE(ComChannelOpen());
    EXPECT_EQ(PeekBios(kPortTableOffset), 0xF8);  // the slot holds its address again
    EXPECT_EQ(PeekBios(kPortTableOffset + 1), 0x03);
  });
  host.Keys("3");
  host.Keys("1");
  host.Check([&](SimHost& h) { EXPECT_THAT(h.Row(11), HasSubstr("Aufzeichnung starten")); }, 8);
  host.Keys("e");
  EXPECT_EQ(host.Run([&] { return RunProgram(run); }), 0);
  EXPECT_EQ(meter->openCount, 2);
  EXPECT_EQ(run.logger.errorCount, 0);
  EXPECT_TRUE(host.tones.empty());
}

}  // namespace

namespace {

TEST(ProgramFlow, AMissingDeviceEndsWithTheFailureMessage) {
  SimHost host;
  MetexMeterOptions options;
  options.absent = SimWindow{0, 1e6};  // mapped, but not plugged in
  ConnectToCom1(host, std::make_shared<SimMetexMeter>(options));
  TypeParameters(host, {"1", "", "", "", "", "Flow"});
  host.Keys("3");
  host.Keys("1");
  host.Check([](SimHost& h) {
    EXPECT_THAT(h.ScreenText(), HasSubstr("Device unavailable in Portwahl"));
    EXPECT_THAT(h.ScreenText(), HasSubstr("Hit any key to return to system"));
  });
  host.Keys("x");
  EXPECT_EQ(host.Run(RunProgram), 255);
  EXPECT_FALSE(ComChannelOpen());
}

}  // namespace
