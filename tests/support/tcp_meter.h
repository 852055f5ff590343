// TCP servers on 127.0.0.1 made by the tests, at ports of their own (bound
// at port 0), for the meters on the LAN: no other network is reached.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A port of 127.0.0.1 nobody listens on: bound, then given back.
int ClosedLoopbackPort();

// "tcp://127.0.0.1:PORT".
std::string LoopbackUrl(int port);

// A socket listening on 127.0.0.1, at a port of its own or at the one
// given (SO_REUSEADDR: a port given back a moment ago is taken again).
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 8, int port = 0);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  bool Listening() const { return fd_ >= 0 && port_ > 0; }
  int Port() const { return port_; }
  std::string Url() const { return LoopbackUrl(port_); }
  int Handle() const { return fd_; }
  // The next connection, waited for within the patience; -1 when none came.
  int Accept();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A listener whose accept queue is full: one connection made and never
// accepted fills it, so that the kernel drops the SYN of the next connect,
// which stays under way until the filler is accepted.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  bool Full() const { return listener_.Listening() && filler_ >= 0; }
  std::string Url() const { return listener_.Url(); }
  // Takes the filler off the queue: the next SYN gets through.
  void MakeRoom();

 private:
  LoopbackListener listener_{0};
  int filler_ = -1;
  int accepted_ = -1;
};

// Everything a connection has sent until its peer closed it, waited for
// within the patience.
std::string ReadUntilClosed(int fd);

// A Metex meter on the LAN (the meter of key 3): to each "D" it receives it
// answers a reply "DC  V.VVV   V" and CR, whose value goes up by 0.001
// with each reply, one connection at a time, until it is ended.
class TcpMetexMeter {
 public:
  TcpMetexMeter();
  ~TcpMetexMeter();
  TcpMetexMeter(const TcpMetexMeter&) = delete;
  TcpMetexMeter& operator=(const TcpMetexMeter&) = delete;
  bool Listening() const { return port_ > 0; }
  std::string Url() const { return LoopbackUrl(port_); }
  // Closes the connection it has now, as a meter that drops its client
  // does, and takes the next one.
  void DropConnection();
  // Closes its connection and stops listening, as a meter taken off the
  // network: connects are refused; Return listens at the same port again.
  void Leave();
  void Return();
  // The connections it accepted up to now.
  int Connections() const { return connections_; }

 private:
  void Serve();

  int port_ = 0;
  std::atomic<bool> ending_{false};
  std::atomic<bool> drop_{false};
  std::atomic<bool> away_{false};
  std::atomic<int> connections_{0};
  std::thread server_;
};

// A meter on the LAN that answers request lines (a SCPI meter's raw socket):
// each line it receives, without its LF, is kept and given to `answer`,
// whose text is sent back; one connection at a time, until it is ended.
class TcpLineMeter {
 public:
  explicit TcpLineMeter(std::function<std::string(const std::string& line)> answer);
  ~TcpLineMeter();
  TcpLineMeter(const TcpLineMeter&) = delete;
  TcpLineMeter& operator=(const TcpLineMeter&) = delete;
  bool Listening() const { return port_ > 0; }
  std::string Url() const { return LoopbackUrl(port_); }
  // The lines received up to now.
  std::vector<std::string> Heard() const;

 private:
  std::function<std::string(const std::string&)> answer_;
  int port_ = 0;
  std::atomic<bool> ending_{false};
  mutable std::mutex heardLock_;
  std::vector<std::string> heard_;
  std::thread server_;
};
