// The port menu as found on a machine: each line names its device between
// the address and the key hint, on fake sysfs and /dev trees whose device
// nodes are pseudo-terminals behind symbolic links.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "acquisition/meter_table.h"
#include "hosts/sim/sim_host.h"
#include "linux/port_discovery.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/serial.h"
#include "setup/setup.h"
#include "state/logger_state.h"
#include "support/fake_hid_sysfs.h"
#include "support/pty_pair.h"

namespace {

namespace fs = std::filesystem;

// One port line: its address part, then the device name and blanks up to
// the key hint at column 67.
std::string Line(const std::string& head, const std::string& name, int key) {
  std::string line = head + " " + name;
  line.resize(66, ' ');
  line += "->  Taste [" + std::to_string(key) + "]";
  EXPECT_EQ(line.size(), 79u) << head;
  return line + " ";
}

class PortMenuLines : public ::testing::Test {
 protected:
  LoggerState logger;  // the records the port menu is given
  void SetUp() override {
    char pattern[] = "/tmp/qelvo-menu-XXXXXX";
    root = mkdtemp(pattern);
    options.sysfsRoot = root + "/sys";
    options.devRoot = root + "/dev";
    fs::create_directories(options.devRoot + "/serial/by-id");
    SetHost(&host);
    ResetClock();
    SetScreenMode(ScreenMode::Text);
    StartUpValues(logger);
    logger.meter.deviceType = TypeOf(*MeterForKey('4'));
  }
  void TearDown() override {
    SetPortScan(nullptr);
    ClearPortMap();
    for (int slot = 1; slot <= 4; ++slot) WritePortSlot(slot, 0);
    SetHost(nullptr);
    fs::remove_all(root);
  }

  // A device node that is a link to a pseudo-terminal.
  void Node(const std::string& name, const PtyPair& pty) {
    fs::create_directories(fs::path(options.devRoot + "/" + name).parent_path());
    fs::create_symlink(pty.path, options.devRoot + "/" + name);
  }
  void Uart(const std::string& name, const std::string& port, const PtyPair& pty) {
    const std::string dir = options.sysfsRoot + "/class/tty/" + name;
    fs::create_directories(dir);
    std::ofstream(dir + "/type") << "4\n";
    std::ofstream(dir + "/port") << port << "\n";
    std::ofstream(dir + "/io_type") << "0\n";
    Node(name, pty);
  }

  // The menu as the program shows it: found anew, then left with z.
  void ShowMenu(PortFinder& finder) {
    SetPortScan([&finder] { finder.Scan(); });
    SetCursor(1, 1);
    host.Keys("z");
    EXPECT_EQ(PortMenu(logger.meter, logger.keyText), PortChoice::Back);
  }

  std::string root;
  PortDiscoveryOptions options;
  SimHost host;
  PtyPair builtIn, pciCard, usb, acm, given;
};

TEST_F(PortMenuLines, EachLineNamesItsDevice) {
  Uart("ttyS0", "0x3F8", builtIn);
  Uart("ttyS4", "0xE000", pciCard);
  Node("ttyUSB0", usb);
  Node("ttyACM0", acm);
  fs::create_symlink("../../ttyUSB0", options.devRoot + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  PortFinder finder(options);
  ShowMenu(finder);
  EXPECT_EQ(host.Row(3), Line(" COM 1       (bei  1016  Dez / 3F8 Hex)", "ttyS0", 1));
  EXPECT_EQ(host.Row(4), Line(" COM 2       (bei  760  Dez / 2F8 Hex)", "ttyS4", 2));
  EXPECT_EQ(host.Row(5), Line(" COM 3       (bei  1000  Dez / 3E8 Hex)", "FTDI_FT232R_USB_UART_A...", 3));
  EXPECT_EQ(host.Row(6), Line(" COM 4       (bei  744  Dez / 2E8 Hex)", "ttyACM0", 4));
}

// A path of the user's own, a built-in port it displaced, a slot with
// nothing, and an adapter plugged in while the menu was away.
TEST_F(PortMenuLines, GivenPathsAndAdaptersPluggedInLater) {
  Uart("ttyS0", "0x3F8", builtIn);
  options.overrides[0] = given.path;
  PortFinder finder(options);
  ShowMenu(finder);
  EXPECT_EQ(host.Row(3), Line(" COM 1       (bei  1016  Dez / 3F8 Hex)", given.path, 1));
  EXPECT_EQ(host.Row(4), Line(" COM 2       (bei  760  Dez / 2F8 Hex)", "ttyS0", 2));
  EXPECT_EQ(host.Row(5), " COM 3      * steht nicht zur Verf\u00fcgung *" + std::string(39, ' '));

  Node("ttyUSB0", usb);
  ShowMenu(finder);
  EXPECT_EQ(host.Row(3), Line(" COM 1       (bei  1016  Dez / 3F8 Hex)", given.path, 1));
  EXPECT_EQ(host.Row(5), Line(" COM 3       (bei  1000  Dez / 3E8 Hex)", "ttyUSB0", 3));
}

// A path of the user's own too long for its line keeps its end, whole
// parts of it where they fit, since that is what tells such paths apart; a
// last part too long on its own keeps the end of it. The key hint stays at
// column 67.
TEST_F(PortMenuLines, LongGivenPathsKeepTheirEnd) {
  struct {
    const char* name;
    std::string link;   // under the test's root
    std::string shown;  // the name in the line
  } cases[] = {
      {"whole parts", "/lab-meters-b/meters/dmm-cable", ".../meters/dmm-cable"},
      {"a last part too long", "/a-very-long-name-of-the-cable-of-a-meter", "...f-the-cable-of-a-meter"},
  };
  for (const auto& c : cases) {
    const std::string link = root + c.link;
    fs::create_directories(fs::path(link).parent_path());
    fs::create_symlink(given.path, link);
    options.overrides[0] = link;
    PortFinder finder(options);
    ShowMenu(finder);
    EXPECT_EQ(host.Row(3), Line(" COM 1       (bei  1016  Dez / 3F8 Hex)", c.shown, 1)) << c.name;
    fs::remove(link);
  }
}

// Two USB-HID meter cables beside a USB adapter: each in its slot, named
// by the cable, the one with a serial number with it.
TEST_F(PortMenuLines, HidCablesAreNamedInTheirSlots) {
  Node("ttyUSB0", usb);
  AddFakeHidCable(options.sysfsRoot, {"hidraw0", "1-2", "1a86", "e008", "", 0, 0});
  AddFakeHidCable(options.sysfsRoot, {"hidraw1", "1-3", "10c4", "ea80", "A1B2", 0, 0});
  std::ofstream(options.devRoot + "/hidraw0").put('\0');
  std::ofstream(options.devRoot + "/hidraw1").put('\0');
  PortFinder finder(options);
  ShowMenu(finder);
  EXPECT_EQ(host.Row(3), Line(" COM 1       (bei  1016  Dez / 3F8 Hex)", "ttyUSB0", 1));
  EXPECT_EQ(host.Row(4), Line(" COM 2       (bei  760  Dez / 2F8 Hex)", "UT-D04 HID-Kabel", 2));
  EXPECT_EQ(host.Row(5), Line(" COM 3       (bei  1000  Dez / 3E8 Hex)", "UT-D09 HID-Kabel A1B2", 3));
  EXPECT_EQ(host.Row(6), " COM 4      * steht nicht zur Verf\u00fcgung *" + std::string(39, ' '));
}

}  // namespace
