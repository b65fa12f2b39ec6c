#include "luConnections.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "TextCodec.h"
#include "Ticks.h"
#include "luLog.h"

namespace {

// A test hook: a duration from the environment, never below the floor, so that no setting can
// make the plugin flood a device.
uint32_t EnvMilliseconds(const char* name, uint32_t def) {
  const char* v = std::getenv(name);
  if (v == nullptr) return def;
  int64_t n = 0;
  if (!TryDecimalStrToInt64(Utf8ToUtf16(v), n) || n <= 0 || n > 0xFFFFFFFF) return def;
  return std::max(static_cast<uint32_t>(n), TConnectionTimings::MinEnvironmentMs);
}

}  // namespace

uint32_t TConnectionTimings::Now() const { return TickCount != nullptr ? TickCount() : GetTickCount(); }

TConnectionTimings TConnectionTimings::FromEnvironment() {
  TConnectionTimings t;
  t.CheckInterval = EnvMilliseconds("LUSTREAMDECK_CHECK_INTERVAL_MS", t.CheckInterval);
  t.NoopInterval = EnvMilliseconds("LUSTREAMDECK_NOOP_INTERVAL_MS", t.NoopInterval);
  t.MaxMessageAge = EnvMilliseconds("LUSTREAMDECK_MESSAGE_AGE_MS", t.MaxMessageAge);
  return t;
}

// ---------------------------------------------------------------------------------------------

TMessage::TMessage(std::u16string command) : FCommand(std::move(command)) {}

TMessage::TMessage(std::unique_ptr<TXMLPacket> packet) : FPacket(std::move(packet)) {}

std::string TMessage::ToJson() const {
  nlohmann::json j;
  j["FTickCount"] = FTickCount;
  j["FCommand"] = Utf16ToUtf8(FCommand);
  j["FPacket"] = FPacket ? nlohmann::json::object() : nlohmann::json(nullptr);
  return j.dump();
}

// ---------------------------------------------------------------------------------------------

TConnectionMonitor::TConnectionMonitor(uint32_t checkInterval)
    : TThread("ConnectionMonitor"), FCheckInterval(checkInterval) {}

TConnectionMonitor::~TConnectionMonitor() {
  Terminate();
  FWaitEvent.SetEvent();
  WaitFor();
}

void TConnectionMonitor::Execute() {
  while (!Terminated()) {
    if (FOnCheck) {
      try {
        FOnCheck(this);
      } catch (...) {
        // A failed check is retried by the next one.
      }
    }
    FWaitEvent.WaitFor(FCheckInterval);
  }
}

// ---------------------------------------------------------------------------------------------

TBaseConnection::TBaseConnection(const TConnectionTimings& timings)
    : TThread("BaseConnectionThread"), FTimings(timings) {}

TBaseConnection::~TBaseConnection() {
  TBaseConnection::StopThreads();
  // The queue goes with the object: what is still in it is neither sent nor logged.
}

void TBaseConnection::StopThreads() {
  StopMonitor();
  Terminate();  // sets the wake-up event
  WaitFor();
}

void TBaseConnection::AddMessage(std::unique_ptr<TMessage> msg) {
  std::lock_guard<std::mutex> g(FLock);
  msg->FTickCount = FTimings.Now();
  FMessages.push_back(std::move(msg));
}

void TBaseConnection::QueueMessage(std::unique_ptr<TMessage> msg) {
  if (!msg) return;
  AddMessage(std::move(msg));
  FEvent.SetEvent();
}

void TBaseConnection::StartMonitor() {
  if (FMonitor) return;
  FMonitor = std::make_unique<TConnectionMonitor>(FTimings.CheckInterval);
  FMonitor->SetOnCheck([this](TConnectionMonitor* sender) { RunCheck(sender); });
  FMonitor->Start();
}

void TBaseConnection::StopMonitor() {
  if (!FMonitor) return;
  // Ended before it is forgotten: a check in progress may still look at it.
  FMonitor->Terminate();
  FMonitor->WaitFor();
  FMonitor.reset();
}

void TBaseConnection::RunCheck(TConnectionMonitor* sender) {
  // A check may write keep-alive traffic or replace the link's socket: the sender stays off it.
  std::lock_guard<std::mutex> g(FLinkLock);
  CheckConnection(sender);
}

