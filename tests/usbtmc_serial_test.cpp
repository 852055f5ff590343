// USBTMC instruments behind a COM slot: the program's bytes as one message
// a line and the replies as bytes, over the instrument's stand-in and over
// the thread that serves a node; an instrument unplugged; what it is
// across a reopen; which nodes and sockets the start takes; and the names
// the port menu gives instruments, from their "*IDN?" answer or their USB
// ids; and the meter emulator's instrument. (No usbtmc node can be made without the hardware: the nodes here
// have device numbers no driver has, described by a sysfs tree of the
// test's own, and a socket pair plays the node behind the thread.)
#include "linux/usbtmc_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "linux/device_access.h"
#include "linux/port_discovery.h"
#include "linux/serial_choice.h"
#include "linux/serial_identity.h"
#include "linux/serial_open.h"
#include "pc/failure.h"
#include "support/failures.h"
#include "support/fake_usbtmc_sysfs.h"
#include "support/hid_cables.h"
#include "support/hid_stand_in.h"
#include "support/patience.h"
#include "support/scenario.h"
#include "tools/emulated_line.h"

namespace fs = std::filesystem;

namespace {

constexpr char kIdentity[] = "usbtmc-standin 0957:1a07 MY5312";

std::string Text(const Message& message) { return std::string(message.begin(), message.end()); }

// The messages that reach the instrument's side, waited for until `count`
// have come.
std::vector<std::string> MessagesAt(int fd, std::size_t count) {
  std::vector<std::string> texts;
  Eventually([&] {
    for (const Message& message : WaitingMessages(fd)) texts.push_back(Text(message));
    return texts.size() >= count;
  });
  return texts;
}

// What the device gives, read `capacity` bytes at a time (what does not
// fit waits in the device), until `length` bytes have come or it fails
// (the failure kept).
std::string ReadBytes(SerialDevice& device, std::size_t length, std::size_t capacity, std::optional<Failure>* failed) {
  std::string got;
  Eventually([&] {
    pollfd wait{device.PollHandle(), POLLIN, 0};
    poll(&wait, 1, 10);
    try {
      std::uint8_t buffer[64];
      bool lineError = false;
      const std::size_t count = device.ReadAvailable(buffer, std::min(capacity, sizeof buffer), lineError);
      got.append(buffer, buffer + count);
    } catch (const Failure& failure) {
      if (failed != nullptr) *failed = failure;
      return true;
    }
    return got.size() >= length;
  });
  return got;
}

// An instrument on one of the two ways to it, the test on its far side.
struct Instrument {
  std::unique_ptr<SerialDevice> device;
  std::function<int()> farSide;     // where the messages come out and the replies go in
  std::function<void()> unplug;
  std::shared_ptr<void> keep;
};

Instrument OverStandIn(const std::string& directory) {
  auto standIn = std::make_shared<StandInListener>(directory + "/usbtmc", kIdentity);
  standIn->AcceptNext();
  Instrument instrument;
  instrument.device = OpenSerialPath(directory + "/usbtmc", Line(9600, 'N', 8, 1));
  instrument.farSide = [standIn] { return standIn->Connection(); };
  instrument.unplug = [standIn] { standIn->HangUp(); };
  instrument.keep = standIn;
  return instrument;
}

Instrument OverNodeThread(const std::string&) {
  int ends[2] = {-1, -1};
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
  auto far = std::make_shared<int>(ends[1]);
  Instrument instrument;
  instrument.device = ServeUsbtmcNode(ends[0], "/dev/usbtmc0");
  instrument.farSide = [far] { return *far; };
  instrument.unplug = [far] {
    close(*far);
    *far = -1;
  };
  instrument.keep = std::shared_ptr<void>(nullptr, [far](void*) {
    if (*far >= 0) close(*far);
  });
  return instrument;
}

// Either way: the bytes written go out as one message a line, whatever
// pieces they were written in, a line end included; nothing goes before a
// line is whole. The replies come as bytes, in order, in as many reads as
// the room given takes. Unplugged, the device hands out what came before
// and then fails as a vanished line does (57), never hanging.
TEST(UsbtmcMessages, OneMessageALineRepliesAsBytesAndTheUnplugIsAHangUp) {
  signal(SIGPIPE, SIG_IGN);  // a socket pair in the node's place: its far end closed
  const struct {
    const char* way;
    Instrument (*make)(const std::string&);
  } ways[] = {{"the stand-in", OverStandIn}, {"the node's thread", OverNodeThread}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    ScratchDirectory dir;
    Instrument instrument = way.make(dir.path());
    ASSERT_TRUE(instrument.device);
    const int far = instrument.farSide();
    ASSERT_GE(far, 0);
    const auto write = [&](const std::string& bytes) {
      instrument.device->Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    write("CONF:VOLT:DC 10\nREA");
    write("D?");
    EXPECT_EQ(MessagesAt(far, 1), (std::vector<std::string>{"CONF:VOLT:DC 10\n"})) << "half a line waits";
    write("\n");
    EXPECT_EQ(MessagesAt(far, 1), (std::vector<std::string>{"READ?\n"}));

    SendMessage(far, Message{'+', '1', '.', '2', '3', '4', 'E', '+', '0', '0', '\n'});
    EXPECT_EQ(ReadBytes(*instrument.device, 11, 4, nullptr), "+1.234E+00\n");

    write("READ?\n");
    ASSERT_EQ(MessagesAt(far, 1).size(), 1u);
    SendMessage(far, Message{'-', '2', '\n'});
    Eventually([&] {
      pollfd wait{instrument.device->PollHandle(), POLLIN, 0};
      return poll(&wait, 1, 0) == 1;
    });
    instrument.unplug();
    // The write that finds it gone: at once on the socket, on the node's
    // thread after it.
    std::vector<Failure> failures;
    try {
      write("READ?\n");
    } catch (const Failure& failure) {
      failures.push_back(failure);
    }
    std::optional<Failure> failed;
    EXPECT_EQ(ReadBytes(*instrument.device, 1000, 64, &failed), "-2\n") << "the reply before the unplug";
    ASSERT_TRUE(failed);
    failures.push_back(*failed);
    for (const Failure& failure : failures) {
      EXPECT_EQ(failure.number, FailureNumber::DeviceIoError);
      EXPECT_NE(failure.detail.find("the serial device has gone"), std::string::npos) << failure.detail;
    }
  }
}

// An instrument answering each request line with a reading line, unplugged
// (its stand-in gone, its socket removed) and plugged back in (bound anew
// at the same path), as a port reopens it: gone, it fails the device and
// has no identity; back, it is the same instrument and answers again.
TEST(UsbtmcReopen, AnInstrumentPluggedBackInIsTakenBackAndAnswers) {
  ScratchDirectory dir;
  const std::string path = dir.path() + "/usbtmc";
  const auto ask = [&](SerialDevice& device, int far, const std::string& reading) {
    device.Write(reinterpret_cast<const std::uint8_t*>("READ?\n"), 6);
    EXPECT_EQ(MessagesAt(far, 1), (std::vector<std::string>{"READ?\n"}));
    SendMessage(far, Message(reading.begin(), reading.end()));
    return ReadBytes(device, reading.size(), 64, nullptr);
  };
  auto standIn = std::make_unique<StandInListener>(path, kIdentity);
  standIn->AcceptNext();
  const std::string was = SerialDeviceIdentity(path);
  EXPECT_EQ(was, "usbtmc stand-in 0957:1a07 MY5312");
  standIn->AcceptNext();
  auto device = OpenSerialPath(path, Line(9600, 'N', 8, 1));
  EXPECT_EQ(ask(*device, standIn->Connection(), "DC  1.234   V\n"), "DC  1.234   V\n");

  standIn.reset();
  fs::remove(path);
  std::optional<Failure> failed;
  ReadBytes(*device, 1, 64, &failed);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->number, FailureNumber::DeviceIoError);
  EXPECT_FALSE(SameSerialDevice(was, SerialDeviceIdentity(path))) << "nothing there";

  standIn = std::make_unique<StandInListener>(path, kIdentity);
  standIn->AcceptNext();
  ASSERT_TRUE(SameSerialDevice(was, SerialDeviceIdentity(path)));
  standIn->AcceptNext();
  device = OpenSerialPath(path, Line(9600, 'N', 8, 1));
  EXPECT_EQ(ask(*device, standIn->Connection(), "DC  1.235   V\n"), "DC  1.235   V\n");
}

// The emulator's instrument: it says who it is in the form the program
// takes, hears each request line the program sends as it was sent, and
// sends each reply line in one message, however its bytes were put out.
TEST(EmulatedInstrument, SpeaksAsTheProgramTakesIt) {
  ScratchDirectory dir;
  const std::string path = dir.path() + "/usbtmc";
  emulator::Line line = emulator::OpenUsbtmcStandIn(path);
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::string heard;  // under lock
  std::thread meter([&] {
    while (!stop) {
      const std::string got = emulator::ServeUsbtmcStandIn(line, "T1");
      for (char c : got) {
        if (c != '\n') continue;
        for (char b : std::string("+1.5E")) emulator::SendByte(line, static_cast<std::uint8_t>(b));
        emulator::FlushLine(line);
        for (char b : std::string("+00\n")) emulator::SendByte(line, static_cast<std::uint8_t>(b));
        emulator::FlushLine(line);
      }
      {
        const std::lock_guard<std::mutex> hold(lock);
        heard += got;
      }
      pollfd wait{emulator::WaitDescriptor(line), POLLIN, 0};
      poll(&wait, 1, 10);
    }
  });
  EXPECT_EQ(WhyNoStandInSocket(path), "");

  const int program = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(connect(program, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::vector<std::string> said = MessagesAt(program, 1);
  ASSERT_EQ(said.size(), 1u);
  const auto identity = ParseUsbtmcStandIn(said[0]);
  ASSERT_TRUE(identity) << said[0];
  EXPECT_EQ(StandInIdentityText(*identity), "1209:0001 T1");
  SendMessage(program, Message{'R', 'E', 'A', 'D', '?', '\n'});
  EXPECT_EQ(MessagesAt(program, 1), (std::vector<std::string>{"+1.5E+00\n"}));
  EXPECT_TRUE(Eventually([&] {
    const std::lock_guard<std::mutex> hold(lock);
    return heard == "READ?\n";
  }));
  close(program);
  stop = true;
  meter.join();
  emulator::CloseLine(line);
}

// The names of an instrument's "*IDN?" answer: maker (without the words a
// company's name ends in) and model; anything else is no name.
TEST(IdnName, MakerAndModel) {
  const struct {
    const char* reply;
    const char* name;
  } cases[] = {
      {"Keysight Technologies,34461A,MY53120001,A.02.14-02.40-02.14-00.49-03-01\n", "Keysight 34461A"},
      {"Rigol Technologies,DM3068,DM3O123456789,01.01.00.01.11.00\n", "Rigol DM3068"},
      {"Siglent Technologies,SDM3045X,SDM34FAC4R0253,1.01.01.25\n", "Siglent SDM3045X"},
      {"GW INSTEK,GDM8341,GEP123456,V1.00\n", "GW INSTEK GDM8341"},
      {"KEITHLEY INSTRUMENTS INC.,MODEL 2100,1234567,01.08-01-01\n", "KEITHLEY MODEL 2100"},
      {" OWON , XDM2041 ,2036123,V1.2.0", "OWON XDM2041"},
      {"Instruments,X,1,2", "Instruments X"},
      {"", ""},
      {"+1.234E+00\n", ""},
      {"Maker,,1,2", ""},
      {"Ma\x01ker,M,1,2", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(IdnName(c.reply), c.name) << c.reply;
}

// A tree of the test's own: instruments with their USB device, usbtmc
// nodes for them under a device directory.
struct FakeInstruments : ::testing::Test {
  void SetUp() override {
    sysfs = fs::path(dir.path()) / "sys";
    dev = fs::path(dir.path()) / "dev";
    fs::create_directories(sysfs);
    fs::create_directories(dev);
  }
  // A node with device numbers no driver has; false when none can be made.
  bool Node(const std::string& name, unsigned major, unsigned minor) {
    return mknod((dev / name).c_str(), S_IFCHR | 0600, makedev(major, minor)) == 0;
  }
  std::string Dev(const std::string& name) const { return (dev / name).string(); }

  ScratchDirectory dir;
  fs::path sysfs, dev;
};

// The start takes a usbtmc node (and a link to it) and an instrument's
// stand-in; it refuses a plain file, a terminal, a node of another usbmisc
// driver and a socket that is no stand-in, each in the words of the other
// refusals.
TEST_F(FakeInstruments, TheStartTakesUsbtmcNodesAndStandInsOnly) {
  AddFakeUsbtmc(sysfs, {"usbtmc0", "1-2", "0957", "1a07", "MY5312", 511, 0});
  AddFakeUsbtmc(sysfs, {"usbtmc1", "1-3", "07c0", "1500", "", 511, 1, "iowarrior"});
  if (!Node("usbtmc0", 511, 0) || !Node("usbtmc1", 511, 1)) GTEST_SKIP() << "cannot make device nodes here";
  fs::create_symlink(Dev("usbtmc0"), Dev("usbtmc-link"));
  std::ofstream(Dev("plain")) << "x";
  StandInListener standIn(Dev("standin"), kIdentity);
  StandInListener stranger(Dev("stranger"), "hello");
  ASSERT_TRUE(standIn.Bound() && stranger.Bound());
  standIn.AcceptNext();
  stranger.AcceptNext();
  SystemView view;
  view.sysfsRoot = sysfs.string();
  const struct {
    std::string path;
    std::string why;  // empty: taken
  } cases[] = {
      {Dev("usbtmc0"), ""},
      {Dev("usbtmc-link"), ""},
      {Dev("standin"), ""},
      {Dev("plain"), "a regular file, no serial device"},
      {"/dev/tty", "the terminal of whoever opens it, Qelvo's own; not a meter"},
      {Dev("usbtmc1"), "device 511:1 (usbmisc) is no terminal, no serial device"},
      {Dev("stranger"), "the socket's program is no HID cable stand-in"},
  };
  for (const auto& c : cases) {
    std::array<std::string, 5> paths{};
    paths[2] = c.path;
    const std::string expected = c.why.empty() ? "" : "qelvo: --com2 " + c.path + ": " + c.why + "\n";
    EXPECT_EQ(RefusedComPaths(paths, view), expected) << c.path;
  }
}

// A node refused for want of permission is explained as the package's rule
// gives it: to the user at the machine, once plugged in again.
TEST_F(FakeInstruments, ARefusedNodeIsExplainedByThePackagesRule) {
  AddFakeUsbtmc(sysfs, {"usbtmc0", "1-2", "0957", "1a07", "MY5312", 511, 0});
  if (!Node("usbtmc0", 511, 0)) GTEST_SKIP() << "cannot make device nodes here";
  fs::create_symlink(Dev("usbtmc0"), Dev("usbtmc-link"));
  DeviceAccess access = GatherDeviceAccess(Dev("usbtmc-link"), sysfs.string());
  access.mode = 0600;  // root's alone, whoever runs the test
  access.loginHasGroup = false;
  const std::string hint = PermissionHint(access);
  EXPECT_NE(hint.find("the node of a USBTMC instrument (USB id 0957:1a07)"), std::string::npos) << hint;
  EXPECT_NE(hint.find(kPackageUdevRule), std::string::npos) << hint;
  EXPECT_NE(hint.find("unplug the instrument and plug it in again"), std::string::npos) << hint;
}

// An instrument is its USB device across a reopen, under whichever usbtmcN
// it comes back; its stand-in is what it says, bound anew or not, and a
// socket that says otherwise is nothing.
TEST_F(FakeInstruments, AnInstrumentIsItsUsbDeviceAcrossAReopen) {
  AddFakeUsbtmc(sysfs, {"usbtmc0", "1-2", "0957", "1a07", "MY5312", 511, 0});
  AddFakeUsbtmc(sysfs, {"usbtmc3", "1-2.1", "0957", "1a07", "MY9999", 511, 3});
  if (!Node("usbtmc0", 511, 0) || !Node("usbtmc3", 511, 3)) GTEST_SKIP() << "cannot make device nodes here";
  EXPECT_EQ(SerialDeviceIdentity(Dev("usbtmc0"), sysfs.string()), "usb 0957:1a07 MY5312");
  EXPECT_EQ(SerialDeviceIdentity(Dev("usbtmc3"), sysfs.string()), "usb 0957:1a07 MY9999");
  // Unplugged and back as usbtmc1.
  fs::remove_all(sysfs);
  fs::remove(Dev("usbtmc0"));
  AddFakeUsbtmc(sysfs, {"usbtmc1", "1-4", "0957", "1a07", "MY5312", 511, 1});
  ASSERT_TRUE(Node("usbtmc1", 511, 1));
  EXPECT_EQ(SerialDeviceIdentity(Dev("usbtmc1"), sysfs.string()), "usb 0957:1a07 MY5312");

  const std::string socket = Dev("standin");
  {
    StandInListener standIn(socket, kIdentity);
    standIn.AcceptNext();
    EXPECT_EQ(SerialDeviceIdentity(socket), "usbtmc stand-in 0957:1a07 MY5312");
  }
  fs::remove(socket);
  StandInListener again(socket, kIdentity);
  again.AcceptNext();
  EXPECT_TRUE(SameSerialDevice("usbtmc stand-in 0957:1a07 MY5312", SerialDeviceIdentity(socket))) << "bound anew";
  const std::string other = Dev("other");
  StandInListener stranger(other, "usbtmc-standin 0957:1A07 X");
  stranger.AcceptNext();
  EXPECT_EQ(SerialDeviceIdentity(other), "") << "ids in capitals are no stand-in's";
}

// The port finder puts the instruments into free slots and names each by
// its answer to "*IDN?", asked once for each instrument however often the
// menu is shown, or by its USB ids where it gives none; a node sysfs knows
// nothing of is no port.
TEST_F(FakeInstruments, ThePortMenuNamesInstrumentsByTheirAnswerOrTheirIds) {
  AddFakeUsbtmc(sysfs, {"usbtmc0", "1-2", "0957", "1a07", "MY5312", 511, 0});
  AddFakeUsbtmc(sysfs, {"usbtmc1", "1-3", "1ab1", "0c94", "DM3O1", 511, 1});
  for (const char* name : {"usbtmc0", "usbtmc1", "usbtmc7"}) std::ofstream(Dev(name)) << "";
  fs::create_directories(dev / "serial/by-id");
  fs::create_symlink("../../usbtmc0", dev / "serial/by-id/usbtmc-0957_1a07_MY5312");
  std::map<std::string, int> asked;
  PortDiscoveryOptions options;
  options.sysfsRoot = sysfs.string();
  options.devRoot = dev.string();
  options.askIdentity = [&](const std::string& path) -> std::string {
    const std::string node = fs::canonical(path).filename().string();
    ++asked[node];
    return node == "usbtmc0" ? "Keysight Technologies,34461A,MY5312,A.02\n" : "";
  };
  PortFinder finder(options);
  for (int scan = 0; scan < 3; ++scan) {
    const auto found = finder.Scan();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, Dev("usbtmc0"));
    EXPECT_EQ(found[0].label, "Keysight 34461A");
    EXPECT_EQ(found[1].path, Dev("usbtmc1"));
    EXPECT_EQ(found[1].label, "USBTMC 1ab1:0c94");
  }
  EXPECT_EQ(asked, (std::map<std::string, int>{{"usbtmc0", 1}, {"usbtmc1", 1}}));
  EXPECT_EQ(PortLabel(Dev("usbtmc1"), options), "USBTMC 1ab1:0c94");
  EXPECT_EQ(PortLabel(Dev("serial/by-id/usbtmc-0957_1a07_MY5312"), options), "Keysight 34461A");
}

// The package's udev rule gives the usbtmc nodes to the user at the machine
// and to plugdev, with a stable name.
TEST(UdevRule, GivesUsbtmcNodesToTheUserAtTheMachine) {
  std::ifstream in(fs::path(QELVO_SOURCE_DIR) / "packaging/60-qelvo.rules");
  ASSERT_TRUE(in);
  const std::string rules((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(rules.find("SUBSYSTEM==\"usbmisc\", KERNEL==\"usbtmc[0-9]*\", GOTO=\"qelvo_usbtmc\""), std::string::npos);
  EXPECT_NE(rules.find("LABEL=\"qelvo_usbtmc\"\nTAG+=\"uaccess\", GROUP=\"plugdev\", MODE=\"0660\"\n"), std::string::npos);
  EXPECT_NE(rules.find("SYMLINK+=\"serial/by-id/usbtmc-$env{ID_VENDOR_ID}_$env{ID_MODEL_ID}_"), std::string::npos);
}

}  // namespace
