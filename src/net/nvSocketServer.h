#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Threads.h"
#include "nvSocket.h"

enum TClientState : uint8_t { csConnected = 0, csResolving = 1, csConnecting = 2, csDisconnected = 3 };

class TSocketServer;
class TSocketClient;
class TReconnectPool;

// The reader's wait for data; the idle checks run each time it ends without data.
constexpr uint32_t DefaultReaderWaitMs = 5000;
void SetReaderWaitForTest(uint32_t ms);  // 0 restores the default
uint32_t ReaderWaitMs();

// The reader thread of a socket client: waits for data, hands it to the client, runs the idle
// checks, and reports the end of the link. A reader made with auto-free (a server's client) frees
// itself when it ends, and its client with it.
class TReader : public TThread {
 public:
  TReader(TSocketClient* client, bool autoFree);
  ~TReader() override;
  bool AutoFree() const { return FAutoFree; }

 protected:
  void Execute() override;

 private:
  void Loop();
  void Finish();
  void FreeClient();
  TSocketClient* FClient;
  bool FAutoFree;
};

// One queued asynchronous connect. The connects of a client run one after the other: each waits
// until the one queued before it has ended.
class TConnectThread : public TThread {
 public:
  TConnectThread(TSocketClient* client, std::u16string host, uint16_t port, std::mutex& connectMutex,
                 TConnectThread* previousThread);
  ~TConnectThread() override;

 protected:
  void Execute() override;

 private:
  friend class TSocketClient;
  TSocketClient* FClient;
  std::u16string FHost;
  uint16_t FPort;
  std::mutex& FConnectMutex;
  TConnectThread* FPreviousThread;  // guarded by FConnectMutex
  TConnectThread* FNextThread = nullptr;
};

// The base of every socket link: one socket, one reader thread, the link state, idle and send
// time-out checks, the client lock and the reconnect registration. Descendants fill the hooks.
//
// A descendant's destructor calls Shutdown first: it stops every thread that may call a hook
// while the object is still whole (the base destructor would be too late for the overrides).
class TSocketClient {
 public:
  // Raises std::system_error when the reconnect pool's thread cannot be made.
  TSocketClient();
  virtual ~TSocketClient();
  TSocketClient(const TSocketClient&) = delete;
  TSocketClient& operator=(const TSocketClient&) = delete;

  // Ends the reconnect registration, the asynchronous connects and the link, and waits for their
  // threads; no hook runs afterwards. Idempotent.
  void Shutdown();

  // False also when no reader thread can be made: the link is closed and counts as failed.
  bool ConnectTo(const std::u16string& host, uint16_t port);
  // Raises std::system_error when no thread can be made for it; nothing is queued then.
  void ConnectToAsync(const std::u16string& host, uint16_t port);
  bool ConnectToUDP(uint32_t address, uint16_t port);
  void Lock() { FLock.lock(); }
  void UnLock() { FLock.unlock(); }
  bool TryLock() { return FLock.try_lock(); }
  void DisableTimeout() { FTimeoutDisabled.fetch_add(1); }
  void EnableTimeout() { FTimeoutDisabled.fetch_sub(1); }
  void AbortReconnect();

