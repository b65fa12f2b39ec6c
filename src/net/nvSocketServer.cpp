#include "nvSocketServer.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>

#include "TextCodec.h"
#include "Ticks.h"
#include "nvWinsockTools.h"

namespace {
std::atomic<uint32_t> gReaderWaitMs{DefaultReaderWaitMs};
std::atomic<uint32_t> gServerTickMs{DefaultServerTickMs};

// The pool and its count change together under one lock, so a pool is never made or freed
// twice when clients come and go on several threads.
std::mutex gPoolLock;
int32_t gPoolCount = 0;
TReconnectPool* gPool = nullptr;

TReconnectPool* CurrentPool() {
  std::lock_guard<std::mutex> g(gPoolLock);
  return gPool;
}

std::atomic<TReconnectClock*> gReconnectClock{nullptr};

uint32_t ReconnectNow() {
  TReconnectClock* c = gReconnectClock.load();
  return c ? c->Now() : GetTickCount();
}

void ReconnectWait(TEvent& event, uint32_t ms) {
  if (TReconnectClock* c = gReconnectClock.load())
    c->Wait(event, ms);
  else
    event.WaitFor(ms);
}
}  // namespace

void SetReconnectClockForTest(TReconnectClock* clock) { gReconnectClock = clock; }

void SetReaderWaitForTest(uint32_t ms) { gReaderWaitMs = ms ? ms : DefaultReaderWaitMs; }
uint32_t ReaderWaitMs() { return gReaderWaitMs.load(); }

// ---------------------------------------------------------------------------------------------
// Reader

TReader::TReader(TSocketClient* client, bool autoFree) : TThread("socket reader"), FClient(client), FAutoFree(autoFree) {}

TReader::~TReader() {
  Terminate();
  WaitFor();
}

void TReader::Execute() {
  if (!FAutoFree) {
    Loop();
    return;
  }
  // The client goes with its reader, also when a hook raised: a server waits for it.
  try {
    Loop();
  } catch (...) {
    FreeClient();
    throw;
  }
  FreeClient();
}

void TReader::Loop() {
  std::shared_ptr<TdsSocket> sock = FClient->Socket();
  // A hook that raises ends the reader; the link is closed and reported all the same, so that it
  // never looks alive with nobody reading it.
  std::exception_ptr raised;
  try {
    FClient->ReaderStarted();
    if (sock) {
      const bool udp = FClient->UDP();
      const uint32_t waitMs = ReaderWaitMs();
      sock->InitWaitFor();
      do {
        int32_t r = sock->WaitForData(static_cast<int32_t>(waitMs / 1000), static_cast<int32_t>(waitMs % 1000) * 1000);
        if (!Terminated()) {
          if (r == 0) {
            if (!udp) FClient->CheckTimeouts();
          } else if (r == 1) {
            try {
              FClient->HandleData();
            } catch (...) {
            }
          }
        }
      } while (!Terminated() && (sock->Connected() || udp) && !sock->Error() && sock->Socket() != INVALID_SOCKET);
    }
  } catch (...) {
    raised = std::current_exception();
  }
  if (sock) sock->Close();
  try {
    FClient->SetState(csDisconnected);
  } catch (...) {
    if (!raised) raised = std::current_exception();
  }
  Finish();
  if (raised) std::rethrow_exception(raised);
}

void TReader::Finish() {
  FClient->DoDisconnect();
  FClient->RegisterReconnect();
}

void TReader::FreeClient() {
  TSocketClient* client = FClient;
  {
    // This thread frees itself; the client must not free it again.
    std::lock_guard<std::mutex> g(client->FLifeLock);
    if (client->FReader.get() == this) (void)client->FReader.release();
  }
  // Unlisted before it is freed, so the server's time-out thread never reaches a client that is
  // being destroyed.
  TSocketServer* server = client->Server();
  if (server) server->ClientFreeing(client);
  delete client;
  if (server) server->ClientFreed();
}

// ---------------------------------------------------------------------------------------------
// Asynchronous connect

