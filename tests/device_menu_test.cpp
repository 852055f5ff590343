// The meter-type menu, the port menu with its table swap, and the port
// opened through the real termios driver on a pseudo-terminal.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/meter_table.h"
#include "state/logger_state.h"
#include "flow/program_flow.h"
#include "pc/program_exit.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/failure.h"
#include "linux/posix_serial.h"
#include "pc/serial.h"
#include "hosts/sim/sim_host.h"
#include "setup/setup.h"
#include "support/patience.h"
#include "support/pty_pair.h"

namespace {

using ::testing::HasSubstr;

std::string Padded(const std::string& utf8) {
  int cells = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++cells;
  return utf8 + std::string(cells < 80 ? static_cast<std::size_t>(80 - cells) : 0, ' ');
}

using Table = std::array<std::uint16_t, 4>;
constexpr Table kUsualTable = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

void SetTable(const Table& table) {
  for (int k = 0; k < 4; ++k) {
    PokeBios(kPortTableOffset + 2 * k, static_cast<std::uint8_t>(table[k] & 0xFF));
    PokeBios(kPortTableOffset + 2 * k + 1, static_cast<std::uint8_t>(table[k] >> 8));
  }
}

Table ReadTable() {
  Table table{};
  for (int k = 0; k < 4; ++k)
    table[k] = static_cast<std::uint16_t>(PeekBios(kPortTableOffset + 2 * k) |
                                          PeekBios(kPortTableOffset + 2 * k + 1) << 8);
  return table;
}

std::string TableText(const Table& table) {
  std::string out;
  const char* digits = "0123456789ABCDEF";
  for (std::uint16_t v : table) {
    out += ' ';
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(v >> shift) & 15];
  }
  return out;
}

// A meter that only remembers how it was opened and what it was sent.
struct QuietMeter : SimSerialModel {
  int opened = 0;
  LineSettings settings;
  std::string received;
  void Opened(const LineSettings& line, std::int64_t) override {
    ++opened;
    settings = line;
  }
  void Received(const std::uint8_t* data, std::size_t length, std::int64_t) override {
    received.append(reinterpret_cast<const char*>(data), length);
  }
  std::int64_t NextByteAt(std::int64_t) override { return INT64_MAX; }
  std::size_t Take(std::uint8_t*, std::size_t, std::int64_t) override { return 0; }
};

// The menus on a fresh simulated PC. Devices /dev/comK stand behind the
// usual addresses.
template <typename HostType>
struct MenuRunOn {
  HostType host;
  LoggerState logger;  // the records the menus are given
  std::array<std::shared_ptr<QuietMeter>, 4> meters;
  MenuRunOn() {
    SetHost(&host);
    ResetClock();
    SetScreenMode(ScreenMode::Text);
    StartUpValues(logger);
    ClearPortMap();
    SetTable({0, 0, 0, 0});
    for (int k = 0; k < 4; ++k) {
      meters[k] = std::make_shared<QuietMeter>();
      const std::string path = "/dev/com" + std::to_string(k + 1);
      host.AttachDevice(path, meters[k]);
      MapPortAddress(kUsualTable[k], path);
    }
  }
  ~MenuRunOn() {
    CloseComChannel();
    ClearPortMap();
    SetTable({0, 0, 0, 0});
  }
  // Runs the device menu and, for a meter, the port menu; true when the
  // program was ended.
  std::optional<PortChoice> portChoice;  // how the port menu ended, if it ran and did
  bool Run() {
    try {
      DeviceMenu(logger.meter, logger.keyText);
      if (UsesPort(logger.meter.deviceType)) portChoice = PortMenu(logger.meter, logger.keyText);
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(exit.code, 0);
      return true;
    } catch (const SimScriptExhausted& stuck) {
      ADD_FAILURE() << "the menu still waits for a key:\n" << stuck.screen;
    }
    return false;
  }
  int TotalOpens() const {
    int total = 0;
    for (const auto& meter : meters) total += meter->opened;
    return total;
  }
};
using MenuRun = MenuRunOn<SimHost>;

const std::string kConfirmation = std::string(57, ' ') + "gewählt  =>" + std::string(8, ' ');

// The meter of the row a key chooses.
MeterType RowOf(char key) {
  const MeterModel* model = MeterForKey(key);
  EXPECT_NE(model, nullptr) << key;
  return model != nullptr ? TypeOf(*model) : MeterType::None;
}