  uint32_t ID() const { return FID; }
  bool LowLatencyOverBandwidth() const { return FLowLatency; }
  void SetLowLatencyOverBandwidth(bool v) { FLowLatency = v; }
  TSocketServer* Server() const { return FServer; }
  // The current socket, kept alive for as long as the caller holds it; none before the first
  // connect and after a failed resolution.
  std::shared_ptr<TdsSocket> Socket() const;
  TClientState State() const { return FState.load(); }
  uint32_t TimeoutValue() const { return FTimeoutValue; }
  void SetTimeoutValue(uint32_t v) { FTimeoutValue = v; }
  void* UserData() const { return FUserData; }
  void SetUserData(void* p) { FUserData = p; }
  uint32_t NOOPInterval() const { return FNOOPInterval; }
  void SetNOOPInterval(uint32_t v) { FNOOPInterval = v; }
  bool ReconnectOnFailure() const { return FReconnectOnFailure; }
  void SetReconnectOnFailure(bool v) { FReconnectOnFailure = v; }
  uint32_t ReconnectInterval() const { return FReconnectInterval; }
  void SetReconnectInterval(uint32_t v) {
    if (v > 100) FReconnectInterval = v;
  }
  std::u16string Host() const;
  uint16_t Port() const { return FPort; }
  void SetPort(uint16_t p) { FPort = p; }
  bool UDP() const { return FUDP; }
  void SetUDP(bool v) { FUDP = v; }
  uint32_t UDPAddr() const { return FUDPAddr; }
  uint32_t TTL() const { return FTTL; }
  void SetTTL(uint32_t ttl);
  bool RegisteredForReconnect() const { return FRegisteredForReconnect; }
  uint32_t ReconnectAt() const { return FReconnectAt; }

  // Makes the client a server's: sets Server and Socket, calls ServerClientInit and creates the
  // self-freeing reader, which the caller starts. The reader is created also when
  // ServerClientInit raises (the error is passed on), so the client always frees itself.
  void AttachToServer(TSocketServer* server, std::shared_ptr<TdsSocket> socket);

  // The hooks, in this order; the base versions do nothing unless said otherwise.
 protected:
  virtual void ReaderStarted() {}
  virtual void ServerClientInit() {}
  virtual void DoDisconnect() {}
  virtual void DoConnectFailure() {}
  virtual void DoResolveFailure() {}
  // Reads up to 64 KiB and drops them: a hook that read nothing would be woken again at once.
  virtual void DataAvailable() { DropIncoming(65536); }
  virtual void DoTimeout() { Close(); }
  virtual void DoConnect() {}
  virtual void SendNOOP() {}
  virtual void DoReconnect() {}
  virtual void DoStateChanged() {}
  virtual void DoSendTimeout() {}

 public:
  virtual void Close();

 protected:
  void SetState(TClientState state);
  void UpdateLastUsed();
  void StartSendTimer(uint32_t timeout);
  void StopSendTimer() { FSendTimeout = 0; }
  void CheckNOOP();
  void CheckTimeouts();
  void HandleData();
  // One read of up to maxBytes from the socket, dropped: for a link whose incoming bytes mean
  // nothing to its user.
  void DropIncoming(int32_t maxBytes);
  void CreateReader(bool autoFree);
  void StartReader();
  void RegisterReconnect();

 private:
  friend class TReader;
  friend class TReconnectPool;
  friend class TConnectThread;
  friend class TSocketServer;
  friend class TTimeoutThread;
  friend class TServerThread;

  void CreateReaderLocked(bool autoFree);
  // Under FLifeLock: asks the reader to end and hands over every ended reader that the calling
  // thread can wait for.
  void TakeEndedReaders(std::vector<std::unique_ptr<TReader>>& out);
  void ConnectFailed();

  uint32_t FID = 0;
  std::atomic<TSocketServer*> FServer{nullptr};
  TSharedSlot<TdsSocket> FSocket;  // changed under FLifeLock, read without it
  std::atomic<TClientState> FState{csDisconnected};
  std::atomic<uint32_t> FLastUsed{0};
  std::atomic<uint32_t> FTimeoutValue{60000};
  std::atomic<uint32_t> FNOOPInterval{10000};
  std::atomic<uint32_t> FSendTime{0};
  std::atomic<uint32_t> FSendTimeout{0};
  std::recursive_mutex FLock;
  std::unique_ptr<TReader> FReader;  // guarded by FLifeLock
  std::atomic<int32_t> FTimeoutDisabled{0};
  void* FUserData = nullptr;
  bool FConnectThreadDisabled = false;  // guarded by FConnectThreadMutex
  TConnectThread* FConnectThread = nullptr;  // the newest queued connect; guarded likewise
  std::mutex FConnectThreadMutex;
  std::atomic<bool> FNoReconnect{false};
  std::atomic<bool> FReconnectOnFailure{false};
  std::atomic<bool> FRegisteredForReconnect{false};
  std::atomic<uint32_t> FReconnectInterval{2000};
  std::atomic<uint32_t> FReconnectAt{0};
  std::atomic<uint16_t> FPort{0};
  std::u16string FHost;  // guarded by FLifeLock
  std::atomic<bool> FLowLatency{true};
  std::atomic<bool> FUDP{false};
  std::atomic<uint32_t> FUDPAddr{0};
  std::atomic<uint32_t> FTTL{0};

