#pragma once
// Device connections: one per protocol, host and port, each with a message queue, a sender thread
// that writes what is queued while the link is up, and a monitor thread that keeps the link open.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Threads.h"
#include "nvSocketServer.h"
#include "nvXMLClientServer.h"

enum TConnectionType : uint8_t { ctNone = 0, ctRemoteSeq = 1, ctKestotalk = 2 };

// The durations of the connection machinery. Tests shorten them and may replace the tick counter;
// the running plugin uses the defaults unless its environment names others (see FromEnvironment).
struct TConnectionTimings {
  uint32_t CheckInterval = 2500;   // monitor: pause after each check
  uint32_t NoopInterval = 15000;   // KestoTalk: keep-alive once more than this has passed
  uint32_t MaxMessageAge = 3000;   // sender: a message this old or older is dropped
  uint32_t (*TickCount)() = nullptr;  // nullptr: the system tick counter

  uint32_t Now() const;
  // Defaults, overridden by LUSTREAMDECK_CHECK_INTERVAL_MS, LUSTREAMDECK_NOOP_INTERVAL_MS and
  // LUSTREAMDECK_MESSAGE_AGE_MS when set to a positive decimal number (a hook for the end-to-end
  // tests); a value below MinEnvironmentMs counts as MinEnvironmentMs.
  static constexpr uint32_t MinEnvironmentMs = 100;
  static TConnectionTimings FromEnvironment();
};

// One queued device message.
class TMessage {
 public:
  explicit TMessage(std::u16string command);
  explicit TMessage(std::unique_ptr<TXMLPacket> packet);

  uint32_t FTickCount = 0;                 // set by the queue
  std::u16string FCommand;                 // KestoTalk: line end included
  std::unique_ptr<TXMLPacket> FPacket;     // Remote Sequencer: owned until a write hands it over

  std::string ToJson() const;
};

class TConnectionMonitor : public TThread {
 public:
  using TCheckEvent = std::function<void(TConnectionMonitor* sender)>;

  // Created suspended; Start runs the first check at once.
  explicit TConnectionMonitor(uint32_t checkInterval = 2500);
  ~TConnectionMonitor() override;  // ends the thread after the check in progress

  void SetOnCheck(TCheckEvent onCheck) { FOnCheck = std::move(onCheck); }  // before Start

 protected:
  void Execute() override;
  void TerminateHook() override { FWaitEvent.SetEvent(); }

 private:
  TEvent FWaitEvent;
  TCheckEvent FOnCheck;
  const uint32_t FCheckInterval;
};

// The common base of the protocol connections. The object is the sender thread; the manager
// starts it once the whole object is built and stops it (StopThreads) before it frees it. A
// derived class also calls StopThreads() first thing in its destructor, before it frees its client.
class TBaseConnection : public TThread {
 public:
  explicit TBaseConnection(const TConnectionTimings& timings = {});
  ~TBaseConnection() override;

  const std::u16string& Host() const { return FHost; }
  int32_t Port() const { return FPort; }
  TConnectionType ConnectionType() const { return FConnectionType; }
  const TConnectionTimings& Timings() const { return FTimings; }

  // Takes the message over, stamps it and wakes the sender. Main thread.
  void QueueMessage(std::unique_ptr<TMessage> msg);
  void SignalEvent() { FEvent.SetEvent(); }
  void StartMonitor();
  void StopMonitor();
  TConnectionMonitor* Monitor() const { return FMonitor.get(); }

  // Stops the monitor, then the sender; a drain or a check in progress is finished first.
  // Idempotent.
  virtual void StopThreads();

 protected:
  // The protocol's side. The sender's IsConnected and WriteMessage and the monitor's
  // CheckConnection never run at the same time on one connection.
  virtual void CheckConnection(TConnectionMonitor* sender) { (void)sender; }
  virtual void WriteMessage(TMessage& msg) = 0;
  virtual bool IsConnected() = 0;

  void Execute() override;
  void TerminateHook() override { FEvent.SetEvent(); }
  // The monitor's check: CheckConnection under the link lock.
  void RunCheck(TConnectionMonitor* sender);