TEST(DeviceMenu, ScreenAndConfirmation) {
  MenuRun run;
  run.host.Check([](SimHost& h) {
    EXPECT_THAT(h.Row(2), ::testing::StartsWith(" >>  Qelvo 1.34"));
    const std::vector<std::string> rows = {
        " Bitte Messgerät - Typ wählen :",
        " ------------------------------",
        " Metex Digital-Multimeter (DMM)  600 Baud  z.B. Metex ME-32       ->  Taste [1]",
        " Metex Digital-Multimeter (DMM) 1200 Baud  z.B. Metex 3850        ->  Taste [2]",
        " Metex Digital-Multimeter (DMM) 9600 Baud  z.B. Metex 3860   *    ->  Taste [3]",
        " Voltcraft VC820/VC840, Digitek DT9062/DT4000ZC                   ->  Taste [4]",
        " Simulationsmodus mit Zufallszahlen; kein Messgerät erforderlich  ->  [ Enter ]",
        "",
        " * =  nicht mit allen Rechnern möglich",
    };
    for (std::size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(h.Row(static_cast<int>(i) + 5), Padded(rows[i])) << "row " << i + 5;
    EXPECT_EQ(h.Row(14), Padded(""));
    EXPECT_EQ(CursorRow(), 14);
    EXPECT_EQ(CursorColumn(), 1);
  });
  run.host.Keys("\r");
  EXPECT_FALSE(run.Run());
  EXPECT_EQ(run.host.Row(14), Padded(kConfirmation + " 9 "));
  EXPECT_EQ(CursorRow(), 18);
  EXPECT_EQ(CursorColumn(), 1);
}

// The newer meters stand in a block of their own below the key loop's row,
// their key hints in the column of the first list's, ten to a page which
// the space bar turns; the block goes when a meter is chosen, so the port
// menu stands as it does without it.
TEST(DeviceMenu, NewerMetersBelowTheFirstList) {
  const std::vector<std::string> block = {
      " Neuere Messgeräte :                         Seite 1/2, weiter  ->  [Leertaste]",
      " UNI-T UT61B/C/D u.a. (FS9922)                   2400 Baud        ->  Taste [5]",
      " UNI-T UT61E (ES51922)                          19200 Baud        ->  Taste [6]",
      " UNI-T UT71A-E, Voltcraft VC920/VC940/VC960      2400 Baud        ->  Taste [7]",
      " UNI-T UT61E+, UT161 (USB-Kabel UT-D09)          9600 Baud        ->  Taste [8]",
      " Voltcraft VC830 (FS9922)                        2400 Baud        ->  Taste [A]",
      " SCPI: Keysight 34401A/3446xA, Rigol, Siglent    9600 Baud        ->  Taste [B]",
      " Owon XDM1041/XDM1241/XDM2041 (SCPI, CH340)    115200 Baud        ->  Taste [C]",
      " Fluke 187/189 (IR-Kabel)                        9600 Baud        ->  Taste [D]",
      " Fluke 287/289 (IR-Kabel)                      115200 Baud        ->  Taste [F]",
      " Brymen BM867s, BM869s (USB-Kabel BU-86X)                         ->  Taste [G]",
  };
  MenuRun run;
  SetTable(kUsualTable);
  run.host.Check([&](SimHost& h) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      EXPECT_EQ(h.Row(static_cast<int>(i) + 15), Padded(block[i])) << "row " << i + 15;
      if (i > 0) {
        EXPECT_EQ(h.Row(static_cast<int>(i) + 15).substr(66, 11), h.Row(10).substr(66, 11)) << "row " << i + 15;
      }
    }
    if (block.size() + 15 <= 25) {
      EXPECT_EQ(h.Row(static_cast<int>(block.size()) + 15), Padded(""));
    }
    // The screen has not scrolled: the header bar stands on its row.
    EXPECT_NE(h.Row(2).find("Qelvo"), std::string::npos) << h.Row(2);
    EXPECT_EQ(CursorRow(), 14);
    EXPECT_EQ(CursorColumn(), 1);
  });
  run.host.Keys(" ");
  run.host.Check([](SimHost& h) {
    EXPECT_EQ(h.Row(15), Padded(" Neuere Messgeräte :                         Seite 2/2, weiter  ->  [Leertaste]"));
    EXPECT_EQ(h.Row(16), Padded(" Keysight/Agilent U1241-U1282 (IR-USB-Kabel)     9600 Baud        ->  Taste [H]"));
    EXPECT_EQ(h.Row(16).substr(66, 11), h.Row(10).substr(66, 11));
    EXPECT_EQ(h.Row(17), Padded(""));
  });
  // Page Down after the last page, and Page Up before the first, wrap
  // round; a page drawn again leaves nothing of the one before.
  run.host.Keys(std::string("\0Q", 2));
  run.host.Check([&](SimHost& h) {
    for (std::size_t i = 0; i < block.size(); ++i)
      EXPECT_EQ(h.Row(static_cast<int>(i) + 15), Padded(block[i])) << "row " << i + 15;
  });
  run.host.Keys(std::string("\0I", 2));
  run.host.Check([](SimHost& h) {
    EXPECT_EQ(h.Row(16), Padded(" Keysight/Agilent U1241-U1282 (IR-USB-Kabel)     9600 Baud        ->  Taste [H]"));
    for (int row = 17; row <= 25; ++row) EXPECT_EQ(h.Row(row), Padded("")) << "row " << row;
    EXPECT_EQ(CursorRow(), 14);
    EXPECT_EQ(CursorColumn(), 1);
  });
  run.host.Keys("6");
  run.host.Check([](SimHost& h) {
    EXPECT_EQ(h.Row(14), Padded(kConfirmation + " 6 "));
    EXPECT_EQ(h.Row(15), Padded(""));
    EXPECT_EQ(h.Row(16), Padded(""));
    EXPECT_EQ(h.Row(17), Padded(""));
    EXPECT_EQ(h.Row(18), Padded(" Bitte seriellen Port wählen :"));
    EXPECT_EQ(h.Row(19), Padded(" -----------------------------"));
    EXPECT_EQ(h.Row(20), Padded(" COM 1       (bei  1016  Dez / 3F8 Hex)                           ->  Taste [1]"));
    EXPECT_EQ(h.Row(21), Padded(" COM 2       (bei  760  Dez / 2F8 Hex)                            ->  Taste [2]"));
    EXPECT_EQ(h.Row(23), Padded(" COM 4       (bei  744  Dez / 2E8 Hex)                            ->  Taste [4]"));
  });
  run.host.Keys("z");
  EXPECT_FALSE(run.Run());
  EXPECT_EQ(run.logger.meter.deviceType, RowOf('6'));
}

