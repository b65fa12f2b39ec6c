/*
 * Exercises the TdsSocket wrapper and the Winsock helper functions over real loopback connections,
 * usually with a TTestPeer on the far end of each TCP link. Each test drives the wrapper from one
 * side and the peer or raw descriptors from the other. It then checks the wrapper's recorded error
 * (in Windows Sockets numbers), Connected, ClosedGracefully and handle. Tests that close from
 * another thread first poll /proc until the worker is blocked in the expected system call, so
 * Close interrupts the call rather than coming before it. Tests that change the static connect
 * timeout set the default back before they end.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "TestPeer.h"
#include "nvSocket.h"
#include "nvWinsockTools.h"

namespace {
// A TCP wrapper socket connected to a fresh test peer.
struct TLink {
  TTestPeer Peer;
  TdsSocket Sock;
  // Every step uses EXPECT, so a failed step is reported but construction goes on and the test
  // continues with a link that may not be up; a peerReceiveBuffer above zero shrinks the peer's
  // receive buffer.
  explicit TLink(int peerReceiveBuffer = 0) : Peer(peerReceiveBuffer) {
    EXPECT_TRUE(Sock.CreateSocket());
    EXPECT_TRUE(Sock.ConnectTo(Loopback(), Peer.Port()));
    EXPECT_TRUE(Peer.Accept());
  }
};

// Whether the thread tid of this process is blocked in the system call number call.
bool BlockedIn(pid_t tid, long call) {
  // The file begins with the number of the system call the thread is blocked in; when it does not
  // begin with a number, the extraction fails and the result is false.
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  return f >> nr && nr == call;
}

// Reads one integer socket option; if getsockopt fails, the starting value of -1 comes back, and
// none of the checks below expect it.
int IntOption(int fd, int level, int name) {
  int v = -1;
  socklen_t len = sizeof v;
  getsockopt(fd, level, name, &v, &len);
  return v;
}
}  // namespace

// How the wrapper reports the end of a link, by the way the peer ends it.
TEST(SocketWrapper, PeerEndRecords10054AndTheLinkIsNoLongerConnected) {
  // Each case is one way the peer ends the link, with the Read result and graceful flag the
  // wrapper must then show.
  struct Case {
    const char* name;
    bool reset;
    int32_t readResult;
    bool graceful;
  };
  // A close is an orderly end: Read returns 0, yet the wrapper still records WSAECONNRESET, marks
  // the end graceful and drops its handle; a reset makes Read return -1, is not graceful, and the
  // handle is not checked.
  for (const Case& c : {Case{"peer close", false, 0, true}, Case{"peer reset", true, -1, false}}) {
    SCOPED_TRACE(c.name);
    TLink link;
    ASSERT_TRUE(link.Sock.Connected());
    if (c.reset) {
      link.Peer.ResetConnection();
    } else {
      link.Peer.CloseConnection();
    }
    // The end of the link counts as readable, so the wait reports 1 before the read meets it.
    ASSERT_EQ(link.Sock.WaitForData(10, 0), 1);
    char buf[16];
    EXPECT_EQ(link.Sock.Read(buf, sizeof buf), c.readResult);
    EXPECT_EQ(link.Sock.LastError(), WSAECONNRESET);
    EXPECT_TRUE(link.Sock.Error());
    EXPECT_FALSE(link.Sock.Connected());
    EXPECT_EQ(link.Sock.ClosedGracefully(), c.graceful);
    if (c.graceful) {
      EXPECT_EQ(link.Sock.Socket(), INVALID_SOCKET);
    }
    // Writes after the error send nothing, and a write to a reset peer does not end the process.
    EXPECT_FALSE(link.Sock.WriteStr("after"));
    EXPECT_FALSE(link.Sock.WriteLN("after"));
    EXPECT_EQ(link.Sock.LastError(), WSAECONNRESET);
  }
}

// A reset shows only after a send reaches the peer and is answered, so up to 100 chunks of 1024
// bytes (102400 bytes at most) are written, stopping at the first failure.
TEST(SocketWrapper, AWriteToAResetPeerFailsWithoutEndingTheProcess) {
  TLink link;
  link.Peer.ResetConnection();
  // The first write may still be taken by the kernel; the ones after it meet the reset.
  std::string chunk(1024, 'x');
  bool failed = false;
  for (int i = 0; i < 100 && !failed; ++i) failed = !link.Sock.WriteStr(chunk);
  EXPECT_TRUE(failed);
  EXPECT_EQ(link.Sock.LastError(), WSAECONNRESET);
  EXPECT_FALSE(link.Sock.Connected());
}

TEST(SocketWrapper, RefusedConnectRecords10061) {
  TdsSocket s;
  ASSERT_TRUE(s.CreateSocket());
  // TRefusedPort keeps the port bound but not listening, so a connect to it is refused while
  // refused lives.
  const TRefusedPort refused;
  EXPECT_FALSE(s.ConnectTo(Loopback(), refused.Port()));
  EXPECT_EQ(s.LastError(), WSAECONNREFUSED);
  EXPECT_FALSE(s.Connected());
  // After a refused connect, the recorded error blocks writes just as a peer end does.
  EXPECT_FALSE(s.WriteStr("x"));
}

TEST(SocketWrapper, ZeroLengthReadAndWriteLeaveTheLinkUp) {
  TLink link;
  char buf[4];
  // A zero-length Read returns 0, the same value a peer close gives; the checks below show the
  // wrapper does not take it as an end, and the final 2-byte read proves the link still works.
  EXPECT_EQ(link.Sock.Read(buf, 0), 0);
  EXPECT_EQ(link.Sock.Write(buf, 0), 0);
  EXPECT_TRUE(link.Sock.WriteAll(buf, 0));
  EXPECT_TRUE(link.Sock.WriteStr(""));
  EXPECT_EQ(link.Sock.LastError(), 0);
  EXPECT_TRUE(link.Sock.Connected());
  EXPECT_FALSE(link.Sock.ClosedGracefully());
  ASSERT_TRUE(link.Peer.Send("ok"));
  EXPECT_EQ(link.Sock.Read(buf, sizeof buf), 2);
}

TEST(SocketWrapper, WriteLNAppendsCrLfAndWriteStrAddsNothing) {
  TLink link;
  EXPECT_TRUE(link.Sock.WriteStr("ab"));
  EXPECT_TRUE(link.Sock.WriteLN("noop"));
  // Closing lets ReadToEnd stop at the end of the stream instead of at its timeout, so got holds
  // exactly what was written.
  link.Sock.Close();
  bool closed;
  std::string got = link.Peer.ReadToEnd(closed);
  EXPECT_TRUE(closed);
  // WriteStr adds nothing after the two bytes it was given, so every byte after them comes from
  // the WriteLN call.
  EXPECT_EQ(got, std::string("ab") + "\x6E\x6F\x6F\x70\x0D\x0A");
}

TEST(SocketWrapper, ARecordedErrorStopsWritesUntilCleared) {
  TLink link;
  // The recorded error alone decides Connected here: a nonzero value makes WriteStr, WriteLN and
  // WriteStream refuse, and setting 0 restores writing on the same handle.
  link.Sock.SetLastError(WSAECONNRESET);
  EXPECT_FALSE(link.Sock.Connected());
  EXPECT_FALSE(link.Sock.WriteStr("lost"));
  EXPECT_FALSE(link.Sock.WriteLN("lost"));
  TMemoryStream ms;
  ms.Write("lost", 4);
  // The stream is rewound so WriteStream has four bytes to send, so the refusal cannot come from
  // an empty stream.
  ms.SetPosition(0);
  EXPECT_FALSE(link.Sock.WriteStream(ms));
  link.Sock.SetLastError(0);
  EXPECT_TRUE(link.Sock.Connected());
  EXPECT_TRUE(link.Sock.WriteStr("kept"));
  EXPECT_EQ(link.Peer.Read(4), "kept");
  // Nothing of the refused writes arrived before it.
  link.Sock.Close();
  bool closed;
  EXPECT_EQ(link.Peer.ReadToEnd(closed), "");
  EXPECT_TRUE(closed);
}

TEST(SocketWrapper, ReadLNReadsOneLineAndStopsAfter10241Bytes) {
  {
    TLink link;
    // ReadLN returns the text before the CR LF without the terminator.
    ASSERT_TRUE(link.Peer.Send("abc\r\ndef"));
    std::string line;
    EXPECT_TRUE(link.Sock.ReadLN(line));
    EXPECT_EQ(line, "abc");
    EXPECT_FALSE(link.Sock.HasLine());
    // One byte per receive: what follows the line end is still in the socket.
    char buf[8];
    EXPECT_EQ(link.Sock.Read(buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "def");
  }
  {
    TLink link;
    // 20000 bytes with no line end: ReadLN gives up after 10241 bytes and returns false with those
    // bytes in line and no recorded error; 20000 - 10241 = 9759 bytes stay in the socket.
    ASSERT_TRUE(link.Peer.Send(std::string(20000, 'z')));
    std::string line;
    EXPECT_FALSE(link.Sock.ReadLN(line));
    EXPECT_EQ(line.size(), 10241u);
    EXPECT_EQ(line, std::string(10241, 'z'));
    EXPECT_FALSE(link.Sock.HasLine());
    EXPECT_EQ(link.Sock.LastError(), 0);
    std::string rest;
    // Reads until all 9759 remaining bytes are in; the wait ends the loop if they never come, so a
    // shortfall fails the check below instead of blocking.
    while (rest.size() < 20000 - 10241 && link.Sock.WaitForData(10, 0) == 1) {
      char buf[4096];
      int32_t n = link.Sock.Read(buf, sizeof buf);
      if (n <= 0) break;
      rest.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(rest.size(), 20000u - 10241u);
  }
  {
    // Bytes above 0x7F come back as they were sent.
    TLink link;
    ASSERT_TRUE(link.Peer.Send("\x80\x81\xE9\xFF\r\n"));
    std::string line;
    EXPECT_TRUE(link.Sock.ReadLN(line));
    EXPECT_EQ(line, "\x80\x81\xE9\xFF");
  }
  {
    TLink link;
    ASSERT_TRUE(link.Peer.Send("partial"));
    // After bytes with no line end, the peer closes: ReadLN keeps the partial text in line,
    // returns false and records WSAECONNRESET, the same code the wrapper uses for a close.
    link.Peer.CloseConnection();
    std::string line;
    EXPECT_FALSE(link.Sock.ReadLN(line));
    EXPECT_EQ(line, "partial");
    EXPECT_EQ(link.Sock.LastError(), WSAECONNRESET);
  }
}

TEST(SocketWrapper, ReadStrCollectsUpTo10240Bytes) {
  TLink link;
  // ReadStr appends at most 4096 bytes per call and returns true while the total is below 10240;
  // with full receives the totals go 4096, 8192, 12000, and the third call returns false.
  ASSERT_TRUE(link.Peer.Send(std::string(12000, 'q')));
  std::string s;
  bool more = true;
  int reads = 0;
  // The cap of 100 calls keeps a ReadStr that never reaches the limit from looping forever.
  while (more && reads < 100) {
    ASSERT_EQ(link.Sock.WaitForData(10, 0), 1);
    size_t before = s.size();
    more = link.Sock.ReadStr(s);
    EXPECT_LE(s.size() - before, 4096u);
    EXPECT_EQ(more, s.size() < 10240);
    ++reads;
  }
  EXPECT_GE(s.size(), 10240u);
  // A failed read returns false and keeps what was collected.
  link.Peer.CloseConnection();
  std::string kept = "kept";
  // Calls ReadStr until it fails on the closed link, which also drains any bytes still buffered;
  // the earlier prefix must survive the failed call.
  while (link.Sock.ReadStr(kept)) {
  }
  EXPECT_EQ(kept.substr(0, 4), "kept");
  EXPECT_TRUE(link.Sock.Error());
}

TEST(SocketWrapper, WriteStreamSendsChunksAndReportsProgress) {
  struct Case {
    int64_t size;
    std::vector<int32_t> progress;
  };
  // Progress reports each chunk sent, at most 65536 bytes, then a final 0: 150000 splits as 65536
  // + 65536 + 18928, and an empty stream reports only the 0.
  for (const Case& c : {Case{150000, {65536, 65536, 18928, 0}}, Case{0, {0}}, Case{100, {100, 0}}}) {
    SCOPED_TRACE(c.size);
    TLink link;
    TMemoryStream ms;
    std::string data;
    // A byte pattern that is not constant, so a lost or extra byte shifts the data and fails the
    // compare.
    for (int64_t i = 0; i < c.size; ++i) data.push_back(static_cast<char>(i * 7));
    // The empty case writes nothing, so ms stays empty.
    if (!data.empty()) ms.Write(data.data(), static_cast<int32_t>(data.size()));
    ms.SetPosition(0);
    std::vector<int32_t> progress;
    link.Sock.SetOnStreamProgress([&](TStream& s, int32_t n) {
      EXPECT_EQ(&s, &ms);
      progress.push_back(n);
    });
    EXPECT_TRUE(link.Sock.WriteStream(ms));
    EXPECT_EQ(progress, c.progress);
    // WriteStream leaves the stream position at the end of what it sent.
    EXPECT_EQ(ms.Position(), c.size);
    link.Sock.Close();
    bool closed;
    EXPECT_EQ(link.Peer.ReadToEnd(closed), data);
    EXPECT_TRUE(closed);
  }
}

TEST(SocketWrapper, ReadStreamAppendsOneReceiveToTheEnd) {
  TLink link;
  TMemoryStream ms;
  ms.Write("head", 4);
  ms.SetPosition(0);
  ASSERT_TRUE(link.Peer.Send("tail"));
  ASSERT_EQ(link.Sock.WaitForData(10, 0), 1);
  // ReadStream appends one receive at the end of the stream even though its position is 0, and
  // returns the count read; after the peer closes it returns 0 and the size stays 8.
  EXPECT_EQ(link.Sock.ReadStream(ms), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.Size())), "headtail");
  link.Peer.CloseConnection();
  ASSERT_EQ(link.Sock.WaitForData(10, 0), 1);
  EXPECT_EQ(link.Sock.ReadStream(ms), 0);
  EXPECT_EQ(ms.Size(), 8);
}

TEST(SocketWrapper, WaitForDataReportsTimeoutDataAndNoHandle) {
  TLink link;
  // The wait returns 0 when nothing arrives within the limit, 1 when data is readable, and 2 once
  // the wrapper has no handle.
  EXPECT_EQ(link.Sock.WaitForData(0, 1000), 0);
  EXPECT_EQ(link.Sock.PendingDataSize(), 0u);
  ASSERT_TRUE(link.Peer.Send("xyz"));
  EXPECT_EQ(link.Sock.WaitForData(10, 0), 1);
  // PendingDataSize can lag the wait if the 3 bytes arrive in pieces, so the check polls until it
  // sees all three.
  EXPECT_TRUE(WaitUntil([&] { return link.Sock.PendingDataSize() == 3; }));
  link.Sock.Close();
  EXPECT_EQ(link.Sock.WaitForData(0, 0), 2);
  EXPECT_EQ(link.Sock.LastError(), 0);  // the wait never records
}

TEST(SocketWrapper, WaitForDataWaitsForOrdinaryDataOnly) {
  // An urgent byte is not data a read would return: the wait must not report it, or the reader
  // would block in a read that waits for the next ordinary byte.
  TLink link;
  ASSERT_EQ(send(link.Peer.Connection(), "!", 1, MSG_OOB), 1);
  EXPECT_EQ(link.Sock.WaitForData(0, 200000), 0);
  ASSERT_TRUE(link.Peer.Send("data"));
  EXPECT_EQ(link.Sock.WaitForData(10, 0), 1);
  char buf[16];
  // Read returns only the 4 ordinary bytes, not the urgent one.
  EXPECT_EQ(link.Sock.Read(buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "data");
}

TEST(SocketWrapper, ALocalCloseEndsABlockedReadWithoutLookingLikeAPeerEnd) {
  // Close leaves the recorded error and the graceful flag as they were.
  for (int32_t before : {0, WSAETIMEDOUT}) {
    SCOPED_TRACE(before);
    TLink link;
    // Runs once with no recorded error and once with WSAETIMEDOUT, so a Close that reset either
    // value would be caught.
    link.Sock.SetLastError(before);
    std::atomic<pid_t> tid{0};
    // The reader stores its kernel thread id first so the main thread can look it up in /proc
    // before closing.
    auto read = std::async(std::launch::async, [&] {
      tid = static_cast<pid_t>(syscall(SYS_gettid));
      char buf[16];
      return link.Sock.Read(buf, sizeof buf);
    });
    // The read is looked for in the recvfrom system call, which the wrapper's read is expected to
    // block in here.
    ASSERT_TRUE(WaitUntil([&] { return tid != 0 && BlockedIn(tid, SYS_recvfrom); }));
    link.Sock.Close();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The interrupted read returns 0 like a peer close, yet ClosedGracefully stays false and the
    // error stays as set.
    EXPECT_EQ(read.get(), 0);
    EXPECT_FALSE(link.Sock.ClosedGracefully());
    EXPECT_EQ(link.Sock.LastError(), before);
    EXPECT_FALSE(link.Sock.Connected());
    EXPECT_EQ(link.Sock.Socket(), INVALID_SOCKET);
  }
}

TEST(SocketWrapper, ConnectedAndAcceptedSocketsHaveKeepAliveAndKnowBothEnds) {
  TdsSocket listener;
  ASSERT_TRUE(listener.CreateSocket());
  listener.SetAddress(Loopback());
  // Port 0 lets the system choose; after Bind the wrapper reports the port it got, so it is
  // nonzero.
  listener.SetPort(0);
  ASSERT_TRUE(listener.Bind());
  ASSERT_NE(listener.Port(), 0);
  EXPECT_EQ(listener.Address(), Loopback());
  ASSERT_TRUE(listener.Listen());

  TdsSocket client;
  client.SetLowLatencyOverBandWidth(true);
  ASSERT_TRUE(client.CreateSocket());
  ASSERT_TRUE(client.ConnectTo(Loopback(), listener.Port()));
  // AcceptSocket returns a new owning wrapper for the connection; the listener itself never counts
  // as connected.
  auto accepted = listener.AcceptSocket();
  ASSERT_NE(accepted, nullptr);
  EXPECT_TRUE(accepted->Connected());
  EXPECT_FALSE(listener.Connected());
  EXPECT_EQ(accepted->RemoteAddress(), Loopback());
  EXPECT_EQ(accepted->RemotePort(), client.LocalPort());
  EXPECT_EQ(accepted->Port(), listener.Port());
  EXPECT_EQ(client.RemotePort(), listener.Port());
  EXPECT_EQ(client.RemoteAddress(), Loopback());

  // The connecting and accepted sockets both carry keepalive on, with idle 900, interval 1 and
  // count 10.
  for (TdsSocket* s : {&client, accepted.get()}) {
    EXPECT_EQ(IntOption(s->Socket(), SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(IntOption(s->Socket(), IPPROTO_TCP, TCP_KEEPIDLE), 900);
    EXPECT_EQ(IntOption(s->Socket(), IPPROTO_TCP, TCP_KEEPINTVL), 1);
    EXPECT_EQ(IntOption(s->Socket(), IPPROTO_TCP, TCP_KEEPCNT), 10);
  }
  // SetLowLatencyOverBandWidth, called before CreateSocket, shows up as TCP_NODELAY on the created
  // socket.
  EXPECT_NE(IntOption(client.Socket(), IPPROTO_TCP, TCP_NODELAY), 0);
  client.SetKeepAlive(false);
  // SetKeepAlive acts on the live handle at once.
  EXPECT_EQ(IntOption(client.Socket(), SOL_SOCKET, SO_KEEPALIVE), 0);

  // A failed accept records the error on the listener.
  listener.Close();
  EXPECT_EQ(listener.AcceptSocket(), nullptr);
  EXPECT_TRUE(listener.Error());
}

// The port is one the system has just handed out and taken back: no holder can keep it for this
// socket, which binds without SO_REUSEADDR, so another process may take it first. A port found
// taken only means choosing again; any other failure of the bind is the fault.
TEST(SocketWrapper, BindToAChosenPortReportsThatPort) {
  TdsSocket s;
  uint16_t port = 0;
  for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
    // The temporary TRefusedPort is destroyed at the end of this statement, which frees the port
    // it was given just before the bind tries it.
    const uint16_t chosen = TRefusedPort().Port();
    // Each try creates the socket again before binding.
    ASSERT_TRUE(s.CreateSocket());
    s.SetPort(chosen);
    if (s.Bind()) {
      port = chosen;
    } else {
      ASSERT_EQ(s.LastError(), WSAEADDRINUSE);
    }
  }
  ASSERT_NE(port, 0) << "every chosen port was taken before the bind";
  EXPECT_EQ(s.Port(), port);
  TdsSocket second;
  ASSERT_TRUE(second.CreateSocket());
  second.SetPort(port);
  // A second socket cannot bind the port while s holds it.
  EXPECT_FALSE(second.Bind());
  EXPECT_EQ(second.LastError(), WSAEADDRINUSE);
}

TEST(SocketWrapper, WritingTheHandleAdoptsItAndAnInvalidHandleIsNotConnected) {
  auto [c, a] = RawConnectedPair();
  TdsSocket s;
  s.SetLastError(WSAECONNRESET);
  // Adopting a handle clears the recorded error, so the earlier WSAECONNRESET no longer blocks
  // writes.
  s.SetSocket(c);
  EXPECT_EQ(s.LastError(), 0);
  EXPECT_TRUE(s.Connected());
  EXPECT_TRUE(s.WriteStr("hi"));
  char buf[2];
  // MSG_WAITALL makes the raw receive wait for both bytes.
  EXPECT_EQ(recv(a, buf, 2, MSG_WAITALL), 2);
  s.SetSocket(INVALID_SOCKET);
  EXPECT_FALSE(s.Connected());
  EXPECT_EQ(recv(a, buf, 2, 0), 0);  // the adopted handle was closed by the write
  close(a);
}

TEST(SocketWrapper, DatagramsOfNoBytesAreNoError) {
  TdsSocket rx(true), tx(true);
  ASSERT_TRUE(rx.CreateSocket());
  rx.SetAddress(Loopback());
  ASSERT_TRUE(rx.Bind());
  ASSERT_TRUE(tx.CreateSocket());
  // A zero-length datagram is a real datagram that the receiver still has to take off the queue.
  EXPECT_TRUE(tx.WriteTo(Loopback(), rx.Port(), "", 0));
  EXPECT_TRUE(tx.WriteTo(Loopback(), rx.Port(), "dgram", 5));
  ASSERT_EQ(rx.WaitForData(10, 0), 1);
  char buf[16];
  uint32_t from = 0;
  uint16_t port = 0;
  // ReadFrom returns 0 for the empty datagram with no error and fills in the sender's address and
  // port.
  EXPECT_EQ(rx.ReadFrom(buf, sizeof buf, from, port), 0);
  EXPECT_EQ(rx.LastError(), 0);
  EXPECT_EQ(from, Loopback());
  EXPECT_NE(port, 0);
  // An empty datagram read as a stream read does not end the socket either.
  EXPECT_TRUE(tx.WriteTo(Loopback(), rx.Port(), "", 0));
  ASSERT_EQ(rx.WaitForData(10, 0), 1);
  EXPECT_EQ(rx.Read(buf, sizeof buf), 5);
  ASSERT_EQ(rx.WaitForData(10, 0), 1);
  EXPECT_EQ(rx.Read(buf, sizeof buf), 0);
  EXPECT_EQ(rx.LastError(), 0);
  EXPECT_NE(rx.Socket(), INVALID_SOCKET);
}

TEST(SocketWrapper, CloseFromAnotherThreadEndsABlockedWaitWriteAndConnect) {
  {
    TLink link;
    std::atomic<pid_t> tid{0};
    auto wait = std::async(std::launch::async, [&] {
      tid = static_cast<pid_t>(syscall(SYS_gettid));
      // The wait is given -1 for both arguments and stays blocked until Close ends it, after which
      // it returns 1.
      return link.Sock.WaitForData(-1, -1);
    });
    // Blocked in the wait, not about to begin it (a wait begun after Close finds no handle).
    ASSERT_TRUE(WaitUntil([&] { return tid != 0 && BlockedIn(tid, SYS_poll); }));
    link.Sock.Close();
    ASSERT_EQ(wait.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(wait.get(), 1);
    bool closed;
    link.Peer.ReadToEnd(closed);
    EXPECT_TRUE(closed);  // the peer sees an orderly end
  }
  {
    TLink link(4096);  // the peer never reads
    // 32 << 20 is 33554432 bytes, far more than the shrunken peer buffer takes, so WriteAll is
    // still running 20 ms later.
    std::vector<char> big(32 << 20, 'w');
    std::atomic<bool> writing{false};
    auto write = std::async(std::launch::async, [&] {
      writing = true;
      return link.Sock.WriteAll(big.data(), static_cast<int32_t>(big.size()));
    });
    ASSERT_TRUE(WaitUntil([&] { return writing.load(); }));
    // Unlike the other cases, this one only checks that the write has not finished; it does not
    // check which call the write is blocked in.
    ASSERT_EQ(write.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    link.Sock.Close();
    ASSERT_EQ(write.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(write.get());
  }
  {
    THangingPeer hanging;
    // The timeout is static and shared; a large value makes Close, not the timeout, end the
    // connect, and the default is set back at the end.
    TdsSocket::SetConnectTimeoutForTest(600000);
    TdsSocket s;
    ASSERT_TRUE(s.CreateSocket());
    auto connect = std::async(std::launch::async, [&] { return s.ConnectTo(Loopback(), hanging.Port()); });
    ASSERT_EQ(connect.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    s.Close();
    ASSERT_EQ(connect.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(connect.get());
    EXPECT_NE(s.LastError(), 0);
    TdsSocket::SetConnectTimeoutForTest(TdsSocket::DefaultConnectTimeoutMs);
  }
}

TEST(SocketWrapper, AConnectThatGetsNoAnswerGivesUpWithTimedOut) {
  THangingPeer hanging;
  // The hanging peer's queue is full, so the handshake gets no answer, and after the 50 timeout
  // the connect fails with WSAETIMEDOUT.
  TdsSocket::SetConnectTimeoutForTest(50);
  TdsSocket s;
  ASSERT_TRUE(s.CreateSocket());
  EXPECT_FALSE(s.ConnectTo(Loopback(), hanging.Port()));
  EXPECT_EQ(s.LastError(), WSAETIMEDOUT);
  TdsSocket::SetConnectTimeoutForTest(TdsSocket::DefaultConnectTimeoutMs);
}

TEST(SocketWrapper, AClosedSocketNeverTouchesADescriptorThatReusedItsNumber) {
  TLink link;
  link.Sock.Close();
  // The freed number is taken by an unrelated connection.
  auto [c, a] = RawConnectedPair();
  EXPECT_FALSE(link.Sock.WriteStr("stray"));
  char buf[8];
  // MSG_DONTWAIT makes the check return -1 at once if nothing is queued instead of blocking.
  EXPECT_EQ(recv(a, buf, sizeof buf, MSG_DONTWAIT), -1);  // nothing arrived on the other link
  EXPECT_EQ(link.Sock.Read(buf, sizeof buf), -1);
  EXPECT_EQ(link.Sock.WaitForData(0, 0), 2);
  link.Sock.Close();  // idempotent, and must not close the reused number
  // The raw pair still carries data after the second Close, so that Close closed neither of its
  // descriptors.
  EXPECT_EQ(write(c, "ok", 2), 2);
  EXPECT_EQ(recv(a, buf, 2, MSG_WAITALL), 2);
  close(c);
  close(a);
}

TEST(WinsockTools, IPToStrAndResolveHost) {
  // IPToStr takes the address in network order, as inet_addr returns it, and gives a UTF-16 dotted
  // string.
  EXPECT_EQ(IPToStr(inet_addr("10.1.2.3")), u"10.1.2.3");
  EXPECT_EQ(IPToStr(Loopback()), u"127.0.0.1");
  EXPECT_EQ(IPToStr(0), u"0.0.0.0");

  uint32_t a = 0;
  EXPECT_EQ(ResolveHost(u"10.1.2.3", a), 0);
  EXPECT_EQ(a, inet_addr("10.1.2.3"));
  EXPECT_EQ(ResolveHost(u"localhost", a), 0);
  EXPECT_EQ(a, Loopback());
  // An empty name fails with a code from WSAHOST_NOT_FOUND to WSANO_DATA and sets the address to
  // INADDR_NONE_VALUE.
  int32_t rc = ResolveHost(u"", a);
  EXPECT_GE(rc, WSAHOST_NOT_FOUND);
  EXPECT_LE(rc, WSANO_DATA);
  EXPECT_EQ(a, INADDR_NONE_VALUE);

  // The look-up hook sees names only, never dotted addresses.
  std::vector<std::string> asked;
  // The hook replaces the name look-up until it is reset with nullptr; this one records each name
  // and fails it.
  SetNameResolverForTest([&](const std::string& host, uint32_t&) {
    asked.push_back(host);
    return WSAHOST_NOT_FOUND;
  });
  EXPECT_EQ(ResolveHost(u"device.example", a), WSAHOST_NOT_FOUND);
  EXPECT_EQ(a, INADDR_NONE_VALUE);
  // A dotted address resolves to 0 without reaching the hook.
  EXPECT_EQ(ResolveHost(u"192.168.0.9", a), 0);
  SetNameResolverForTest(nullptr);
  EXPECT_EQ(asked, std::vector<std::string>{"device.example"});
}

TEST(Winsock, ErrnoMapsToTheWindowsSocketsNumbers) {
  struct Case {
    int err;
    int32_t wsa;
  };
  // ECONNRESET and EPIPE both give 10054, 0 stays 0, and ENOENT, which has no entry of its own,
  // comes back as 20000 plus its value.
  for (const Case& c : {Case{ECONNRESET, 10054}, Case{EPIPE, 10054}, Case{ECONNREFUSED, 10061},
                        Case{ETIMEDOUT, 10060}, Case{EHOSTUNREACH, 10065}, Case{ENETUNREACH, 10051},
                        Case{ECONNABORTED, 10053}, Case{ENOTCONN, 10057}, Case{EADDRINUSE, 10048},
                        Case{EBADF, 10038}, Case{EAGAIN, 10035}, Case{0, 0}, Case{ENOENT, 20000 + ENOENT}}) {
    EXPECT_EQ(WSAErrorFromErrno(c.err), c.wsa) << c.err;
  }
  // Startup is expected to report 0, and cleanup follows it.
  EXPECT_EQ(WinsockStartup(), 0);
  WinsockCleanup();
}