TConnectThread::TConnectThread(TSocketClient* client, std::u16string host, uint16_t port, std::mutex& connectMutex,
                               TConnectThread* previousThread)
    : TThread("socket connect"),
      FClient(client),
      FHost(std::move(host)),
      FPort(port),
      FConnectMutex(connectMutex),
      FPreviousThread(previousThread) {
  if (previousThread) previousThread->FNextThread = this;
}

TConnectThread::~TConnectThread() { WaitFor(); }

void TConnectThread::Execute() {
  try {
    // Also ends a connect of an earlier thread that may still be waiting on its socket.
    FClient->Close();
  } catch (...) {
  }
  {
    std::unique_lock<std::mutex> l(FConnectMutex);
    FClient->FConnectChain.wait(l, [this] { return FPreviousThread == nullptr; });
  }
  try {
    FClient->ConnectTo(FHost, FPort);
  } catch (...) {
  }
  std::lock_guard<std::mutex> g(FConnectMutex);
  if (FNextThread)
    FNextThread->FPreviousThread = nullptr;
  else if (FClient->FConnectThread == this)
    FClient->FConnectThread = nullptr;
  FClient->FConnectChain.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Client

TSocketClient::TSocketClient() {
  UpdateLastUsed();
  AcquireReconnectPool();
  FPool = CurrentPool();
}

TSocketClient::~TSocketClient() {
  Shutdown();
  if (TSocketServer* server = FServer.load()) server->RemoveClient(this);
  {
    std::lock_guard<std::mutex> g(FLifeLock);
    FSocket.store(nullptr);
  }
  ReleaseReconnectPool();
}

void TSocketClient::Shutdown() {
  if (FShutDown.exchange(true)) return;
  {
    // Under the client lock, so that no registration can slip in after AbortReconnect.
    std::lock_guard<std::recursive_mutex> g(FLock);
    FShuttingDown = true;
  }
  {
    std::lock_guard<std::mutex> g(FConnectThreadMutex);
    FConnectThreadDisabled = true;
  }
  AbortReconnect();
  Close();
  std::vector<std::unique_ptr<TConnectThread>> threads;
  {
    std::lock_guard<std::mutex> g(FConnectThreadMutex);
    threads.swap(FConnectThreads);
  }
  for (auto& t : threads) t->WaitFor();
  threads.clear();
  std::vector<std::unique_ptr<TReader>> readers;
  {
    std::lock_guard<std::mutex> g(FLifeLock);
    TakeEndedReaders(readers);
  }
  for (auto& r : readers) r->WaitFor();
}

void TSocketClient::TakeEndedReaders(std::vector<std::unique_ptr<TReader>>& out) {
  if (FReader) {
    FReader->Terminate();
    FRetiredReaders.push_back(std::move(FReader));
  }
  // A reader cannot wait for itself: on its own thread it stays for a later call.
  for (auto& r : FRetiredReaders)
    if (!r->IsCurrentThread()) out.push_back(std::move(r));
  std::erase(FRetiredReaders, nullptr);
}

std::shared_ptr<TdsSocket> TSocketClient::Socket() const { return FSocket.load(); }

std::u16string TSocketClient::Host() const {
  std::lock_guard<std::mutex> g(FLifeLock);
  return FHost;
}

void TSocketClient::SetTTL(uint32_t ttl) {
  FTTL = ttl;
  if (auto s = Socket()) s->SetTTL(static_cast<int32_t>(ttl));
}

void TSocketClient::DropIncoming(int32_t maxBytes) {
  if (auto s = Socket()) {
    std::vector<uint8_t> buf(static_cast<size_t>(std::max(maxBytes, 0)));
    s->Read(buf.data(), maxBytes);
  }
}

void TSocketClient::ConnectFailed() {
  SetState(csDisconnected);
  DoConnectFailure();
  RegisterReconnect();
}

bool TSocketClient::ConnectTo(const std::u16string& host, uint16_t port) {
  if (FServer || FShuttingDown) return false;
  Close();
  uint64_t generation;
  {
    std::lock_guard<std::mutex> g(FLifeLock);
    FNoReconnect = false;
    FSocket.store(nullptr);
    FHost = host;
    generation = FCloseGeneration;
  }
  FPort = port;
  SetState(csResolving);
  uint32_t address = 0;
  if (ResolveHost(host, address) != 0) {
    SetState(csDisconnected);
    DoResolveFailure();
    DoConnectFailure();
    RegisterReconnect();
    return false;
  }
  auto sock = std::make_shared<TdsSocket>();
  sock->SetLowLatencyOverBandWidth(FLowLatency);
  sock->CreateSocket();
  {
    // Published before connecting, so that a Close from another thread can abort the connect.
    std::lock_guard<std::mutex> g(FLifeLock);
    FSocket.store(sock);
    if (generation != FCloseGeneration || FShuttingDown) sock->Close();
  }
  SetState(csConnecting);
  if (!sock->ConnectTo(address, port)) {
    ConnectFailed();
    return false;
  }
  SetState(csConnected);
  bool started = false;
  {
    std::lock_guard<std::mutex> g(FLifeLock);
    if (generation == FCloseGeneration && !FShuttingDown && FSocket.load() == sock) {
      CreateReaderLocked(false);
      try {
        FReader->Start();
        started = true;
      } catch (...) {
        // No thread to read it: a link nobody reads would never be seen to end.
        FReader.reset();
      }
    }
  }
  if (!started) {
    // A Close came while the connect was finishing (it wins), or no reader could be made.
    sock->Close();
    ConnectFailed();
    return false;
  }
  DoConnect();
  return true;
}

void TSocketClient::ConnectToAsync(const std::u16string& host, uint16_t port) {
  std::lock_guard<std::mutex> g(FConnectThreadMutex);
  if (FConnectThreadDisabled) return;
  // Connect threads that have ended are no longer linked from anywhere.
  std::erase_if(FConnectThreads, [](const std::unique_ptr<TConnectThread>& t) { return t->Finished(); });
  FConnectThreads.push_back(
      std::make_unique<TConnectThread>(this, host, port, FConnectThreadMutex, FConnectThread));
  TConnectThread* t = FConnectThreads.back().get();
  try {
    t->Start();
  } catch (...) {
    // A connect that never runs leaves the chain as it was: the one before it ends the chain
    // again, or, when it has ended meanwhile, the chain is empty.
    if (t->FPreviousThread)
      t->FPreviousThread->FNextThread = nullptr;
    else
      FConnectThread = nullptr;
    FConnectThreads.pop_back();
    throw;
  }
  FConnectThread = t;
}

bool TSocketClient::ConnectToUDP(uint32_t address, uint16_t port) {
  if (FServer || FShuttingDown) return false;
  // Stop the reader before its socket is replaced.
  Close();
  FUDP = true;
  FPort = port;
  FUDPAddr = address;
  auto sock = std::make_shared<TdsSocket>(true);
  sock->SetLowLatencyOverBandWidth(FLowLatency);
  bool ok = sock->CreateSocket();
  {
    std::lock_guard<std::mutex> g(FLifeLock);
    FSocket.store(sock);
  }
  SetState(ok ? csConnected : csDisconnected);
  return ok;
}

void TSocketClient::Close() {
  FNoReconnect = true;
  std::shared_ptr<TdsSocket> sock;
  std::vector<std::unique_ptr<TReader>> ended;
  {
    std::lock_guard<std::mutex> g(FLifeLock);
    ++FCloseGeneration;
    sock = FSocket.load();
    if (!FServer) TakeEndedReaders(ended);
  }
  if (sock) sock->Close();
  for (auto& r : ended) r->WaitFor();
  ended.clear();
  SetState(csDisconnected);
}

void TSocketClient::SetState(TClientState state) {
  if (FState.exchange(state) != state) DoStateChanged();
}

void TSocketClient::UpdateLastUsed() { FLastUsed = GetTickCount(); }

void TSocketClient::StartSendTimer(uint32_t timeout) {
  FSendTime = GetTickCount();
  FSendTimeout = timeout;
}

void TSocketClient::CheckNOOP() {
  if (FServer || FTimeoutDisabled.load() >= 1) return;
  // |int32(now - last)|, in unsigned arithmetic so that the largest distance has a value too.
  if (ReconnectDistance(FLastUsed, GetTickCount()) > FNOOPInterval) SendNOOP();
}

void TSocketClient::CheckTimeouts() {
  CheckNOOP();
  uint32_t timeout = FSendTimeout;
  // Elapsed time modulo 2^32: a send that spans the wrap of the tick count is not cut short.
  if (timeout > 0 && static_cast<uint32_t>(GetTickCount() - FSendTime) > timeout) {
    try {
      DoSendTimeout();
    } catch (...) {
    }
  }
}

void TSocketClient::HandleData() {
  UpdateLastUsed();
  DataAvailable();
}

void TSocketClient::CreateReaderLocked(bool autoFree) {
  if (FReader) return;
  FReader = std::make_unique<TReader>(this, autoFree);
  if (autoFree) FReader->SetFreeOnTerminate(true);
}

void TSocketClient::AttachToServer(TSocketServer* server, std::shared_ptr<TdsSocket> socket) {
  {
    std::lock_guard<std::mutex> g(FLifeLock);
    FServer = server;
    FSocket.store(std::move(socket));
  }
  try {
    ServerClientInit();
  } catch (...) {
    CreateReader(true);
    throw;
  }
  CreateReader(true);
}

void TSocketClient::CreateReader(bool autoFree) {
  std::lock_guard<std::mutex> g(FLifeLock);
  CreateReaderLocked(autoFree);
}

void TSocketClient::StartReader() {
  std::lock_guard<std::mutex> g(FLifeLock);
  if (FReader) FReader->Start();
}

void TSocketClient::RegisterReconnect() {
  if (!FReconnectOnFailure || FNoReconnect) return;
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (FNoReconnect || FRegisteredForReconnect || FShuttingDown) return;
  FReconnectAt = ReconnectNow() + FReconnectInterval;
  // Flagged before the pool can see it, so the pool's clearing is never overwritten.
  FRegisteredForReconnect = true;
  FPool->Add(this);
}

void TSocketClient::AbortReconnect() {
  UnregisterReconnect(this);
  FRegisteredForReconnect = false;
}

// ---------------------------------------------------------------------------------------------
// Reconnect pool

uint32_t ReconnectDistance(uint32_t reconnectAt, uint32_t now) {
  uint32_t d = reconnectAt - now;
  return static_cast<int32_t>(d) < 0 ? 0u - d : d;
}

bool ReconnectDue(uint32_t reconnectAt, uint32_t interval, uint32_t now) {
  return ReconnectDistance(reconnectAt, now) > interval;
}

bool NextReconnectWait(const std::vector<uint32_t>& reconnectAts, uint32_t now, uint32_t& waitMs) {
  uint32_t smallest = INT32_MAX;
  for (uint32_t at : reconnectAts) smallest = std::min(smallest, ReconnectDistance(at, now));
  if (smallest >= static_cast<uint32_t>(INT32_MAX)) return false;
  waitMs = smallest + 1;
  return true;
}

TReconnectPool::TReconnectPool() : TThread("reconnect pool") {}

TReconnectPool::~TReconnectPool() {
  Terminate();
  {
    std::lock_guard<std::mutex> g(FLock);
    FItems.clear();
    FDue.clear();
  }
  FIdleEvent.SetEvent();
  FEvent.SetEvent();
  WaitFor();
}

void TReconnectPool::TerminateHook() {
  FIdleEvent.SetEvent();
  FEvent.SetEvent();
}

void TReconnectPool::Add(TSocketClient* client) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FItems.push_back(client);
  }
  FIdleEvent.SetEvent();
}

