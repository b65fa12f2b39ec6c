#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "WaitUntil.h"

// A raw loopback peer on 127.0.0.1, driven step by step by the test: accept, stall (never read,
// with a small receive buffer), send, close (FIN), reset (RST), read.
class TTestPeer {
 public:
  // receiveBuffer > 0 shrinks the accepted connection's receive buffer, so a writer stalls soon.
  explicit TTestPeer(int receiveBuffer = 0);
  ~TTestPeer();
  TTestPeer(const TTestPeer&) = delete;
  TTestPeer& operator=(const TTestPeer&) = delete;

  uint16_t Port() const { return FPort; }
  // Takes the next connection (an earlier one is closed); false when none comes in time.
  bool Accept(int timeoutMs = 10000);
  bool Send(const std::string& bytes);
  // Reads until count bytes came, the link ended or the time ran out.
  std::string Read(size_t count, int timeoutMs = 10000);
  // Reads until the other side ends the link (or the time runs out); closed tells which.
  std::string ReadToEnd(bool& closed, int timeoutMs = 10000);
  void CloseConnection();  // orderly end (FIN)
  void ResetConnection();  // abortive end (RST)
  void StopListening();
  int Connection() const { return FConn; }

 private:
  int FListener = -1;
  int FConn = -1;
  uint16_t FPort = 0;
};

// A port of 127.0.0.1 on which nothing listens, for as long as the object lives: a socket keeps it
// bound and never listens, so connects to it are refused and no other test can take it meanwhile.
class TRefusedPort {
 public:
  TRefusedPort();
  ~TRefusedPort();
  TRefusedPort(const TRefusedPort&) = delete;
  TRefusedPort& operator=(const TRefusedPort&) = delete;
  uint16_t Port() const { return FPort; }

 private:
  int FHolder = -1;
  uint16_t FPort = 0;
};

// How a connect to 127.0.0.1:port ends: 0 when it is made (and closed again), else its errno.
int ConnectError(uint16_t port);
// Whether a socket without SO_REUSEADDR could bind the port, on 127.0.0.1 or on every address.
bool Bindable(uint16_t port);

// A listener whose accept queue is full, so further connects hang until aborted or timed out.
class THangingPeer {
 public:
  THangingPeer();
  ~THangingPeer();
  uint16_t Port() const { return FPort; }

 private:
  int FListener = -1;
  int FFiller = -1;
  uint16_t FPort = 0;
};

// A connected pair of raw sockets through a loopback listener: first is the connecting end.
std::pair<int, int> RawConnectedPair();

uint32_t Loopback();  // 127.0.0.1 in network byte order

// The threads of this process that gave themselves the name, by their thread IDs.
std::vector<pid_t> ThreadsNamed(const std::string& name);
