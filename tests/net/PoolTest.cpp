#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "TestPeer.h"
#include "Threads.h"
#include "Ticks.h"
#include "nvSocketServer.h"

namespace {
// Counts its reconnect calls and the tick of the first.
class TReconnecting : public TSocketClient {
 public:
  ~TReconnecting() override { Shutdown(); }
  std::atomic<int> Calls{0};
  std::atomic<uint32_t> FirstCallTick{0};
  std::atomic<bool> Throw{false};
  std::atomic<std::thread::id> CallThread{};

 protected:
  void DoReconnect() override {
    if (Calls == 0) FirstCallTick = GetTickCount();
    CallThread = std::this_thread::get_id();
    ++Calls;
    if (Throw) throw std::runtime_error("reconnect failed");
  }
};

// Registers the client through a refused connect.
void FailOnce(TSocketClient& c, uint16_t refused) {
  c.SetReconnectOnFailure(true);
  EXPECT_FALSE(c.ConnectTo(u"127.0.0.1", refused));
  EXPECT_TRUE(c.RegisteredForReconnect());
}

// A clock that moves only when the pool waits: each wait adds its full length at once. Waits are
// held until Start, so that clients registered before it all register at the same tick.
class TVirtualReconnectClock : public TReconnectClock {
 public:
  explicit TVirtualReconnectClock(uint32_t start) : FNow(start) { SetReconnectClockForTest(this); }
  ~TVirtualReconnectClock() override {
    Start();
    SetReconnectClockForTest(nullptr);
  }
  void Start() {
    std::lock_guard<std::mutex> g(FLock);
    FStarted = true;
    FChanged.notify_all();
  }
  uint32_t Now() override { return FNow.load(); }
  void Wait(TEvent&, uint32_t ms) override {
    std::unique_lock<std::mutex> l(FLock);
    FChanged.wait(l, [this] { return FStarted; });
    FNow += ms;
  }

 private:
  std::atomic<uint32_t> FNow;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FStarted = false;
};

// Registers without a connect and notes the pool's clock at its first call.
class TRegistering : public TSocketClient {
 public:
  TRegistering(TReconnectClock& clock, uint32_t interval) : FClock(clock) {
    SetReconnectOnFailure(true);
    SetReconnectInterval(interval);
  }
  ~TRegistering() override { Shutdown(); }
  using TSocketClient::RegisterReconnect;
  std::atomic<int> Calls{0};
  std::atomic<uint32_t> CalledAt{0};

 protected:
  void DoReconnect() override {
    if (Calls == 0) CalledAt = FClock.Now();
    ++Calls;
  }

 private:
  TReconnectClock& FClock;
};
}  // namespace

TEST(ReconnectPool, DistanceDueAndWaitAcrossTheWrap) {
  struct Case {
    uint32_t at, now, distance;
  };
  for (const Case& c : {Case{100, 50, 50}, Case{50, 100, 50}, Case{5, 0xFFFFFFFBu, 10}, Case{0xFFFFFFFBu, 5, 10},
                        Case{0x80000000u, 0, 0x80000000u}, Case{0, 0, 0}}) {
    EXPECT_EQ(ReconnectDistance(c.at, c.now), c.distance) << c.at << " " << c.now;
  }
  EXPECT_FALSE(ReconnectDue(10, 2000, 10 + 2000));
  EXPECT_TRUE(ReconnectDue(10, 2000, 10 + 2001));
  EXPECT_TRUE(ReconnectDue(0xFFFFFF00u, 2000, 0xFFFFFF00u + 2001));  // past the wrap
  EXPECT_FALSE(ReconnectDue(0xFFFFFF00u, 2000, 0xFFFFFF00u + 1999));

  uint32_t wait = 0;
  EXPECT_TRUE(NextReconnectWait({1000, 300, 5000}, 200, wait));
  EXPECT_EQ(wait, 101u);
  EXPECT_TRUE(NextReconnectWait({3}, 0xFFFFFFFFu, wait));
  EXPECT_EQ(wait, 5u);
  EXPECT_FALSE(NextReconnectWait({}, 0, wait));
  EXPECT_FALSE(NextReconnectWait({0x80000000u}, 0, wait));  // nobody near: check at once
}

TEST(ReconnectPool, CallsFallAtDoublingWaitsAfterTheReconnectTime) {
  // Clients registered together at one tick: each is called at the first check, after waits of
  // 1, 2, 4, ... ms past its reconnect time, at which more than its interval lies past that time.
  // The pool may begin its wait before a later client registers, and a wait runs to its end: the
  // sooner client registers first, so that the first wait is the same either way.
  struct Case {
    uint32_t registeredAt;
    std::vector<uint32_t> intervals, delays;
  };
  for (const Case& c : {Case{1000, {2000}, {4047}}, Case{0xFFFFFFFFu - 1000, {2000}, {4047}},
                        Case{0xFFFFF000u, {101}, {228}}, Case{7, {101}, {228}},
                        Case{0xFFFFFFFFu - 2050, {2000}, {4047}}, Case{500, {101, 2000}, {228, 4047}}}) {
    TVirtualReconnectClock clock(c.registeredAt);
    std::vector<std::unique_ptr<TRegistering>> clients;
    for (uint32_t interval : c.intervals) clients.push_back(std::make_unique<TRegistering>(clock, interval));
    for (auto& client : clients) client->RegisterReconnect();
    clock.Start();
    ASSERT_TRUE(WaitUntil([&] {
      return std::all_of(clients.begin(), clients.end(), [](auto& client) { return client->Calls == 1; });
    })) << c.registeredAt;
    for (size_t i = 0; i < clients.size(); ++i) {
      EXPECT_EQ(clients[i]->CalledAt - c.registeredAt, c.delays[i]) << c.registeredAt << " " << c.intervals[i];
      EXPECT_FALSE(clients[i]->RegisteredForReconnect());
    }
  }
}

