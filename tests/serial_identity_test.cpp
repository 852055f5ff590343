// The meter's port is opened again only when the same device is back, on
// this machine's pseudo-terminals and termios: a pseudo-terminal number that
// another program got meanwhile is never touched, whether it is given by
// its number or through a link left behind; a link made anew for a new
// meter terminal is followed; and a pseudo-terminal takes a Metex meter's
// seven data bits however often the port is opened. A USB-HID cable is its
// USB device, a HID cable's stand-in the cable it says it is, taken back on
// the same terms.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hosts/sim/sim_host.h"
#include "linux/serial_identity.h"
#include "linux/serial_open.h"
#include "pc/failure.h"
#include "pc/serial.h"
#include "support/fake_hid_sysfs.h"
#include "support/hid_stand_in.h"
#include "support/linux_serial_host.h"
#include "support/patience.h"
#include "support/pty_pair.h"
#include "support/scenario.h"

namespace {

constexpr char kMetexOpenText[] = "COM1:9600,N,7,2,RS,CS,DS,CD";

// Waits until the file clock has moved past the change time of the path
// itself (a link not followed): a terminal, socket or link made within the
// same tick would carry the same change time; another program's comes later
// than that.
void WaitPastChangeTimeOf(const std::string& path) {
  struct stat made {};
  ASSERT_EQ(lstat(path.c_str(), &made), 0);
  timespec now{};
  do clock_gettime(CLOCK_REALTIME_COARSE, &now);
  while (now.tv_sec == made.st_ctim.tv_sec && now.tv_nsec <= made.st_ctim.tv_nsec);
}

// Another program's terminal under the number of a path that was freed: the
// lowest free number goes to the next terminal opened. Where other programs
// open terminals meanwhile (tests running beside this one), lower numbers
// that come free are held until the number is had, for a while; nothing
// when it is not.
class Stranger {
 public:
  explicit Stranger(const std::string& path) {
    const long wanted = Number(path);
    for (const auto deadline = Clock::now() + std::chrono::seconds(2); Clock::now() < deadline;) {
      auto pty = std::make_unique<PtyPair>();
      const long got = Number(pty->path);
      if (got == wanted) {
        terminal = std::move(pty);
        return;
      }
      if (got < wanted) held_.push_back(std::move(pty));
      else usleep(10000);  // someone else has it still
    }
  }
  std::unique_ptr<PtyPair> terminal;

