/*
 * Connects the plugin's link, parses each received text as JSON and routes it by its "event"
 * member to one of four handlers. The handlers read the message's "payload"/"settings" members,
 * fill the per-context action registry or ask the connection manager for a connection. Title
 * events update a registry entry and answer with a setTitle message. Key presses queue either a
 * command line or a Remote Sequencer packet on a manager connection. The registration message goes
 * out on every connect.
 */
#include "luStreamdeckHost.h"

#include <nlohmann/json.hpp>

#include "CommandLineOptions.h"
#include "TextCodec.h"
#include "luLog.h"
#include "luRemoteSeqPacket.h"
#include "nvTools.h"

namespace {

// Key presses are matched against these identifiers with SameTextAscii, so ASCII letter case does
// not matter.
const std::u16string KestoTalkAction = u"com.norvane.luStreamDeck.luKestoTalk";
const std::u16string KestoTalkTarnelAction = u"com.norvane.kestotalk-streamdeck-tarnel.kestotalk";
const std::u16string RemoteSeqAction = u"com.norvane.luStreamDeck.luRemoteSeq";

// The settings object of a message: "payload" -> "settings"; nullptr when either is missing.
const TJsonValue* Settings(const TJsonValue& msg) {
  const TJsonValue* payload = JsonObject(&msg, "payload");
  if (!payload) return nullptr;
  return JsonObject(payload, "settings");
}

// "Port" is read as text, so a JSON number such as 8010 comes back as its compact text "8010" and
// still parses. A missing member or text that fails to parse gives defaultPort.
int32_t PortSetting(const TJsonValue* settings, int32_t defaultPort) {
  int32_t port = 0;
  return TryDecimalStrToInt(JsonText(settings, "Port"), port) ? port : defaultPort;
}

std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

}  // namespace

// Each field is converted to UTF-8 with U8 before nlohmann dumps the compact object.
std::string TStreamDeckAction::ToJson() const {
  nlohmann::json j = {{"Context", U8(Context)},
                      {"ActionType", U8(ActionType)},
                      {"Title", U8(Title)},
                      {"Preset", U8(Preset)},
                      {"PresetCaption", U8(PresetCaption)}};
  return j.dump();
}

// Minimal escaping touches only the quotation mark, backslash and NUL in the event name and UUID.
std::u16string RegistrationMessage(const std::u16string& registerEvent, const std::u16string& uuid) {
  return TJsonObject().Add(u"event", registerEvent).Add(u"uuid", uuid).AsJson(TJsonEscaping::Minimal);
}

// An empty title leaves the member out, so the payload is written as {}. Full escaping also
// escapes solidus, control characters and everything from U+0080.
std::u16string SetTitleMessage(const std::u16string& context, const std::u16string& title) {
  TJsonObject payload;
  if (!title.empty()) payload.Add(u"title", title);
  return TJsonObject()
      .Add(u"event", u"setTitle")
      .Add(u"context", context)
      .Add(u"payload", std::move(payload))
      .AsJson(TJsonEscaping::Full);
}

THost::THost() {
  // The link is started before the manager and the registry exist; its events run from the main
  // loop only, which starts after the host is built.
  Init(new TWebSocket(u"localhost", StreamDeckPort), CreateConnection, TConnectionTimings::FromEnvironment());
}

THost::THost(boost::asio::io_context& loop, TConnectionFactory factory, TConnectionTimings timings) {
  Init(new TWebSocket(u"localhost", StreamDeckPort, loop), std::move(factory), timings);
}

// The handlers are set before Connect so no connect or message is missed. They capture this, so
// the link must not outlive the host.
void THost::Init(TWebSocket* webSocket, TConnectionFactory factory, TConnectionTimings timings) {
  FWebSocket.reset(webSocket);
  FWebSocket->SetOnConnect([this](TWebSocket* sender) { WebSocketConnected(sender); });
  FWebSocket->SetOnMsg([this](const std::u16string& msg) { WebSocketMessage(msg); });
  FWebSocket->Connect();
  FConnectionManager = std::make_unique<TConnectionManager>(std::move(factory), timings);
}

