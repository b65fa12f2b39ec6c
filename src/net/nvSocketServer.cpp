#include "nvSocketServer.h"

#include <algorithm>
#include <climits>

#include "Ticks.h"
#include "nvWinsockTools.h"

namespace {
std::atomic<uint32_t> gReaderWaitMs{DefaultReaderWaitMs};

// The pool and its count change together under one lock, so a pool is never made or freed
// twice when clients come and go on several threads.
std::mutex gPoolLock;
int32_t gPoolCount = 0;
TReconnectPool* gPool = nullptr;

TReconnectPool* CurrentPool() {
  std::lock_guard<std::mutex> g(gPoolLock);
  return gPool;
}
}  // namespace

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
  FClient->ReaderStarted();
  try {
    std::shared_ptr<TdsSocket> sock = FClient->Socket();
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
      sock->Close();
    }
    FClient->SetState(csDisconnected);
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

void TReader::Finish() {
  FClient->DoDisconnect();
  FClient->RegisterReconnect();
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
    if (FReader && !FReader->IsCurrentThread()) readers.push_back(std::move(FReader));
    for (auto& r : FRetiredReaders)
      if (r && !r->IsCurrentThread()) readers.push_back(std::move(r));
    std::erase(FRetiredReaders, nullptr);
  }
  for (auto& r : readers) r->WaitFor();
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

void TSocketClient::DataAvailable() {
  if (auto s = Socket()) {
    std::vector<uint8_t> buf(65536);
    s->Read(buf.data(), static_cast<int32_t>(buf.size()));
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
      FReader->Start();
      started = true;
    }
  }
  if (!started) {
    // A Close came while the connect was finishing: it wins.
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
  auto t = std::make_unique<TConnectThread>(this, host, port, FConnectThreadMutex, FConnectThread);
  FConnectThread = t.get();
  t->Start();
  FConnectThreads.push_back(std::move(t));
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
    if (!FServer) {
      if (FReader) {
        FReader->Terminate();
        // On its own reader thread Close cannot wait for the reader: it is left for a later Close.
        if (FReader->IsCurrentThread())
          FRetiredReaders.push_back(std::move(FReader));
        else
          ended.push_back(std::move(FReader));
      }
      for (auto& r : FRetiredReaders)
        if (!r->IsCurrentThread()) ended.push_back(std::move(r));
      std::erase(FRetiredReaders, nullptr);
    }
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
  if (!FReader) FReader = std::make_unique<TReader>(this, autoFree);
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
  FReconnectAt = GetTickCount() + FReconnectInterval;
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
        found = NextReconnectWait(ats, GetTickCount(), waitMs);
      }
      if (found && !Terminated()) FEvent.WaitFor(waitMs);
      if (Terminated()) break;
      uint32_t now = GetTickCount();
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
  int32_t n = ++gPoolCount;
  if (n == 1) {
    gPool = new TReconnectPool();
    gPool->Start();
  }
  return n;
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