 private:
  static long Number(const std::string& path) { return std::stol(path.substr(path.rfind('/') + 1)); }
  std::vector<std::unique_ptr<PtyPair>> held_;
};

// Whether another program's terminal has been left as it was: its modes
// and line as before, nothing written to it.
void ExpectUntouched(const PtyPair& stranger, const termios& before) {
  termios after{};
  ASSERT_EQ(tcgetattr(stranger.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "its terminal modes were changed";
  EXPECT_EQ(after.c_cflag, before.c_cflag) << "its line was set";
  char byte = 0;
  EXPECT_EQ(read(stranger.master, &byte, 1), -1) << "something was written to it";
}

class ReopenOnPseudoTerminals : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHost(&host_);
    ClearPortMap();
  }
  void TearDown() override {
    CloseComChannel();
    ClearPortMap();
    for (int slot = 1; slot <= 4; ++slot) WritePortSlot(slot, 0);
  }
  // COM1 at 3F8h stands for the device path.
  static void PutOnCom1(const std::string& path) {
    MapPortAddress(0x3F8, path);
    WritePortSlot(1, 0x3F8);
  }
  LinuxSerialHost host_;
};

TEST_F(ReopenOnPseudoTerminals, AReusedNumberIsNeverTheMeter) {
  auto meter = std::make_unique<PtyPair>();
  const std::string path = meter->path;
  PutOnCom1(path);
  OpenComChannel(kMetexOpenText);
  WaitPastChangeTimeOf(path);
  meter.reset();  // the meter's terminal is gone
  EXPECT_THROW(ComBytesWaiting(), Failure) << "the port lets its device go";
  // The lowest free number goes to the next terminal opened: another
  // program's, here.
  Stranger other(path);
  if (other.terminal == nullptr) GTEST_SKIP() << "the number was not reused";
  const PtyPair& stranger = *other.terminal;
  termios before{};
  ASSERT_EQ(tcgetattr(stranger.slave, &before), 0);

  EXPECT_FALSE(ReopenComChannelOrDetach(kMetexOpenText));
  EXPECT_THROW(ComWrite("D"), Failure);
  EXPECT_FALSE(ReopenComChannelOrDetach(kMetexOpenText)) << "and at every later try";
  ExpectUntouched(stranger, before);
}

// A link that nobody took away when its meter's terminal went (made by
// hand, or by a program that was killed) leads, once another program's
// terminal gets the number, to that terminal: the port is not opened on it,
// neither after the first open nor after the link was made anew for a new
// meter terminal and taken back.
TEST_F(ReopenOnPseudoTerminals, ALinkLeftBehindNeverLeadsToAStranger) {
  ScratchDirectory dir;
  const std::string link = dir.path() + "/meter";
  auto first = std::make_unique<PtyPair>();
  std::filesystem::create_symlink(first->path, link);
  PutOnCom1(link);
  OpenComChannel(kMetexOpenText);
  ASSERT_TRUE(ReopenComChannelOrDetach(kMetexOpenText)) << "the same link to the same terminal";
  ComWrite("D");
  EXPECT_EQ(first->ReadMaster(1), "D");

  // Unplugged and plugged back in: a new terminal, most likely under the
  // same number, and the link made anew.
  WaitPastChangeTimeOf(first->path);
  first.reset();
  EXPECT_FALSE(ReopenComChannelOrDetach(kMetexOpenText)) << "the link points nowhere";
  auto second = std::make_unique<PtyPair>();
  const std::string secondPath = second->path;
  EXPECT_FALSE(ReopenComChannelOrDetach(kMetexOpenText)) << "the link is not made anew yet";
  std::filesystem::remove(link);
  std::filesystem::create_symlink(secondPath, link);
  ASSERT_TRUE(ReopenComChannelOrDetach(kMetexOpenText)) << "the link made anew";
  ComWrite("D");
  EXPECT_EQ(second->ReadMaster(1), "D");

  // Unplugged again, and this time the link is left behind.
  WaitPastChangeTimeOf(secondPath);
  second.reset();
  EXPECT_FALSE(ReopenComChannelOrDetach(kMetexOpenText));
  Stranger other(secondPath);
  if (other.terminal == nullptr) GTEST_SKIP() << "the number was not reused";
  const PtyPair& stranger = *other.terminal;
  termios before{};
  ASSERT_EQ(tcgetattr(stranger.slave, &before), 0);
  EXPECT_FALSE(ReopenComChannelOrDetach(kMetexOpenText)) << link << " leads to another program's terminal";
  EXPECT_THROW(ComWrite("D"), Failure);
  EXPECT_FALSE(ReopenComChannelOrDetach(kMetexOpenText)) << "and at every later try";
  ExpectUntouched(stranger, before);
}

// The rule on the identities of real links and terminals: a link made anew
// is taken whatever it leads to, the same link only while it leads to the
// same terminal.
TEST(SameSerialDevice, ALinkIsTakenWhenMadeAnewOrStillTheSame) {
  ScratchDirectory dir;
  const std::string link = dir.path() + "/meter";
  PtyPair first, second;
  std::filesystem::create_symlink(first.path, link);
  const std::string firstLink = SerialDeviceIdentity(link);
  ASSERT_NE(firstLink, "");
  EXPECT_EQ(firstLink.rfind("link ", 0), 0u) << firstLink;
  EXPECT_NE(firstLink.find(" -> " + SerialDeviceIdentity(first.path)), std::string::npos) << firstLink;
  EXPECT_TRUE(SameSerialDevice(firstLink, SerialDeviceIdentity(link))) << "nothing changed";

  std::filesystem::remove(link);
  EXPECT_EQ(SerialDeviceIdentity(link), "");
  EXPECT_FALSE(SameSerialDevice(firstLink, SerialDeviceIdentity(link))) << "no link";
  std::filesystem::create_symlink(second.path, link);
  const std::string secondLink = SerialDeviceIdentity(link);
  EXPECT_NE(secondLink, firstLink);
  EXPECT_TRUE(SameSerialDevice(firstLink, secondLink)) << "made anew, for the new terminal";

  // The same link instance leading elsewhere: a stranger under the number.
  const std::size_t leads = secondLink.find(" -> ");
  ASSERT_NE(leads, std::string::npos);
  const std::string sameLinkElsewhere = secondLink.substr(0, leads) + " -> " + SerialDeviceIdentity(first.path);
  EXPECT_FALSE(SameSerialDevice(secondLink, sameLinkElsewhere));

  // Terminals given by their numbers: only the same instance.
  EXPECT_TRUE(SameSerialDevice(SerialDeviceIdentity(first.path), SerialDeviceIdentity(first.path)));
  EXPECT_FALSE(SameSerialDevice(SerialDeviceIdentity(first.path), SerialDeviceIdentity(second.path)));
  EXPECT_FALSE(SameSerialDevice(SerialDeviceIdentity(first.path), ""));
  EXPECT_FALSE(SameSerialDevice(firstLink, SerialDeviceIdentity(first.path))) << "the link replaced by its terminal";
}

TEST_F(ReopenOnPseudoTerminals, ALinkRepointedToANewMeterTerminalIsFollowed) {
  ScratchDirectory dir;
  const std::string link = dir.path() + "/meter";
  auto first = std::make_unique<PtyPair>();
  std::filesystem::create_symlink(first->path, link);
  PutOnCom1(link);
  OpenComChannel(kMetexOpenText);
  first.reset();
  EXPECT_FALSE(ReopenComChannelOrDetach(kMetexOpenText)) << "the link points nowhere";

  PtyPair second;  // the meter emulator started again
  std::filesystem::remove(link);
  std::filesystem::create_symlink(second.path, link);
  ASSERT_TRUE(ReopenComChannelOrDetach(kMetexOpenText));
  ComWrite("D");
  EXPECT_EQ(second.ReadMaster(1), "D");
}

TEST_F(ReopenOnPseudoTerminals, SevenDataBitsEveryTimeThePortIsOpened) {
  PtyPair meter;
  PutOnCom1(meter.path);
  for (int open = 1; open <= 3; ++open) {
    EXPECT_NO_THROW(OpenComChannel(kMetexOpenText)) << "open " << open;
    EXPECT_NO_THROW(ComWrite("D")) << "open " << open;
    EXPECT_EQ(meter.ReadMaster(1), "D") << "open " << open;
    CloseComChannel();
  }
  EXPECT_NO_THROW(OpenComChannel(kMetexOpenText));
  EXPECT_NO_THROW(ReopenComChannel(kMetexOpenText)) << "the reopen of the waiting trap";
}

// The USB identity from a sysfs tree laid out as the kernel does.
TEST(UsbIdentity, VendorProductAndSerialOrThePort) {
  ScratchDirectory dir;
  namespace fs = std::filesystem;
  auto adapter = [&](const std::string& tty, const std::string& usbPort, const std::string& serial) {
    const fs::path usb = fs::path(dir.path()) / "devices/pci0000:00/usb1" / usbPort;
    const fs::path port = usb / (usbPort + ":1.0") / tty;
    fs::create_directories(port);
    std::ofstream(usb / "idVendor") << "1a86\n";
    std::ofstream(usb / "idProduct") << "7523\n";
    if (!serial.empty()) std::ofstream(usb / "serial") << serial << "\n";
    fs::create_directories(fs::path(dir.path()) / "class/tty" / tty);
    fs::create_directory_symlink(port, fs::path(dir.path()) / "class/tty" / tty / "device");
  };
  adapter("ttyUSB0", "1-1", "A50285BI");
  adapter("ttyUSB1", "1-2", "");
  adapter("ttyUSB2", "1-3", "");
  fs::create_directories(fs::path(dir.path()) / "devices/platform/serial8250/ttyS0");
  fs::create_directories(fs::path(dir.path()) / "class/tty/ttyS0");
  fs::create_directory_symlink(fs::path(dir.path()) / "devices/platform/serial8250/ttyS0",
                               fs::path(dir.path()) / "class/tty/ttyS0/device");

  EXPECT_EQ(UsbIdentity("ttyUSB0", dir.path()), "1a86:7523 A50285BI");
  EXPECT_EQ(UsbIdentity("ttyUSB1", dir.path()), "1a86:7523 at 1-2");
  EXPECT_NE(UsbIdentity("ttyUSB1", dir.path()), UsbIdentity("ttyUSB2", dir.path())) << "two cables alike";
  EXPECT_EQ(UsbIdentity("ttyS0", dir.path()), "") << "not on USB";
  EXPECT_EQ(UsbIdentity("ttyUSB9", dir.path()), "") << "not there";
}

// A USB-HID cable's hidraw node is its USB device, as a USB adapter's tty
// is: the same cable under another node number after it was plugged in
// again is taken, another cable alike is not. (The nodes are made with
// device numbers no driver has.)
TEST(SerialDeviceIdentity, OfAHidCableIsItsUsbDevice) {
  ScratchDirectory dir;
  namespace fs = std::filesystem;
  const fs::path sysfs = fs::path(dir.path()) / "sys";
  AddFakeHidCable(sysfs, {"hidraw0", "1-2", "1a86", "e008", "", 511, 0});
  AddFakeHidCable(sysfs, {"hidraw1", "1-3", "10c4", "ea80", "A1B2", 511, 1});
  AddFakeHidCable(sysfs, {"hidraw2", "1-4", "1a86", "e008", "", 511, 2});
  const auto node = [&](const std::string& name, unsigned minor) {
    const std::string path = dir.path() + "/" + name;
    return mknod(path.c_str(), S_IFCHR | 0600, makedev(511, minor)) == 0 ? path : std::string();
  };
  const std::string utD04 = node("hidraw0", 0), utD09 = node("hidraw1", 1), other = node("hidraw2", 2);
  if (utD04.empty() || utD09.empty() || other.empty()) GTEST_SKIP() << "cannot make device nodes here";
  const auto identity = [&](const std::string& path) { return SerialDeviceIdentity(path, sysfs.string()); };
  EXPECT_EQ(identity(utD04), "usb 1a86:e008 at 1-2");
  const std::string cp2110 = identity(utD09);
  EXPECT_EQ(cp2110, "usb 10c4:ea80 A1B2");
  EXPECT_FALSE(SameSerialDevice(identity(utD04), identity(other))) << "a cable alike in another port";

  // The UT-D09 plugged in again, into another port, as hidraw7; its node
  // reached through udev's link, made anew.
  const std::string link = dir.path() + "/hid-10c4_ea80_A1B2-hidraw";
  fs::create_symlink(utD09, link);
  const std::string linked = identity(link);
  EXPECT_NE(linked.find(" -> usb 10c4:ea80 A1B2"), std::string::npos) << linked;
  fs::remove_all(sysfs);
  fs::remove(utD09);
  fs::remove(link);
  EXPECT_EQ(identity(link), "");
  AddFakeHidCable(sysfs, {"hidraw7", "1-5", "10c4", "ea80", "A1B2", 511, 7});
  const std::string again = node("hidraw7", 7);
  EXPECT_TRUE(SameSerialDevice(cp2110, identity(again)));
  fs::create_symlink(again, link);
  EXPECT_TRUE(SameSerialDevice(linked, identity(link)));
}

// A stand-in at a path in a scratch directory, and a link to it.
struct StandInBehindALink {
  StandInBehindALink() {
    std::filesystem::create_symlink(path, link);
    BindAnew();
  }
  // The stand-in gone and a new one bound at the path, which says it is the
  // cable of that identity (the same one by default: plugged back in) and
  // answers whoever asks.
  void BindAnew(const std::string& identity = "hid-standin 1a86:e008 A1B2") {
    if (standIn) {
      WaitPastChangeTimeOf(link);
      standIn.reset();
      std::filesystem::remove(path);
    }
    standIn = std::make_unique<StandInListener>(path, identity);
    EXPECT_TRUE(standIn->Bound());
    standIn->AcceptNext();
  }
  void MakeTheLinkAnew() {
    std::filesystem::remove(link);
    std::filesystem::create_symlink(path, link);
  }