TEST(DeviceMenu, KeysChooseTheMeterType) {
  struct Case {
    std::string keys;
    MeterType type;
    std::string confirmation;
  };
  const std::vector<Case> cases = {
      {"1", RowOf('1'), " 1 "},
      {"2", RowOf('2'), " 2 "},
      {"3", RowOf('3'), " 3 "},
      {"4", RowOf('4'), " 4 "},
      {"5", RowOf('5'), " 5 "},
      {"6", RowOf('6'), " 6 "},
      {"7", RowOf('7'), " 7 "},
      {"8", RowOf('8'), " 8 "},
      {"9", MeterType::Simulation, " 9 "},
      {"\r", MeterType::Simulation, " 9 "},
      // A letter row's key, in either case, confirmed as it was typed.
      {"a", RowOf('A'), " a "},
      {"A", RowOf('A'), " A "},
      {"b", RowOf('B'), " b "},
      {"C", RowOf('C'), " C "},
      {"d", RowOf('D'), " d "},
      {"F", RowOf('F'), " F "},
      {"h", RowOf('H'), " h "},  // a row of the second page, chosen from the first
      {"z", MeterType::Back, " 99 "},
      {"Z", MeterType::Back, " 99 "},
      // Ignored without a trace: other digits, letters (those the other
      // screens read too), signs, an extended key.
      {std::string("00qjnux.-&\0H", 12) + "9", MeterType::Simulation, " 9 "},
  };
  for (const Case& c : cases) {
    MenuRun run;
    run.host.Keys(c.keys);
    if (UsesPort(c.type)) run.host.Keys("z");  // leave the port menu
    EXPECT_FALSE(run.Run()) << c.keys;
    EXPECT_EQ(run.logger.meter.deviceType, c.type) << c.keys;
    // The choice stands from column 78; " 99 " fills the row to its end.
    EXPECT_EQ(run.host.Row(14), Padded(kConfirmation + c.confirmation)) << c.keys;
    EXPECT_EQ(run.host.Row(15), Padded("")) << c.keys;
  }
}

TEST(DeviceMenu, EndKeys) {
  for (const std::string key : {"e", "E", "\x1b"}) {
    MenuRun run;
    run.host.Keys("0" + key);
    EXPECT_TRUE(run.Run()) << key;
  }
}