TEST(ReconnectPool, ExistsExactlyWhileAClientDoes) {
  EXPECT_EQ(AcquireReconnectPool(), 1);
  EXPECT_EQ(ReleaseReconnectPool(), 0);
  {
    TReconnecting c;
    EXPECT_EQ(AcquireReconnectPool(), 2);
    EXPECT_EQ(ReleaseReconnectPool(), 1);
  }
  EXPECT_EQ(AcquireReconnectPool(), 1);
  EXPECT_EQ(ReleaseReconnectPool(), 0);
}

TEST(ReconnectPool, CallsADueClientOnceOnThePoolThread) {
  const TRefusedPort refused;
  TReconnecting c;
  c.SetReconnectInterval(101);
  const uint32_t before = GetTickCount();
  FailOnce(c, refused.Port());
  ASSERT_TRUE(WaitUntil([&] { return c.Calls == 1; }));
  EXPECT_FALSE(c.RegisteredForReconnect());
  EXPECT_NE(c.CallThread.load(), std::this_thread::get_id());
  // Due only once more than the interval lies past the reconnect time.
  EXPECT_GE(c.FirstCallTick - before, 2u * 101u + 1u);
  // Registering again is allowed once it was called.
  FailOnce(c, refused.Port());
  ASSERT_TRUE(WaitUntil([&] { return c.Calls == 2; }));
}

TEST(ReconnectPool, ADestroyedClientIsNeverCalledAndARaisingHookDoesNotStopThePool) {
  const TRefusedPort refused;
  {
    auto gone = std::make_unique<TReconnecting>();
    gone->SetReconnectInterval(101);
    FailOnce(*gone, refused.Port());
    gone.reset();  // would be called on freed memory if it stayed registered
  }
  TReconnecting raising, witness;
  raising.Throw = true;
  raising.SetReconnectInterval(101);
  witness.SetReconnectInterval(150);
  FailOnce(raising, refused.Port());
  FailOnce(witness, refused.Port());
  ASSERT_TRUE(WaitUntil([&] { return raising.Calls == 1 && witness.Calls == 1; }));
  // The pool still serves registrations after the raise.
  FailOnce(raising, refused.Port());
  ASSERT_TRUE(WaitUntil([&] { return raising.Calls == 2; }));
}

TEST(ReconnectPool, AReconnectHookThatConnectsDoesNotDeadlockWithTheEndingReader) {
  // The hook reconnects; the peer ends every link at once, so the ending reader registers while
  // the pool may be inside the hook of the same client.
  class TSelfHealing : public TSocketClient {
   public:
    explicit TSelfHealing(uint16_t port) : FPortToUse(port) {}
    ~TSelfHealing() override { Shutdown(); }
    std::atomic<int> Connects{0};

   protected:
    void DoReconnect() override { ConnectTo(u"127.0.0.1", FPortToUse); }
    void DoConnect() override { ++Connects; }

   private:
    uint16_t FPortToUse;
  };
  SetReaderWaitForTest(20);
  TTestPeer peer;
  {
    TSelfHealing c(peer.Port());
    c.SetReconnectOnFailure(true);
    c.SetReconnectInterval(101);
    ASSERT_TRUE(c.ConnectTo(u"127.0.0.1", peer.Port()));
    for (int round = 0; round < 5; ++round) {
      ASSERT_TRUE(peer.Accept()) << round;
      peer.CloseConnection();
    }
    ASSERT_TRUE(WaitUntil([&] { return c.Connects >= 5; }));
  }  // destroyed while its reconnects may still be under way
  SetReaderWaitForTest(0);
}

// A pool whose thread cannot be made is not kept: the client that needed it cannot be built, and
// the next client gets a pool that runs and calls it.
TEST(ReconnectPool, APoolWithoutItsThreadIsNotKept) {
  const TRefusedPort refused;
  FailThreadsForTest("reconnect pool", 1);
  EXPECT_THROW({ TReconnecting lost; }, std::system_error);
  TReconnecting c;
  c.SetReconnectInterval(101);
  FailOnce(c, refused.Port());
  EXPECT_TRUE(WaitUntil([&] { return c.Calls == 1; })) << "the pool has no thread";
  EXPECT_EQ(AcquireReconnectPool(), 2);
  EXPECT_EQ(ReleaseReconnectPool(), 1);
}