void TReconnectPool::Remove(TSocketClient* client) {
  std::unique_lock<std::mutex> l(FLock);
  auto it = std::find(FItems.begin(), FItems.end(), client);
  if (it != FItems.end()) FItems.erase(it);
  std::erase(FDue, client);
  // The client may be on its way to destruction: a call to it in progress must end first.
  if (!IsCurrentThread()) FCallDone.wait(l, [&] { return FCalling != client; });
}

void TReconnectPool::Execute() {
  while (!Terminated()) {
    FIdleEvent.WaitFor(INFINITE);
    for (;;) {
      uint32_t waitMs = 0;
      bool found;
      {
        std::lock_guard<std::mutex> g(FLock);
        if (FItems.empty() || Terminated()) break;
        std::vector<uint32_t> ats;
        ats.reserve(FItems.size());
        for (TSocketClient* c : FItems) ats.push_back(c->FReconnectAt);
        found = NextReconnectWait(ats, ReconnectNow(), waitMs);
      }
      if (found && !Terminated()) ReconnectWait(FEvent, waitMs);
      if (Terminated()) break;
      uint32_t now = ReconnectNow();
      {
        std::lock_guard<std::mutex> g(FLock);
        for (size_t i = FItems.size(); i-- > 0;) {
          TSocketClient* c = FItems[i];
          if (ReconnectDue(c->FReconnectAt, c->FReconnectInterval, now)) {
            c->FRegisteredForReconnect = false;
            FDue.push_back(c);
            FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
          }
        }
      }
      // The hooks run without the pool lock: a hook that connects takes the client lock, which
      // other threads hold while they register with the pool.
      for (;;) {
        TSocketClient* c;
        {
          std::lock_guard<std::mutex> g(FLock);
          if (FDue.empty() || Terminated()) break;
          c = FDue.front();
          FDue.erase(FDue.begin());
          FCalling = c;
        }
        try {
          c->DoReconnect();
        } catch (...) {
          // One failing hook must not end every client's reconnects.
        }
        {
          std::lock_guard<std::mutex> g(FLock);
          FCalling = nullptr;
        }
        FCallDone.notify_all();
      }
    }
  }
}