 private:
  friend class TConnectionManager;
  void AddMessage(std::unique_ptr<TMessage> msg);

  std::deque<std::unique_ptr<TMessage>> FMessages;
  TEvent FEvent;
  std::mutex FLock;      // the queue
  std::mutex FLinkLock;  // the link: sender's use against the monitor's check
  std::u16string FHost;
  int32_t FPort = 0;
  TConnectionType FConnectionType = ctNone;
  std::unique_ptr<TConnectionMonitor> FMonitor;
  const TConnectionTimings FTimings;
};

// The socket client of a KestoTalk link: connect and disconnect become events, incoming bytes
// are read and dropped.
class TKestoTalkClient : public TSocketClient {
 public:
  using TNotifyEvent = std::function<void(TKestoTalkClient* sender)>;

  ~TKestoTalkClient() override;

  // Set before the first connect.
  void SetOnConnect(TNotifyEvent e) { FOnConnect = std::move(e); }
  void SetOnDisconnect(TNotifyEvent e) { FOnDisconnect = std::move(e); }

 protected:
  void DoDisconnect() override;
  void DataAvailable() override;
  void DoConnect() override;

 private:
  TNotifyEvent FOnConnect;
  TNotifyEvent FOnDisconnect;
};

// A KestoTalk link: one command line per message, "noop" lines to keep the link alive.
class TKestotalkConnection : public TBaseConnection {
 public:
  explicit TKestotalkConnection(const TConnectionTimings& timings = {});
  ~TKestotalkConnection() override;

  TKestoTalkClient* Client() const { return FClient.get(); }
  void StopThreads() override;

 protected:
  void CheckConnection(TConnectionMonitor* sender) override;
  void WriteMessage(TMessage& msg) override;
  bool IsConnected() override;

 private:
  void ClientConnected(TKestoTalkClient* sender);
  void ClientDisconnected(TKestoTalkClient* sender);

  uint32_t FLastNOOP = 0;  // monitor thread only
  std::unique_ptr<TKestoTalkClient> FClient;
};

// A Remote Sequencer link: one XML packet per message; a registration packet on every connect.
// The packet client keeps the link alive and ignores what the device sends.
class TRemoteSeqConnection : public TBaseConnection {
 public:
  explicit TRemoteSeqConnection(const TConnectionTimings& timings = {});
  ~TRemoteSeqConnection() override;

  TXMLClient* Client() const { return FClient.get(); }
  void StopThreads() override;

 protected:
  void CheckConnection(TConnectionMonitor* sender) override;
  void WriteMessage(TMessage& msg) override;
  bool IsConnected() override;

 private:
  void ClientConnected(TXMLClient& sender);
  void ClientPacket(TXMLClient& client, TXMLPacket& packet, std::unique_ptr<TXMLPacket>& reply);

  std::unique_ptr<TXMLClient> FClient;
};

// Makes the protocol connection for a type, not yet started; nullptr for ctNone (and for a
// protocol this build does not have).
using TConnectionFactory =
    std::function<std::unique_ptr<TBaseConnection>(TConnectionType type, const TConnectionTimings& timings)>;
std::unique_ptr<TBaseConnection> CreateConnection(TConnectionType type, const TConnectionTimings& timings);

class TConnectionManager {
 public:
  explicit TConnectionManager(TConnectionFactory factory = CreateConnection,
                              TConnectionTimings timings = TConnectionTimings::FromEnvironment());
  ~TConnectionManager();  // stops and frees every connection
  TConnectionManager(const TConnectionManager&) = delete;
  TConnectionManager& operator=(const TConnectionManager&) = delete;

  // The one connection for type, host (ASCII letter case ignored) and port, created and started
  // on first request; nullptr for ctNone. Owned by the manager.
  TBaseConnection* AddConnection(TConnectionType type, const std::u16string& host, int32_t port);

  std::string ToJson();

 private:
  std::mutex FLock;
  std::vector<std::unique_ptr<TBaseConnection>> FConnections;
  TConnectionFactory FFactory;
  const TConnectionTimings FTimings;
};