TEST(PortMenu, ListsThePortsWithTheirAddresses) {
  MenuRun run;
  SetTable(kUsualTable);
  run.host.Keys("1");
  run.host.Check([](SimHost& h) {
    const std::vector<std::string> rows = {
        " Bitte seriellen Port wählen :",
        " -----------------------------",
        " COM 1       (bei  1016  Dez / 3F8 Hex)                           ->  Taste [1]",
        " COM 2       (bei  760  Dez / 2F8 Hex)                            ->  Taste [2]",
        " COM 3       (bei  1000  Dez / 3E8 Hex)                           ->  Taste [3]",
        " COM 4       (bei  744  Dez / 2E8 Hex)                            ->  Taste [4]",
    };
    for (std::size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(h.Row(static_cast<int>(i) + 18), Padded(rows[i])) << "row " << i + 18;
  });
  run.host.Keys("z");
  EXPECT_FALSE(run.Run());
  EXPECT_EQ(run.portChoice, PortChoice::Back);
}

TEST(PortMenu, ChosenPortOpensWithTheOpenTextOfTheMeter) {
  struct Case {
    std::string deviceKey;
    std::string portKey;
    std::string comSpec;
    Table whileOpen;  // the open port's slot reads 0
    int meter;        // index of the device opened
    int baud;
  };
  const std::vector<Case> cases = {
      {"1", "1", "COM1:600,N,7,2,RS,CS,DS,CD", {0, 0x2F8, 0x3E8, 0x2E8}, 0, 600},
      {"2", "2", "COM2:1200,N,7,2,RS,CS,DS,CD", {0x3F8, 0, 0x3E8, 0x2E8}, 1, 1200},
      {"3", "3", "COM1:9600,N,7,2,RS,CS,DS,CD", {0, 0x2F8, 0x3F8, 0x2E8}, 2, 9600},
      {"4", "4", "COM2:2400,N,8,1,RS,CS,DS,CD", {0x3F8, 0, 0x3E8, 0x2F8}, 3, 2400},
      {"4", "1", "COM1:2400,N,8,1,RS,CS,DS,CD", {0, 0x2F8, 0x3E8, 0x2E8}, 0, 2400},
      {"1", "3", "COM1:600,N,7,2,RS,CS,DS,CD", {0, 0x2F8, 0x3F8, 0x2E8}, 2, 600},
      {"5", "2", "COM2:2400,N,8,1,RS,CS,DS,CD", {0x3F8, 0, 0x3E8, 0x2E8}, 1, 2400},
      {"6", "1", "COM1:19200,O,7,1,RS,CS,DS,CD", {0, 0x2F8, 0x3E8, 0x2E8}, 0, 19200},
      {"7", "4", "COM2:2400,O,7,1,RS,CS,DS,CD", {0x3F8, 0, 0x3E8, 0x2F8}, 3, 2400},
      {"8", "1", "COM1:9600,N,8,1,RS,CS,DS,CD", {0, 0x2F8, 0x3E8, 0x2E8}, 0, 9600},
      {"a", "3", "COM1:2400,N,8,1,RS,CS,DS,CD", {0, 0x2F8, 0x3F8, 0x2E8}, 2, 2400},
  };
  for (const Case& c : cases) {
    const std::string label = c.deviceKey + "/" + c.portKey;
    MenuRun run;
    SetTable(kUsualTable);
    // Enter and keys without a port do nothing.
    run.host.Keys(c.deviceKey + "\r0x" + c.portKey);
    EXPECT_FALSE(run.Run()) << label;
    EXPECT_EQ(run.logger.meter.comSpec, c.comSpec) << label;
    EXPECT_EQ(run.logger.keyText, c.portKey) << label;
    EXPECT_TRUE(ComChannelOpen()) << label;
    EXPECT_EQ(run.meters[c.meter]->opened, 1) << label;
    EXPECT_EQ(run.TotalOpens(), 1) << label;
    EXPECT_EQ(run.meters[c.meter]->settings.baud, c.baud) << label;
    EXPECT_TRUE(run.meters[c.meter]->settings.rtsOff) << label;
    EXPECT_EQ(TableText(ReadTable()), TableText(c.whileOpen)) << label;
    EXPECT_EQ(run.logger.meter.comBase, (std::array<std::int16_t, 5>{0, 0x3F8, 0x2F8, 0x3E8, 0x2E8})) << label;
    ComWrite("D");
    EXPECT_EQ(run.meters[c.meter]->received, "D") << label;
    CloseComChannel();
    RestorePortTable(run.logger.meter);
    EXPECT_EQ(TableText(ReadTable()), TableText(kUsualTable)) << label;
  }
}

TEST(PortMenu, BackAndEndLeaveTheTableAndOpenNothing) {
  struct Case {
    std::string keys;
    bool ends;
  };
  const std::vector<Case> cases = {{"z", false}, {"Z", false}, {"e", true}, {"E", true}, {"\x1b", true}};
  for (const Case& c : cases) {
    MenuRun run;
    SetTable(kUsualTable);
    run.host.Keys("3" + c.keys);
    EXPECT_EQ(run.Run(), c.ends) << c.keys;
    if (!c.ends) {
      EXPECT_EQ(run.portChoice, PortChoice::Back) << c.keys;
    }
    EXPECT_EQ(run.TotalOpens(), 0) << c.keys;
    EXPECT_FALSE(ComChannelOpen()) << c.keys;
    EXPECT_EQ(TableText(ReadTable()), TableText(kUsualTable)) << c.keys;
  }
}

// Slots of 0 and of 8000h or more (negative as 16-bit numbers) are not
// available; choosing COM4 swaps such a COM2 value into slot 4 byte for byte.
TEST(PortMenu, MissingPortsCannotBeChosen) {
  MenuRun run;
  SetTable({0, 0x8000, 0xFFFF, 0x2E8});
  run.host.Keys("4123\r");
  run.host.Check([](SimHost& h) {
    EXPECT_EQ(h.Row(20), Padded(" COM 1      * steht nicht zur Verfügung *"));
    EXPECT_EQ(h.Row(21), Padded(" COM 2      * steht nicht zur Verfügung *"));
    EXPECT_EQ(h.Row(22), Padded(" COM 3      * steht nicht zur Verfügung *"));
    EXPECT_EQ(h.Row(23), Padded(" COM 4       (bei  744  Dez / 2E8 Hex)                            ->  Taste [4]"));
  });
  run.host.Keys("4");
  EXPECT_FALSE(run.Run());
  EXPECT_EQ(run.logger.meter.comSpec, "COM2:2400,N,8,1,RS,CS,DS,CD");
  EXPECT_EQ(run.logger.meter.comBase[2], -32768);
  EXPECT_EQ(run.meters[3]->opened, 1);
  EXPECT_EQ(TableText(ReadTable()), TableText({0, 0, 0xFFFF, 0x8000}));
  CloseComChannel();
  EXPECT_EQ(TableText(ReadTable()), TableText({0, 0x2E8, 0xFFFF, 0x8000}));
  RestorePortTable(run.logger.meter);
  EXPECT_EQ(TableText(ReadTable()), TableText({0, 0x8000, 0xFFFF, 0x2E8}));
}

TEST(PortMenu, NoPortAtAllOnlyBackAndEndWork) {
  MenuRun run;
  run.host.Keys("11234\rz");
  EXPECT_FALSE(run.Run());
  EXPECT_EQ(run.portChoice, PortChoice::Back);
  EXPECT_EQ(run.TotalOpens(), 0);
}

// COM3 without COM1: slot 1 gets COM3's address and slot 3 the 0 of COM1;
// afterwards both list the same address.
TEST(PortMenu, Com3WithoutCom1) {
  MenuRun run;
  SetTable({0, 0x2F8, 0x3E8, 0});
  run.host.Keys("213");
  EXPECT_FALSE(run.Run());
  EXPECT_EQ(run.logger.meter.comSpec, "COM1:1200,N,7,2,RS,CS,DS,CD");
  EXPECT_EQ(run.meters[2]->opened, 1);
  EXPECT_EQ(TableText(ReadTable()), TableText({0, 0x2F8, 0, 0}));
  CloseComChannel();
  EXPECT_EQ(TableText(ReadTable()), TableText({0x3E8, 0x2F8, 0, 0}));
  RestorePortTable(run.logger.meter);
  EXPECT_EQ(TableText(ReadTable()), TableText({0x3E8, 0x2F8, 0x3E8, 0}));

  SetCursor(18, 1);
  run.host.Keys("z");
  PortMenu(run.logger.meter, run.logger.keyText);
  EXPECT_EQ(run.host.Row(20), Padded(" COM 1       (bei  1000  Dez / 3E8 Hex)                           ->  Taste [1]"));
  EXPECT_EQ(run.host.Row(22), Padded(" COM 3       (bei  1000  Dez / 3E8 Hex)                           ->  Taste [3]"));
}

// Each piece of a port line must fit the rest of its row; the tail of a line
// with a long address starts the next row.
TEST(PortMenu, LongAddressesWrapBeforeTheTail) {
  struct Case {
    Table table;
    std::vector<std::string> rows;  // rows 20 to 24
  };
  const std::vector<Case> cases = {
      {{10000, 0x2F8, 0x3E8, 0x2E8},
       {" COM 1       (bei  10000  Dez / 2710", " Hex)                           ->  Taste [1]",
        " COM 2       (bei  760  Dez / 2F8 Hex)                            ->  Taste [2]",
        " COM 3       (bei  1000  Dez / 3E8 Hex)                           ->  Taste [3]",
        " COM 4       (bei  744  Dez / 2E8 Hex)                            ->  Taste [4]"}},
      {{4096, 4096, 0x3E8, 0x2E8},
       {" COM 1       (bei  4096  Dez / 1000 Hex)                           ->  Taste [1]",
        " COM 2       (bei  4096  Dez / 1000", " Hex)                            ->  Taste [2]",
        " COM 3       (bei  1000  Dez / 3E8 Hex)                           ->  Taste [3]",
        " COM 4       (bei  744  Dez / 2E8 Hex)                            ->  Taste [4]"}},
  };
  for (const Case& c : cases) {
    MenuRun run;
    SetTable(c.table);
    run.host.Keys("1z");
    EXPECT_FALSE(run.Run());
    for (std::size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(run.host.Row(static_cast<int>(i) + 20), Padded(c.rows[i])) << TableText(c.table) << " row " << i + 20;
  }
}

// --- The real driver on a pseudo-terminal ------------------------------------

// A simulated PC whose serial devices are this machine's (termios). The
// tests run as root, whom no device refuses: a test that wants a device
// refused for want of permission gives the facts of that device, and each
// open is refused with the failure the driver builds from them.
class PtyHost : public SimHost {
 public:
  std::unique_ptr<SerialDevice> OpenSerial(const std::string& path, const LineSettings& settings) override {
    if (refusedFor) throw SerialOpenFailure(path, EACCES, *refusedFor);
    return OpenPosixSerial(path, settings);
  }
  std::optional<DeviceAccess> refusedFor;
};


TEST(PortMenuOnAPseudoTerminal, Com3ReachesTheDeviceAndTheTableComesBack) {
  PtyPair pty;
  MenuRunOn<PtyHost> run;
  ClearPortMap();
  MapPortAddress(0x3F8, "/dev/ttyUSB-qelvo-none");
  MapPortAddress(0x3E8, pty.path);
  SetTable(kUsualTable);
  run.host.Keys("33");
  EXPECT_FALSE(run.Run());
  ASSERT_TRUE(ComChannelOpen());
  EXPECT_EQ(run.logger.meter.comSpec, "COM1:9600,N,7,2,RS,CS,DS,CD");

  ComWrite("D");
  EXPECT_EQ(pty.ReadMaster(1), "D");
  termios line{};
  ASSERT_EQ(tcgetattr(pty.slave, &line), 0);
  EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B9600));
  EXPECT_NE(line.c_cflag & CSTOPB, 0u);

  ASSERT_EQ(write(pty.master, "DC 1.234\r", 9), 9);
  int waiting = 0;
  // The program looks again each time it wakes.
  Eventually([&] {
    run.host.SleepUntil(run.host.now(), false);
    return (waiting = ComBytesWaiting()) >= 9;
  });
  ASSERT_EQ(waiting, 9);
  std::string reply;
  for (int i = 0; i < 9; ++i) reply += static_cast<char>(ComReadByte());
  EXPECT_EQ(reply, "DC 1.234\r");

  CloseComChannel();
  RestorePortTable(run.logger.meter);
  EXPECT_EQ(TableText(ReadTable()), TableText(kUsualTable));
}