int32_t AcquireReconnectPool() {
  std::lock_guard<std::mutex> g(gPoolLock);
  if (gPoolCount == 0) {
    // Published only once its thread runs: a pool without one would never call a client.
    auto pool = std::make_unique<TReconnectPool>();
    pool->Start();
    gPool = pool.release();
  }
  return ++gPoolCount;
}

int32_t ReleaseReconnectPool() {
  std::lock_guard<std::mutex> g(gPoolLock);
  int32_t n = --gPoolCount;
  if (n == 0) {
    delete gPool;
    gPool = nullptr;
  }
  return n;
}

void UnregisterReconnect(TSocketClient* client) {
  if (TReconnectPool* pool = CurrentPool()) pool->Remove(client);
}

// ---------------------------------------------------------------------------------------------
// Socket server

namespace {
// LastError of a start that could not make one of its threads.
const std::u16string kNoThread = u"unable to create thread";

std::u16string ExceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return Utf8ToUtf16(x.what());
  } catch (...) {
    return u"unknown exception";
  }
}
}  // namespace

void SetServerTickForTest(uint32_t ms) { gServerTickMs = ms ? ms : DefaultServerTickMs; }
uint32_t ServerTickMs() { return gServerTickMs.load(); }

bool TransientAcceptError(int32_t e) {
  switch (e) {
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAEINTR:
    case WSAEWOULDBLOCK:
    case WSAETIMEDOUT:
    case WSAENETDOWN:
    case WSAENETUNREACH:
    case WSAEHOSTDOWN:
    case WSAEHOSTUNREACH:
    case WSAENOPROTOOPT:
    case WSAEOPNOTSUPP:
    case WSAUnmappedErrnoBase + EPROTO:
    case WSAUnmappedErrnoBase + ENONET:
      return true;
    default:
      return false;
  }
}