// The link is dropped before the manager that its message handlers reach.
THost::~THost() {
  FActions.clear();
  FWebSocket.reset();
  FConnectionManager.reset();
}

// Each action's own JSON text is parsed back into a value. The manager's text is parsed with
// exceptions off, so text that fails to parse becomes a discarded value instead of throwing. The
// link is shown as an empty object.
std::string THost::ToJson() const {
  nlohmann::json actions = nlohmann::json::object();
  for (const auto& [context, action] : FActions) actions[U8(context)] = nlohmann::json::parse(action->ToJson());
  nlohmann::json j = {{"FWebSocket", nlohmann::json::object()},
                      {"FConnectionManager", FConnectionManager ? nlohmann::json::parse(FConnectionManager->ToJson(),
                                                                                         nullptr, false)
                                                                : nlohmann::json()},
                      {"FActions", actions}};
  return j.dump();
}

// Sent on every connect, so a reconnected link registers again.
void THost::WebSocketConnected(TWebSocket* sender) {
  (void)sender;
  FWebSocket->SendMessage(RegistrationMessage(RegisterEvent, PluginUUID));
}

// Text that is not JSON is dropped without a log line. Any exception thrown by a handler is logged
// together with the raw text. Other events, and key presses for unknown actions, are ignored.
void THost::WebSocketMessage(const std::u16string& Msg) {
  try {
    TJsonValue msg;
    if (!ParseJson(Msg, msg)) return;
    std::u16string action = JsonText(&msg, "action");
    std::u16string event = JsonText(&msg, "event");
    if (event == u"willAppear") {
      WillAppear(action, msg);
    } else if (event == u"titleParametersDidChange") {
      TitleParametersDidChange(msg);
    } else if (event == u"didReceiveSettings") {
      DidReceiveSettings(msg);
    } else if (event == u"keyDown") {
      if (SameTextAscii(action, KestoTalkAction) || SameTextAscii(action, KestoTalkTarnelAction))
        KestoTalkKeyDown(msg);
      else if (SameTextAscii(action, RemoteSeqAction))
        RemoteSeqKeyDown(msg);
    }
  } catch (...) {
    LogInfo(u"Exception parsing message: " + Msg);
  }
}

// Creates the entry on the first lookup of a context. The map entry owns it and nothing removes it
// before the destructor, so the returned pointer stays valid.
TStreamDeckAction* THost::GetAction(const std::u16string& context) {
  auto it = FActions.find(context);
  if (it != FActions.end()) return it->second.get();
  auto action = std::make_unique<TStreamDeckAction>();
  action->Context = context;
  return FActions.emplace(context, std::move(action)).first->second.get();
}

// This is a substring test on the lowercased identifier, and "luremoteseq" is checked first. For
// example, ".../luRemoteSeq" gives ctRemoteSeq, and both KestoTalk identifiers give ctKestotalk.
TConnectionType THost::GetConnectionType(const std::u16string& action) {
  std::u16string lower = LowerCaseText(action);
  if (lower.find(u"luremoteseq") != std::u16string::npos) return ctRemoteSeq;
  if (lower.find(u"kestotalk") != std::u16string::npos) return ctKestotalk;
  return ctNone;
}

// Pre-connects when a key appears. Missing settings, an empty "Hostname" or an identifier of
// neither kind adds nothing.
void THost::WillAppear(const std::u16string& action, const TJsonValue& msg) {
  const TJsonValue* settings = Settings(msg);
  if (!settings) return;
  std::u16string host = JsonText(settings, "Hostname");
  // Whatever the protocol: a Remote Sequencer key without a port is pre-connected on 7788 too.
  int32_t port = PortSetting(settings, KestoTalkDefaultPort);
  if (host.empty()) return;
  TConnectionType type = GetConnectionType(action);
  if (type == ctNone) return;
  FConnectionManager->AddConnection(type, host, port);
}