  // The link's lifetime: a Close counts up the generation, so a connect that finishes after a
  // Close (or during Shutdown) closes its socket instead of starting a reader.
  mutable std::mutex FLifeLock;
  uint64_t FCloseGeneration = 0;
  std::atomic<bool> FShuttingDown{false};
  std::atomic<bool> FShutDown{false};
  // Readers that closed their own link; they cannot wait for themselves, so a later Close does.
  std::vector<std::unique_ptr<TReader>> FRetiredReaders;
  // The queued connects, owned here so that Shutdown can wait for every one of them.
  std::vector<std::unique_ptr<TConnectThread>> FConnectThreads;
  std::condition_variable FConnectChain;
  TReconnectPool* FPool = nullptr;
};

// The process-wide reconnect pool: holds the clients that asked for a reconnect and calls their
// DoReconnect once due. It exists while any socket client exists.
class TReconnectPool : public TThread {
 public:
  TReconnectPool();
  ~TReconnectPool() override;
  void Add(TSocketClient* client);
  // Takes the client out; waits for a DoReconnect of that client in progress on the pool thread.
  void Remove(TSocketClient* client);

 protected:
  void Execute() override;
  void TerminateHook() override;

 private:
  std::vector<TSocketClient*> FItems;  // in order of registration
  TEvent FIdleEvent;                   // set by Add
  TEvent FEvent;                       // set only to end the pool
  std::mutex FLock;
  std::vector<TSocketClient*> FDue;  // taken out of FItems, about to be called
  TSocketClient* FCalling = nullptr;
  std::condition_variable FCallDone;
};

// The pool's clock: the tick count that registrations and checks read, and the timed wait
// between checks. Tests put a virtual one in its place to follow the pool's own timing.
class TReconnectClock {
 public:
  virtual ~TReconnectClock() = default;
  virtual uint32_t Now() = 0;
  // Waits up to ms, or until the event (set only to end the pool) is set.
  virtual void Wait(TEvent& event, uint32_t ms) = 0;
};
// nullptr goes back to the system's tick count and waits.
void SetReconnectClockForTest(TReconnectClock* clock);

int32_t AcquireReconnectPool();
int32_t ReleaseReconnectPool();
// Called by a client, whose reference keeps the pool alive.
void UnregisterReconnect(TSocketClient* client);

// The pool's timing. The distance of a client is |int32(reconnectAt - now)|, as an unsigned value.
uint32_t ReconnectDistance(uint32_t reconnectAt, uint32_t now);
// Due once more than the interval lies between the reconnect time and now.
bool ReconnectDue(uint32_t reconnectAt, uint32_t interval, uint32_t now);
// The wait before the next check: the smallest distance plus 1 ms; false when no distance is
// below INT32_MAX.
bool NextReconnectWait(const std::vector<uint32_t>& reconnectAts, uint32_t now, uint32_t& waitMs);

// ---------------------------------------------------------------------------------------------
// Socket server

enum TSocketServerMonitoredState : uint8_t { sssDisabled = 0, sssStarted = 1, sssListening = 2, sssTerminated = 3 };

using TClientEvent = std::function<void(TSocketServer* server, TSocketClient* client)>;
using TOnSocketServerMonitoredStateChanged =
    std::function<void(TSocketServerMonitoredState state, const std::u16string& lastError)>;