bool ExhaustedAcceptError(int32_t e) { return e == WSAEMFILE || e == WSAENOBUFS; }

TServerThread::TServerThread(TSocketServer* server, uint16_t port) : TThread("socket accept"), FServer(server) {
  FSocket = std::make_unique<TdsSocket>();
  FSocket->SetLowLatencyOverBandWidth(server->FLowLatency);
  FSocket->SetPort(port);
  FSocket->CreateSocket();
  FSocket->Bind();
  FSocket->Listen();
  Start();
}

TServerThread::TServerThread(TSocketServer* server, std::unique_ptr<TdsSocket> socket)
    : TThread("socket accept"), FSocket(std::move(socket)), FServer(server) {
  Start();
}

TServerThread::~TServerThread() {
  Shutdown();
  WaitFor();
}

void TServerThread::Shutdown() {
  Terminate();
  // Closing alone would not wake an accept that is waiting; the shut-down inside Close does.
  FSocket->Close();
}

void TServerThread::TerminateHook() { FWake.SetEvent(); }

void TServerThread::Execute() {
  FServer->ReportState(sssListening);
  while (!Terminated() && !FSocket->Error()) {
    try {
      FServer->LogVerbose(u"Waiting for a Sorvik client to connect...");
      std::unique_ptr<TdsSocket> socket = FSocket->AcceptSocket();
      // A connection taken after the stop request is not served; dropping it closes it.
      if (Terminated()) break;
      if (socket) {
        FServer->ServeSocket(std::move(socket), false);
        continue;
      }
      const int32_t error = FSocket->LastError();
      if (TransientAcceptError(error)) {
        FSocket->SetLastError(0);
        continue;
      }
      FServer->Log(u"*Error, accept didn't return a client: " + IntToStr(error));
      if (ExhaustedAcceptError(error)) {
        // Out of descriptors: connections wait in the backlog until some are freed.
        FWake.WaitFor(100);
        if (!Terminated()) FSocket->SetLastError(0);
      }
    } catch (...) {
      FServer->Log(u"Exception in accept loop: " + ExceptionText(std::current_exception()));
    }
  }
  FServer->ReportState(sssTerminated);
  if (Terminated())
    FServer->LogVerbose(u"Shutting down socket server.");
  else
    FServer->LogVerbose(u"Socket Server shutting down for error: " + FServer->LastError());
}