// A message without a context or payload is ignored. The settings object is optional here, and
// without it Preset and PresetCaption stay as they were.
void THost::TitleParametersDidChange(const TJsonValue& msg) {
  std::u16string context = JsonText(&msg, "context");
  if (context.empty()) return;
  const TJsonValue* payload = JsonObject(&msg, "payload");
  if (!payload) return;
  TStreamDeckAction* action = GetAction(context);
  action->Title = JsonText(payload, "title");
  action->ActionType = JsonText(&msg, "action");
  if (const TJsonValue* settings = JsonObject(payload, "settings")) {
    action->Preset = JsonText(settings, "Preset");
    action->PresetCaption = JsonText(settings, "PresetCaption");
  }
  UpdateTitle(*action);
}

// Unlike TitleParametersDidChange, an empty context is not rejected here, so it becomes a registry
// key of its own.
void THost::DidReceiveSettings(const TJsonValue& msg) {
  try {
    const TJsonValue* payload = JsonObject(&msg, "payload");
    if (!payload) return;
    std::u16string context = JsonText(&msg, "context");
    const TJsonValue* settings = JsonObject(payload, "settings");
    if (!settings) return;
    TStreamDeckAction* action = GetAction(context);
    action->ActionType = JsonText(&msg, "action");
    action->Preset = JsonText(settings, "Preset");
    action->PresetCaption = JsonText(settings, "PresetCaption");
    UpdateTitle(*action);
  } catch (...) {
    // Dropped without a log line.
  }
}

// A title the user set wins: the plugin sends setTitle with no title member. Otherwise the caption
// is shown one word per line, for example "Scene 2 Intro" becomes "Scene\nIntro" with "2" on its
// own line.
void THost::UpdateTitle(const TStreamDeckAction& action) {
  if (!action.Title.empty()) {
    SetTitle(action.Context, u"");
    return;
  }
  std::u16string caption = action.PresetCaption;
  for (auto& c : caption)
    if (c == u' ') c = u'\n';
  SetTitle(action.Context, caption);
}

void THost::SetTitle(const std::u16string& context, const std::u16string& title) {
  FWebSocket->SendMessage(SetTitleMessage(context, title));
}

// Each press asks the manager for a connection, even when "Hostname" is empty. The command is
// queued with CRLF appended, and a null connection drops it.
void THost::KestoTalkKeyDown(const TJsonValue& msg) {
  const TJsonValue* settings = Settings(msg);
  if (!settings) return;
  std::u16string host = JsonText(settings, "Hostname");
  int32_t port = PortSetting(settings, KestoTalkDefaultPort);
  std::u16string command = JsonText(settings, "Command");
  LogInfo(u"Sending KestoTalk event: " + host + u":" + IntToStr(port) + u":" + command);
  TBaseConnection* connection = FConnectionManager->AddConnection(ctKestotalk, host, port);
  if (connection) connection->QueueMessage(std::make_unique<TMessage>(command + u"\r\n"));
}

void THost::RemoteSeqKeyDown(const TJsonValue& msg) {
  const TJsonValue* settings = Settings(msg);
  if (!settings) return;
  std::u16string host = JsonText(settings, "Hostname");
  int32_t port = PortSetting(settings, RemoteSeqDefaultPort);
  std::u16string preset = JsonText(settings, "Preset");
  // Taken as a 32-bit signed integer.
  int32_t channel = static_cast<int32_t>(JsonInteger(settings, "Channel"));
  LogInfo(u"Sending Remote Sequencer event: " + host + u":" + IntToStr(port) + u":" + preset);
  TBaseConnection* connection = FConnectionManager->AddConnection(ctRemoteSeq, host, port);
  // Token 0 of the preset, split on spaces, is tested. For "Global Mix" the channel becomes 0,
  // while the whole preset still goes out as the subtype.
  std::u16string word = FetchToken(preset, u" ", 0, true);
  if (word == u"Global") channel = 0;
  std::unique_ptr<TXMLPacket> packet = CreateRemoteSeqKeyPacket(preset, channel);
  // When there is no connection, the packet is freed here unsent.
  if (connection) connection->QueueMessage(std::make_unique<TMessage>(std::move(packet)));
}
