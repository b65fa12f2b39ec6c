#pragma once
// The plugin host: owns the Stream Deck link, the device connections and the action registry;
// registers on every connect and dispatches each received text to the key-action handlers.
// Everything here runs on the main thread.

#include <map>
#include <memory>
#include <string>

#include "WebSocket.h"
#include "luConnections.h"
#include "luJson.h"

// One key instance known to the plugin, keyed by its Stream Deck context.
class TStreamDeckAction {
 public:
  std::u16string Context;
  std::u16string ActionType;
  std::u16string Title;
  std::u16string Preset;
  std::u16string PresetCaption;

  std::string ToJson() const;
};

class THost {
 public:
  // The link to "localhost" on StreamDeckPort over the application's main loop, real connections.
  THost();
  // The same on another loop, with the connection manager's factory and timings given.
  THost(boost::asio::io_context& loop, TConnectionFactory factory, TConnectionTimings timings);
  virtual ~THost();
  THost(const THost&) = delete;
  THost& operator=(const THost&) = delete;

  std::string ToJson() const;

  void WebSocketConnected(TWebSocket* sender);
  void WebSocketMessage(const std::u16string& Msg);

  TStreamDeckAction* GetAction(const std::u16string& context);
  static TConnectionType GetConnectionType(const std::u16string& action);

  void WillAppear(const std::u16string& action, const TJsonValue& msg);
  void TitleParametersDidChange(const TJsonValue& msg);
  void DidReceiveSettings(const TJsonValue& msg);
  void KestoTalkKeyDown(const TJsonValue& msg);
  void RemoteSeqKeyDown(const TJsonValue& msg);
  void UpdateTitle(const TStreamDeckAction& action);
  void SetTitle(const std::u16string& context, const std::u16string& title);

  static constexpr int32_t KestoTalkDefaultPort = 7788;
  static constexpr int32_t RemoteSeqDefaultPort = 8010;

 private:
  void Init(TWebSocket* webSocket, TConnectionFactory factory, TConnectionTimings timings);

  std::unique_ptr<TWebSocket> FWebSocket;
  std::unique_ptr<TConnectionManager> FConnectionManager;
  std::map<std::u16string, std::unique_ptr<TStreamDeckAction>> FActions;
};

// Texts of the messages the host builds; the registration uses the minimal escaping.
std::u16string RegistrationMessage(const std::u16string& registerEvent, const std::u16string& uuid);
std::u16string SetTitleMessage(const std::u16string& context, const std::u16string& title);