void TBaseConnection::Execute() {
  while (!Terminated()) {
    FEvent.WaitFor(INFINITE);
    if (Terminated()) break;

    bool connected;
    {
      std::lock_guard<std::mutex> g(FLinkLock);
      connected = IsConnected();
    }
    if (!connected) {
      LogInfo(u"Not connected, not sending message yet...");
      continue;
    }

    for (;;) {
      std::unique_ptr<TMessage> msg;
      {
        std::lock_guard<std::mutex> g(FLock);
        if (FMessages.empty()) break;
        msg = std::move(FMessages.front());
        FMessages.pop_front();
      }
      // Unsigned 32-bit difference: right across the wrap of the tick counter.
      uint32_t age = FTimings.Now() - msg->FTickCount;
      if (age >= FTimings.MaxMessageAge) {
        LogInfo(u"Discarding old message: " + msg->FCommand);
      } else {
        try {
          std::lock_guard<std::mutex> g(FLinkLock);
          WriteMessage(*msg);
        } catch (...) {
          // The writes report failure by result; should one raise, the sender must live on.
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------

TKestoTalkClient::~TKestoTalkClient() {
  // No hook may run on a half-destroyed client.
  Shutdown();
}

void TKestoTalkClient::DoDisconnect() {
  if (FOnDisconnect) FOnDisconnect(this);
}

void TKestoTalkClient::DataAvailable() {
  // The device's answers mean nothing to the plugin.
  DropIncoming(1024);
}

void TKestoTalkClient::DoConnect() {
  if (FOnConnect) FOnConnect(this);
}

// ---------------------------------------------------------------------------------------------

TKestotalkConnection::TKestotalkConnection(const TConnectionTimings& timings)
    : TBaseConnection(timings), FClient(std::make_unique<TKestoTalkClient>()) {
  FClient->SetOnConnect([this](TKestoTalkClient* sender) { ClientConnected(sender); });
  FClient->SetOnDisconnect([this](TKestoTalkClient* sender) { ClientDisconnected(sender); });
  FClient->SetReconnectOnFailure(true);
  FClient->SetLowLatencyOverBandwidth(true);
}

TKestotalkConnection::~TKestotalkConnection() {
  TKestotalkConnection::StopThreads();
  FClient.reset();
}

void TKestotalkConnection::StopThreads() {
  // The link goes first: a check blocked in a connect, or a write blocked on a device that stopped
  // reading, would otherwise hold shut-down for as long as the device keeps silent.
  FClient->Shutdown();
  TBaseConnection::StopThreads();
}

bool TKestotalkConnection::IsConnected() {
  auto s = FClient->Socket();
  return s && s->Connected();
}

void TKestotalkConnection::WriteMessage(TMessage& msg) {
  auto s = FClient->Socket();
  if (s && s->Connected()) s->WriteStr(Utf16ToAnsi(msg.FCommand));
}

void TKestotalkConnection::CheckConnection(TConnectionMonitor* sender) {
  (void)sender;
  auto s = FClient->Socket();
  if (s && s->Connected()) {
    if (static_cast<uint32_t>(Timings().Now() - FLastNOOP) > Timings().NoopInterval) {
      s->WriteLN("noop");
      FLastNOOP = Timings().Now();
    }
  } else if (!Host().empty()) {
    LogInfo(u"KestoTalk: Connecting to " + Host() + u":" + IntToStr(Port()));
    if (FClient->ConnectTo(Host(), static_cast<uint16_t>(Port() & 0xFFFF))) {
      if (auto c = FClient->Socket()) c->SetKeepAlive(true);
    }
  }
}

void TKestotalkConnection::ClientConnected(TKestoTalkClient* sender) {
  auto s = sender->Socket();
  uint16_t localPort = s ? s->LocalPort() : 0;
  LogInfo(u"KestoTalk: Connected to device: " + Host() + u":" + IntToStr(Port()) + u" using port " +
      IntToStr(localPort));
  SignalEvent();
}

void TKestotalkConnection::ClientDisconnected(TKestoTalkClient* sender) {
  auto s = sender->Socket();
  uint16_t remotePort = s ? s->RemotePort() : 0;
  LogInfo(u"KestoTalk: disconnect device: " + Host() + u":" + IntToStr(remotePort));
}

// ---------------------------------------------------------------------------------------------

TRemoteSeqConnection::TRemoteSeqConnection(const TConnectionTimings& timings)
    : TBaseConnection(timings), FClient(std::make_unique<TXMLClient>()) {
  FClient->SetOnConnect([this](TXMLClient& sender) { ClientConnected(sender); });
  FClient->SetOnPacket([this](TXMLClient& client, TXMLPacket& packet, std::unique_ptr<TXMLPacket>& reply) {
    ClientPacket(client, packet, reply);
  });
}

TRemoteSeqConnection::~TRemoteSeqConnection() {
  TRemoteSeqConnection::StopThreads();
  FClient.reset();
}

void TRemoteSeqConnection::StopThreads() {
  // Sends fail from here on and the link is closed, so neither a check blocked in a connect nor a
  // write blocked on a device that stopped reading holds shut-down.
  FClient->Stop();
  FClient->Shutdown();
  TBaseConnection::StopThreads();
}

bool TRemoteSeqConnection::IsConnected() { return FClient->Connected(); }

void TRemoteSeqConnection::WriteMessage(TMessage& msg) {
  auto s = FClient->Socket();
  if (s && s->Connected() && msg.FPacket) FClient->SendPacket(msg.FPacket.release(), nullptr, 0, u"", 10000, nullptr);
}

void TRemoteSeqConnection::CheckConnection(TConnectionMonitor* sender) {
  (void)sender;
  if (FClient->Connected() || Host().empty()) return;
  LogInfo(u"Remote Seq: Connecting to " + Host() + u":" + IntToStr(Port()));
  FClient->ConnectTo(Host(), static_cast<uint16_t>(Port() & 0xFFFF));
}

void TRemoteSeqConnection::ClientConnected(TXMLClient& sender) {
  sender.SendPacket(CreateXMLPacket(u"remote", u"register"), nullptr, 10000, u"", 10000, nullptr);
}

void TRemoteSeqConnection::ClientPacket(TXMLClient& client, TXMLPacket& packet, std::unique_ptr<TXMLPacket>& reply) {
  // The device's packets mean nothing to the plugin; nothing is answered.
  (void)client;
  (void)packet;
  (void)reply;
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<TBaseConnection> CreateConnection(TConnectionType type, const TConnectionTimings& timings) {
  switch (type) {
    case ctKestotalk:
      return std::make_unique<TKestotalkConnection>(timings);
    case ctRemoteSeq:
      return std::make_unique<TRemoteSeqConnection>(timings);
    case ctNone:
      break;
  }
  return nullptr;
}

TConnectionManager::TConnectionManager(TConnectionFactory factory, TConnectionTimings timings)
    : FFactory(std::move(factory)), FTimings(timings) {}

TConnectionManager::~TConnectionManager() {
  std::lock_guard<std::mutex> g(FLock);
  // Each connection's threads end while the whole object still stands.
  for (auto& c : FConnections) {
    c->StopThreads();
    c.reset();
  }
  FConnections.clear();
}

TBaseConnection* TConnectionManager::AddConnection(TConnectionType type, const std::u16string& host, int32_t port) {
  std::lock_guard<std::mutex> g(FLock);
  for (auto& c : FConnections) {
    if (c->FConnectionType == type && c->FPort == port && SameTextAscii(c->FHost, host)) return c.get();
  }
  if (type == ctNone || !FFactory) return nullptr;
  std::unique_ptr<TBaseConnection> conn = FFactory(type, FTimings);
  if (!conn) return nullptr;
  conn->FHost = host;
  conn->FPort = port;
  conn->FConnectionType = type;
  conn->Start();
  conn->StartMonitor();
  LogInfo(u"Adding Connection to: " + host + u":" + IntToStr(port));
  FConnections.push_back(std::move(conn));
  return FConnections.back().get();
}

std::string TConnectionManager::ToJson() {
  std::lock_guard<std::mutex> g(FLock);
  nlohmann::json list = nlohmann::json::array();
  for (auto& c : FConnections) {
    list.push_back({{"Host", Utf16ToUtf8(c->FHost)}, {"Port", c->FPort}, {"ConnectionType", c->FConnectionType}});
  }
  return nlohmann::json{{"FConnections", list}}.dump();
}