TEST(PortMenuOnAPseudoTerminal, MissingDeviceIsUnavailable) {
  MenuRunOn<PtyHost> run;
  ClearPortMap();
  MapPortAddress(0x3F8, "/dev/ttyUSB-qelvo-none");
  SetTable(kUsualTable);
  run.host.Keys("41");
  try {
    run.Run();
    ADD_FAILURE() << "opened a missing device";
  } catch (const Failure& failure) {
    EXPECT_EQ(static_cast<int>(failure.number), 68);
  }
  EXPECT_FALSE(ComChannelOpen());
  EXPECT_EQ(TableText(ReadTable()), TableText(kUsualTable));
}

// A port the login may not open: the host refuses it with the facts of
// the device, and the menu ends with the driver's failure and its fix.
TEST(PortMenuOnAPseudoTerminal, DeviceWithoutPermission) {
  struct Case {
    const char* what;
    DeviceAccess facts;
    std::vector<std::string> says;
    std::vector<std::string> neverSays;
  };
  auto facts = [](std::string group, unsigned mode, bool loginHasGroup, bool userInGroup, std::string kernelName,
                  std::string vendor = {}, std::string product = {}) {
    DeviceAccess access;
    access.group = std::move(group);
    access.mode = mode;
    access.loginHasGroup = loginHasGroup;
    access.userInGroup = userInGroup;
    access.kernelName = std::move(kernelName);
    access.usbVendor = std::move(vendor);
    access.usbProduct = std::move(product);
    return access;
  };
  DeviceAccess uucpSystem = facts("dialout", 0600, false, false, "ttyS4");
  uucpSystem.portGroup = "uucp";
  DeviceAccess someonesTerminal = facts("tty", 0620, false, false, "pts/7");
  someonesTerminal.owner = "alice";
  // Known by its number alone, in a group that may read and write it.
  DeviceAccess pseudoTerminalByNumber = facts("dialout", 0660, false, false, "7");
  pseudoTerminalByNumber.pseudoTerminal = true;
  // A HID cable's node: root's alone as the kernel makes it, or another
  // group's where some rule gave it one.
  DeviceAccess hidCable = facts("root", 0600, false, false, "hidraw3", "1a86", "e008");
  hidCable.hidraw = true;
  DeviceAccess hidCableOfAGroup = facts("plugdev", 0660, false, false, "hidraw0", "10c4", "ea80");
  hidCableOfAGroup.hidraw = true;
  DeviceAccess standIn = facts("bob", 0755, false, false, "cable");
  standIn.socket = true;
  standIn.owner = "bob";
  const std::vector<std::string> hidCableSays = {
      "the hidraw node of a USB-HID cable", "open to root alone", "/usr/lib/udev/rules.d/60-qelvo.rules",
      "unplug the cable and plug it in again", "sudo udevadm control --reload"};
  const std::vector<std::string> hidCableNeverSays = {"dialout", "usermod", "newgrp", "GROUP=", "KERNEL=="};
  const Case cases[] = {
      {"a HID cable's node", hidCable, hidCableSays, hidCableNeverSays},
      {"a HID cable's node of a group", hidCableOfAGroup, hidCableSays, hidCableNeverSays},
      {"a HID cable's stand-in of another user",
       standIn,
       {"a HID cable's stand-in, which belongs to the user bob", "only the program that made it",
        "running qelvo as the same user"},
       {"usermod", "udev", "dialout"}},
      {"a dialout node the user may join",
       facts("dialout", 0660, false, false, "ttyUSB0", "1a86", "7523"),
       {"belongs to the group dialout", "sudo usermod -aG dialout $USER", "log out and in again"},
       {"newgrp", "udev", "root alone"}},
      {"a USB node of root alone",
       facts("root", 0660, false, false, "ttyUSB0", "1a86", "7523"),
       {"open to root alone", "/etc/udev/rules.d/70-qelvo.rules",
        R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="1a86", ATTRS{idProduct}=="7523", GROUP="dialout", MODE="0660")",
        "sudo udevadm control --reload", "sudo udevadm trigger", "plug the adapter in again"},
       {"usermod", "group root", "newgrp"}},
      {"a built-in port whose group may not read and write it, on a system with uucp for the ports",
       uucpSystem,
       {"open to root alone", R"(KERNEL=="ttyS4", GROUP="uucp", MODE="0660")", "sudo udevadm trigger"},
       {"usermod", "belongs to the group", "ATTRS", "adapter"}},
      {"a group the user is in and this login lacks",
       facts("plugdev", 0660, false, true, "ttyACM0"),
       {"belongs to the group plugdev", "this login does not have it yet", "log out and in again", "newgrp plugdev"},
       {"usermod", "udev"}},
      {"a group this login has",
       facts("dialout", 0660, true, true, "ttyUSB0"),
       {"something else refuses it"},
       {"usermod", "newgrp", "udev"}},
      {"another program's pseudo-terminal",
       someonesTerminal,
       {"The device is a pseudo-terminal, which belongs to the user alice: only the program that made it can give "
        "access, by changing the owner or the mode of /dev/pts/7 (chown, chmod), or by running qelvo as the same "
        "user. A udev rule cannot give it: udev does not handle /dev/pts."},
       {"usermod", "newgrp", "udevadm", "rules.d", "KERNEL"}},
      {"a pseudo-terminal known by its number",
       pseudoTerminalByNumber,
       {"is a pseudo-terminal:", "only the program that made it", "of its slave", "udev does not handle /dev/pts"},
       {"usermod", "belongs to the group", "udevadm", "KERNEL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyPair pty;
    MenuRunOn<PtyHost> run;
    ClearPortMap();
    MapPortAddress(0x2F8, pty.path);
    SetTable(kUsualTable);
    run.host.Keys("12");
    run.host.refusedFor = c.facts;
    try {
      run.Run();
      ADD_FAILURE() << "opened a device without permission";
    } catch (const Failure& failure) {
      EXPECT_EQ(static_cast<int>(failure.number), 70);
      EXPECT_THAT(failure.detail, ::testing::StartsWith(pty.path + ": no permission to open the serial device."));
      for (const std::string& text : c.says) EXPECT_THAT(failure.detail, HasSubstr(text));
      for (const std::string& text : c.neverSays) EXPECT_THAT(failure.detail, ::testing::Not(HasSubstr(text)));
    }
    EXPECT_FALSE(ComChannelOpen());
  }
}

}  // namespace