  ScratchDirectory dir;
  std::string path = dir.path() + "/cable";
  std::string link = dir.path() + "/meter";
  std::unique_ptr<StandInListener> standIn;
};

// A HID cable's stand-in is the cable it says it is, given directly or
// through a link, as a real cable is its USB device: one bound anew at the
// path that says the same is the same cable plugged back in, one that says
// another serial text is not, a link made anew is taken. The stand-in is
// asked over connections that are closed again, told nothing; a socket
// that nobody answers on is nothing.
TEST(SerialDeviceIdentity, OfAStandInIsTheCableItSays) {
  StandInBehindALink cable;
  const std::string first = SerialDeviceIdentity(cable.path);
  EXPECT_EQ(first, "stand-in 1a86:e008 A1B2");
  const std::string firstLink = SerialDeviceIdentity(cable.link);
  EXPECT_EQ(firstLink.rfind("link ", 0), 0u) << firstLink;
  EXPECT_NE(firstLink.find(" -> " + first), std::string::npos) << firstLink;
  EXPECT_EQ(cable.standIn->Connection(), -1) << "a connection that asked was kept";

  cable.BindAnew();
  EXPECT_TRUE(SameSerialDevice(first, SerialDeviceIdentity(cable.path))) << "plugged back in, bound anew";
  EXPECT_TRUE(SameSerialDevice(firstLink, SerialDeviceIdentity(cable.link))) << "the same link, to the same cable";
  cable.BindAnew("hid-standin 1a86:e008 C3D4");
  EXPECT_FALSE(SameSerialDevice(first, SerialDeviceIdentity(cable.path))) << "another cable alike";
  EXPECT_FALSE(SameSerialDevice(firstLink, SerialDeviceIdentity(cable.link))) << "the same link, to another cable";
  cable.MakeTheLinkAnew();
  EXPECT_TRUE(SameSerialDevice(firstLink, SerialDeviceIdentity(cable.link))) << "the link made anew";
  cable.standIn->StopListening();
  EXPECT_EQ(SerialDeviceIdentity(cable.path), "") << "a socket left behind";
  EXPECT_EQ(SerialDeviceIdentity(cable.link), "") << "a link to a socket left behind";
  std::filesystem::remove(cable.path);
  EXPECT_EQ(SerialDeviceIdentity(cable.path), "");
}

// The serial driver over a stand-in: a cable pulled out fails the port; the
// stand-in taking a connection again on its socket, or a stand-in of the
// same cable bound anew at the path, is the same cable back, taken without
// a key; a stand-in of another cable is not, and is told nothing, until a
// link to it is made anew.
TEST_F(ReopenOnPseudoTerminals, AStandInCableIsTakenBackAsTheSameCable) {
  constexpr char kOpenText[] = "COM1:2400,N,8,1";
  StandInBehindALink cable;
  const auto writesThrough = [&] {
    WaitingMessages(cable.standIn->Connection());  // the setup
    ComWrite("D");
    return WaitingMessages(cable.standIn->Connection()) ==
           std::vector<Message>{{'O', 0x00, 0x01, 'D', 0, 0, 0, 0, 0, 0}};
  };

  for (const bool bindAnew : {false, true}) {
    for (const std::string& given : {cable.path, cable.link}) {
      SCOPED_TRACE(given + (bindAnew ? ", bound anew" : ", the same socket"));
      PutOnCom1(given);
      cable.standIn->AcceptNext();
      OpenComChannel(kOpenText);
      EXPECT_TRUE(writesThrough());
      cable.standIn->HangUp();  // pulled out
      EXPECT_THROW(ComBytesWaiting(), Failure) << "the port lets its cable go";
      if (bindAnew) cable.BindAnew();
      else cable.standIn->AcceptNext();
      ASSERT_TRUE(ReopenComChannelOrDetach(kOpenText)) << "plugged in again";
      EXPECT_TRUE(writesThrough());
      cable.standIn->HangUp();
      CloseComChannel();
    }
  }

  for (const std::string& given : {cable.path, cable.link}) {
    SCOPED_TRACE(given);
    cable.BindAnew();
    PutOnCom1(given);
    OpenComChannel(kOpenText);
    cable.standIn->HangUp();
    cable.BindAnew("hid-standin 1a86:e008 C3D4");  // another cable alike at the path
    EXPECT_FALSE(ReopenComChannelOrDetach(kOpenText)) << "another cable under the path, the same link";
    const int asked = cable.standIn->Connection();
    EXPECT_TRUE(asked < 0 || WaitingMessages(asked).empty()) << "the other cable was set up or written to";
    if (given == cable.link) {
      cable.MakeTheLinkAnew();
      cable.standIn->AcceptNext();
      ASSERT_TRUE(ReopenComChannelOrDetach(kOpenText)) << "the link made anew";
      EXPECT_TRUE(writesThrough());
      cable.standIn->HangUp();
    }
    CloseComChannel();
  }
}

}  // namespace