using TOnSocketServerMonitoredClientCountChanged = std::function<void(int32_t count)>;
namespace nvSocketServer {
using TLogEvent = std::function<void(TSocketServer* sender, const std::u16string& message)>;
}
// Makes one client for a served connection; the server owns nothing of it (the client frees itself).
using TSocketClientClass = std::function<TSocketClient*()>;

template <class T>
TSocketClientClass SocketClientClass() {
  return [] () -> TSocketClient* { return new T(); };
}

// How often the time-out thread looks at the clients.
constexpr uint32_t DefaultServerTickMs = 1000;
void SetServerTickForTest(uint32_t ms);  // 0 restores the default
uint32_t ServerTickMs();

// The accept thread of a TCP server: one client for every accepted connection. Final: it starts
// from its own constructor, where a descendant's part would not be built yet.
class TServerThread final : public TThread {
 public:
  // Makes its own listening socket on the port (results not checked); runs at once.
  TServerThread(TSocketServer* server, uint16_t port);
  // Takes a socket that already listens; runs at once.
  TServerThread(TSocketServer* server, std::unique_ptr<TdsSocket> socket);
  ~TServerThread() override;
  // Asks the thread to end and shuts the listening socket down, which ends a waiting accept.
  void Shutdown();

 protected:
  void Execute() override;
  void TerminateHook() override;

 private:
  std::unique_ptr<TdsSocket> FSocket;
  TSocketServer* FServer;
  TEvent FWake;  // ends the back-off after running out of descriptors
};

// Closes the clients of its server that stayed silent longer than their TimeoutValue.
class TTimeoutThread : public TThread {
 public:
  explicit TTimeoutThread(TSocketServer* server);
  ~TTimeoutThread() override;

 protected:
  void Execute() override;
  void TerminateHook() override { FEvent.SetEvent(); }

 private:
  TEvent FEvent;
  TSocketServer* FServer;
};

// Listens on a TCP port (every interface) or binds a UDP port, and serves each connection with a
// client of ClientClass. Nothing in the plugin starts one; it checks no peer.
//
// A descendant that overrides DoLog or TimeoutTick calls Shutdown first in its destructor, so no
// thread calls them on a half-destroyed object. No thread runs before the first start, so none
// calls them on a half-built one: the time-out thread begins with the first Start or StartUDP and
// ticks from then on until Shutdown, also while the server is stopped.
//
// Set the events, ClientClass and LogEvent before starting. The events of AddClient and
// RemoveClient run with the server lock held; no event may call Start or Stop.
// Lock order: the server lock, then a client's lock, then the reconnect pool's.
class TSocketServer {
 public:
  explicit TSocketServer(bool lowLatency = true);
  virtual ~TSocketServer();
  TSocketServer(const TSocketServer&) = delete;
  TSocketServer& operator=(const TSocketServer&) = delete;

  // False on failure, with its text in LastError ("unable to create thread" when the time-out or
  // accept thread cannot be made; the next start tries again). A UDP client that cannot be served
  // is logged as a served connection's is.
  bool Start(uint16_t port);
  bool StartUDP(uint32_t address, uint16_t port);
  bool StartMulticast(uint32_t localAddress, uint32_t groupAddress, uint16_t port);
  // Returns when the accept thread has ended and every client has freed itself.
  void Stop();
  // Stop, then end the time-out thread: no hook runs afterwards. Idempotent.
  void Shutdown();
  bool Running();
  void Lock() { FLock.lock(); }
  void UnLock() { FLock.unlock(); }

  void Log(const std::u16string& message);
  void LogVerbose(const std::u16string& message);
  void AddClient(TSocketClient* client);
  // Unlists the client; nothing when it is not listed.
  void RemoveClient(TSocketClient* client);