TTimeoutThread::TTimeoutThread(TSocketServer* server) : TThread("socket timeout"), FServer(server) {}

TTimeoutThread::~TTimeoutThread() {
  Terminate();
  WaitFor();
}

void TTimeoutThread::Execute() {
  while (!Terminated()) {
    FEvent.WaitFor(ServerTickMs());
    if (Terminated()) break;
    FServer->CheckTimeouts();
  }
}

TSocketServer::TSocketServer(bool lowLatency)
    : FClientClass(SocketClientClass<TSocketClient>()), FLowLatency(lowLatency) {}

TSocketServer::~TSocketServer() { Shutdown(); }

void TSocketServer::Shutdown() {
  // A second Shutdown at the same moment returns only once the thread has ended.
  std::lock_guard<std::mutex> join(FShutdownLock);
  std::unique_ptr<TTimeoutThread> monitor;
  {
    // Taken out with the stop, so that a Start right after makes a new one.
    std::lock_guard<std::mutex> control(FControlLock);
    StopLocked();
    monitor = std::move(FTimeOutMonitor);
  }
  // Joined outside the control lock, which a tick may wait for.
  monitor.reset();
}

bool TSocketServer::StartTimeoutMonitor() {
  // Not from the constructor: its first tick could reach a descendant still being built.
  if (FTimeOutMonitor) return true;
  // Kept only once it runs, so that the next start tries again.
  auto monitor = std::make_unique<TTimeoutThread>(this);
  try {
    monitor->Start();
  } catch (...) {
    LogNoThread();
    return false;
  }
  FTimeOutMonitor = std::move(monitor);
  return true;
}

void TSocketServer::LogNoThread() {
  Log(u"Exception while starting the server: " + ExceptionText(std::current_exception()));
}

void TSocketServer::CheckTimeouts() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  try {
    TimeoutTick();
    const uint32_t now = GetTickCount();
    for (TSocketClient* c : FClients) {
      // A datagram socket has no peer to fall silent: closing it would end the UDP server.
      if (c->FTimeoutDisabled.load() >= 1 || c->UDP()) continue;
      // Elapsed time modulo 2^32: the wrap of the tick count does not time a live client out.
      if (static_cast<uint32_t>(now - c->FLastUsed.load()) > c->FTimeoutValue.load()) {
        try {
          std::lock_guard<std::recursive_mutex> cg(c->FLock);
          c->DoTimeout();
        } catch (...) {
        }
      }
    }
  } catch (...) {
    // The other clients wait for the next pass.
  }
}