namespace {

// The menus' key rules on their own: the device menu's for keys as typed,
// the port menu's for upper-cased keys.
TEST(MenuKeyRules, DeviceMenuAnswers) {
  struct Case {
    std::string key;
    MenuAnswer kind;
    MeterType type;
    std::string kept;
    std::string shown;  // after "gewählt  =>"
  };
  const Case cases[] = {
      {"1", MenuAnswer::Chosen, RowOf('1'), "1", "1"},
      {"4", MenuAnswer::Chosen, RowOf('4'), "4", "4"},
      {"8", MenuAnswer::Chosen, RowOf('8'), "8", "8"},
      {"9", MenuAnswer::Chosen, MeterType::Simulation, "9", "9"},
      {"\r", MenuAnswer::Chosen, MeterType::Simulation, "9", "9"},
      {"A", MenuAnswer::Chosen, RowOf('A'), "A", "A"},
      {"a", MenuAnswer::Chosen, RowOf('A'), "A", "a"},
      {"f", MenuAnswer::Chosen, RowOf('F'), "F", "f"},
      {"Z", MenuAnswer::Back, MeterType::Back, "99", "99"},
      {"z", MenuAnswer::Back, MeterType::Back, "99", "99"},
      {"E", MenuAnswer::End, MeterType::None, "E", ""},
      {"e", MenuAnswer::End, MeterType::None, "E", ""},
      {"\x1b", MenuAnswer::End, MeterType::None, "\x1b", ""},
      {"0", MenuAnswer::Ignored, MeterType::None, "0", ""},
      {"X", MenuAnswer::Ignored, MeterType::None, "X", ""},
      {"j", MenuAnswer::Ignored, MeterType::None, "J", ""},
      {std::string("\0H", 2), MenuAnswer::Ignored, MeterType::None, std::string("\0H", 2), ""},
      // The keys that turn the newer meters' pages.
      {" ", MenuAnswer::Turn, MeterType::None, " ", ""},
      {std::string("\0Q", 2), MenuAnswer::Turn, MeterType::None, std::string("\0Q", 2), ""},
      {std::string("\0I", 2), MenuAnswer::Turn, MeterType::None, std::string("\0I", 2), ""},
  };
  for (const Case& c : cases) {
    const DeviceAnswer answer = DeviceMenuAnswer(c.key);
    EXPECT_EQ(answer.kind, c.kind) << c.key;
    if (c.kind != MenuAnswer::End && c.kind != MenuAnswer::Ignored) {
      EXPECT_EQ(answer.type, c.type) << c.key;
      EXPECT_EQ(answer.confirmation, c.shown) << c.key;
    }
    EXPECT_EQ(answer.keyText, c.kept) << c.key;
    if (c.kind == MenuAnswer::Turn) {
      EXPECT_EQ(answer.turn, c.key == std::string("\0I", 2) ? -1 : 1) << c.key;
    }
  }
}

TEST(MenuKeyRules, PortMenuAnswersOnlyForPresentPorts) {
  // COM1 and COM3 present, COM2 absent, COM4 an address of 8000h or more.
  const std::array<std::int16_t, 5> comBase{0, 0x3F8, 0, 0x3E8, -32768};
  struct Case {
    std::string key;
    MenuAnswer kind;
    int port;
  };
  const Case cases[] = {
      {"1", MenuAnswer::Chosen, 1}, {"2", MenuAnswer::Ignored, 0}, {"3", MenuAnswer::Chosen, 3},
      {"4", MenuAnswer::Ignored, 0}, {"5", MenuAnswer::Ignored, 0}, {"Z", MenuAnswer::Back, 0},
      {"E", MenuAnswer::End, 0},     {"\x1b", MenuAnswer::End, 0},  {"\r", MenuAnswer::Ignored, 0},
  };
  for (const Case& c : cases) {
    const PortAnswer answer = PortMenuAnswer(c.key, comBase);
    EXPECT_EQ(answer.kind, c.kind) << c.key;
    EXPECT_EQ(answer.port, c.port) << c.key;
  }
}

}  // namespace