  TSocketClientClass ClientClass();
  void SetClientClass(TSocketClientClass c);
  void SetOnClientConnect(TClientEvent e) { FOnClientConnect = std::move(e); }
  void SetOnClientDisconnect(TClientEvent e) { FOnClientDisconnect = std::move(e); }
  void SetOnMonitoredStateChanged(TOnSocketServerMonitoredStateChanged e) { FOnMonitoredStateChanged = std::move(e); }
  void SetOnMonitoredClientCountChanged(TOnSocketServerMonitoredClientCountChanged e) {
    FOnMonitoredClientCountChanged = std::move(e);
  }
  void SetLogEvent(nvSocketServer::TLogEvent e) { FOnLog = std::move(e); }
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t t) { FTag = t; }
  // The port of the last start; the port bound when that start asked for port 0.
  uint16_t Port() const { return FPort; }
  bool VerboseLogging() const { return FVerboseLogging; }
  void SetVerboseLogging(bool v) { FVerboseLogging = v; }
  int32_t ClientCount() const { return FClientCount.load(); }
  std::u16string LastError() const;
  bool UDP() const { return FUDP; }

 protected:
  virtual void DoLog(const std::u16string& message);
  // Called once a second by the time-out thread, under the server lock, from the first start on.
  virtual void TimeoutTick() {}
  // The listed client at the index, none outside the list; call it under Lock.
  TSocketClient* GetClient(int32_t index);

 private:
  friend class TServerThread;
  friend class TTimeoutThread;
  friend class TReader;

  void StopLocked();
  // Under the control lock: starts the time-out thread, unless it runs already. False, with the
  // reason logged, when no thread can be made.
  bool StartTimeoutMonitor();
  // Inside a catch: logs why a thread could not be made.
  void LogNoThread();
  // Serves an accepted connection, or the bound socket of a UDP start, with a client of
  // ClientClass: listed, its reader started. False, with the client freed again, when a step
  // raised; the raise is logged.
  bool ServeSocket(std::shared_ptr<TdsSocket> socket, bool udp);
  void ReportState(TSocketServerMonitoredState state);
  void SetLastError(const std::u16string& text);
  // A client's reader unlists its client and then frees it; Stop waits for both.
  void ClientFreeing(TSocketClient* client);
  void ClientFreed();
  void CheckTimeouts();

  std::atomic<uint32_t> FClientIDCounter{0};
  std::unique_ptr<TServerThread> FServerThread;  // changed under FControlLock and FThreadLock
  std::mutex FThreadLock;
  std::vector<TSocketClient*> FClients;          // guarded by FLock
  std::recursive_mutex FLock;
  std::condition_variable_any FClientsGone;
  int32_t FFreeing = 0;  // unlisted clients not yet freed; guarded by FLock
  std::atomic<int32_t> FClientCount{0};
  TSocketClientClass FClientClass;  // guarded by FLock
  TClientEvent FOnClientConnect, FOnClientDisconnect;
  std::unique_ptr<TTimeoutThread> FTimeOutMonitor;  // changed under FControlLock
  std::mutex FShutdownLock;  // Shutdown runs one at a time; taken before FControlLock
  TOnSocketServerMonitoredStateChanged FOnMonitoredStateChanged;
  TOnSocketServerMonitoredClientCountChanged FOnMonitoredClientCountChanged;
  intptr_t FTag = 0;
  mutable std::mutex FLastErrorLock;
  std::u16string FLastError;
  std::atomic<uint16_t> FPort{0};
  bool FLowLatency;
  nvSocketServer::TLogEvent FOnLog;
  std::atomic<bool> FVerboseLogging{false};
  std::atomic<bool> FUDP{false};
  std::shared_ptr<TdsSocket> FUDPSocket;  // guarded by FControlLock
  // Start, StartUDP and Stop run one at a time.
  std::mutex FControlLock;
};

// True for accept errors after which the next accept may well succeed: a peer that gave up before
// it was taken, an interrupted call, a network error of one connection.
bool TransientAcceptError(int32_t wsaError);
// True when the process ran out of descriptors or buffers: worth a short back-off, then a retry.
bool ExhaustedAcceptError(int32_t wsaError);