bool TSocketServer::Start(uint16_t port) {
  std::lock_guard<std::mutex> control(FControlLock);
  FUDP = false;
  StopLocked();
  ReportState(sssStarted);
  FPort = port;
  auto socket = std::make_unique<TdsSocket>();
  socket->SetLowLatencyOverBandWidth(FLowLatency);
  socket->SetPort(port);
  std::u16string error;
  if (!StartTimeoutMonitor()) {
    error = kNoThread;
  } else if (!socket->CreateSocket()) {
    error = u"error creating socket";
  } else {
    // The connections of an earlier start may linger in TIME_WAIT on this port; without this a
    // restart would fail until they are gone. A port that another socket listens on stays refused.
    int on = 1;
    setsockopt(socket->Socket(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (!socket->Bind())
      error = u"unable to bind socket to port";
    else if (!socket->Listen())
      error = u"unable to set socket to listen";
  }
  if (error.empty()) {
    FPort = socket->Port();
    try {
      auto thread = std::make_unique<TServerThread>(this, std::move(socket));
      std::lock_guard<std::mutex> g(FThreadLock);
      FServerThread = std::move(thread);
      return true;
    } catch (...) {
      // The listening socket went with the thread object that could not run.
      LogNoThread();
      error = kNoThread;
    }
  }
  SetLastError(error);
  socket.reset();
  ReportState(sssTerminated);
  return false;
}

bool TSocketServer::StartUDP(uint32_t address, uint16_t port) {
  std::lock_guard<std::mutex> control(FControlLock);
  FUDP = true;
  StopLocked();
  ReportState(sssStarted);
  FPort = port;
  auto socket = std::make_shared<TdsSocket>(true);
  socket->SetBroadcast(true);
  socket->SetReuseAddress(true);
  socket->SetLowLatencyOverBandWidth(FLowLatency);
  socket->SetPort(port);
  std::u16string error;
  if (!StartTimeoutMonitor()) {
    error = kNoThread;
  } else if (!socket->CreateSocket()) {
    error = u"error creating udp socket";
  } else {
    socket->SetAddress(address);
    socket->SetPort(port);
    if (!socket->Bind()) error = u"unable to bind udp socket to port";
  }
  if (!error.empty()) {
    SetLastError(error);
    socket.reset();
    ReportState(sssTerminated);
    return false;
  }
  FPort = socket->Port();
  FUDPSocket = socket;
  if (ServeSocket(socket, true)) return true;
  socket->Close();
  FUDPSocket.reset();
  ReportState(sssTerminated);
  return false;
}

bool TSocketServer::ServeSocket(std::shared_ptr<TdsSocket> socket, bool udp) {
  TSocketClient* client = nullptr;
  bool started = false;
  try {
    // Only an accepted connection has a peer to name.
    const std::u16string peer = udp ? u"" : IPToStr(socket->RemoteAddress());
    if (!udp)
      LogVerbose(u"Accepted socket connection from " + peer + u". Total: " + IntToStr(ClientCount() + 1) +
                 u" connected clients.");
    TSocketClientClass make = ClientClass();
    client = make ? make() : new TSocketClient();
    client->SetUDP(udp);
    try {
      client->AttachToServer(this, std::move(socket));
    } catch (...) {
      Log(u"Exception during client initialization: " + ExceptionText(std::current_exception()));
    }
    if (!udp) LogVerbose(u"Adding client to server: " + peer);
    AddClient(client);
    if (!udp) LogVerbose(u"Starting client reader: " + peer);
    client->StartReader();
    started = true;
  } catch (...) {
    Log(u"Exception while starting the client: " + ExceptionText(std::current_exception()));
  }
  // A client whose reader did not start would never free itself, and Stop would wait for it.
  if (client && !started) {
    client->Close();
    delete client;  // unlists it
  }
  return started;
}

bool TSocketServer::StartMulticast(uint32_t localAddress, uint32_t groupAddress, uint16_t port) {
  if (!StartUDP(0, port)) return false;
  std::shared_ptr<TdsSocket> socket;
  {
    std::lock_guard<std::mutex> control(FControlLock);
    socket = FUDPSocket;
  }
  const TSocketHandle fd = socket ? socket->Socket() : INVALID_SOCKET;
  if (fd == INVALID_SOCKET) return false;
  ip_mreq request{};
  request.imr_multiaddr.s_addr = groupAddress;
  request.imr_interface.s_addr = localAddress;
  return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

void TSocketServer::Stop() {
  std::lock_guard<std::mutex> control(FControlLock);
  StopLocked();
}

void TSocketServer::StopLocked() {
  // Accept no more clients before the listed ones are closed.
  TServerThread* thread = FServerThread.get();  // changed only under the control lock
  if (thread) {
    thread->Shutdown();
    thread->WaitFor();
  }
  {
    std::unique_lock<std::recursive_mutex> l(FLock);
    for (TSocketClient* c : FClients) c->Close();
    // Each client's reader ends, unlists its client and frees it.
    FClientsGone.wait(l, [this] { return FClients.empty() && FFreeing == 0; });
  }
  FUDPSocket.reset();
  if (thread) {
    std::unique_ptr<TServerThread> ended;
    {
      std::lock_guard<std::mutex> g(FThreadLock);
      ended = std::move(FServerThread);
    }
    ended.reset();
    ReportState(sssDisabled);
  }
  FClientIDCounter = 1;
}

bool TSocketServer::Running() {
  std::lock_guard<std::mutex> g(FThreadLock);
  return FServerThread && !FServerThread->Terminated();
}

void TSocketServer::DoLog(const std::u16string& message) {
  if (FOnLog) FOnLog(this, message);
}

void TSocketServer::Log(const std::u16string& message) { DoLog(message); }

void TSocketServer::LogVerbose(const std::u16string& message) {
  if (FVerboseLogging) Log(message);
}

void TSocketServer::AddClient(TSocketClient* client) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Numbers start at 1; 0 is never given, also after the counter wraps.
  if (FClientIDCounter == 0) FClientIDCounter = 1;
  client->FID = FClientIDCounter++;
  FClients.push_back(client);
  FClientCount = static_cast<int32_t>(FClients.size());
  if (FOnMonitoredClientCountChanged) FOnMonitoredClientCountChanged(FClientCount);
  try {
    if (FOnClientConnect) FOnClientConnect(this, client);
  } catch (...) {
  }
}

void TSocketServer::RemoveClient(TSocketClient* client) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  auto it = std::find(FClients.begin(), FClients.end(), client);
  if (it == FClients.end()) return;
  FClients.erase(it);
  FClientCount = static_cast<int32_t>(FClients.size());
  // Stop may be waiting; it needs the lock, so it looks only after the events below.
  FClientsGone.notify_all();
  if (FOnMonitoredClientCountChanged) FOnMonitoredClientCountChanged(FClientCount);
  if (FOnClientDisconnect) FOnClientDisconnect(this, client);
}

void TSocketServer::ClientFreeing(TSocketClient* client) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  ++FFreeing;
  RemoveClient(client);
}

void TSocketServer::ClientFreed() {
  // The last touch of the server by the ending reader: once the lock is released, Stop may
  // return and the server may be freed.
  std::lock_guard<std::recursive_mutex> g(FLock);
  --FFreeing;
  FClientsGone.notify_all();
}

TSocketClient* TSocketServer::GetClient(int32_t index) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (index < 0 || static_cast<size_t>(index) >= FClients.size()) return nullptr;
  return FClients[static_cast<size_t>(index)];
}

TSocketClientClass TSocketServer::ClientClass() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FClientClass;
}

void TSocketServer::SetClientClass(TSocketClientClass c) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FClientClass = std::move(c);
}

std::u16string TSocketServer::LastError() const {
  std::lock_guard<std::mutex> g(FLastErrorLock);
  return FLastError;
}

void TSocketServer::SetLastError(const std::u16string& text) {
  std::lock_guard<std::mutex> g(FLastErrorLock);
  FLastError = text;
}

void TSocketServer::ReportState(TSocketServerMonitoredState state) {
  if (FOnMonitoredStateChanged) FOnMonitoredStateChanged(state, LastError());
}
