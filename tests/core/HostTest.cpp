// The plugin host in this process: a real link to the stand-in's server, the dispatch and the
// handlers, with fake device connections in place of the protocol ones.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "Application.h"
#include "CommandLineOptions.h"
#include "CoreTestSupport.h"
#include "Folders.h"
#include "StreamDeckAppServer.h"
#include "TextCodec.h"
#include "luRemoteSeqPacket.h"
#include "luStreamdeckHost.h"
#include "nvLogFile.h"

namespace {

class HostTest : public ::testing::Test {
 protected:
  // One connection that the factory made. The type, host and port are read back from the
  // connection itself after the manager has set it up. Connection stays owned by the host, which
  // received the unique_ptr.
  struct TMade {
    TConnectionType Type;
    std::string Host;
    int32_t Port;
    TFakeConnection* Connection;
  };

  // The host reads these globals for its link, so they must be set before the host is made. The
  // UUID holds a quote, a backslash, é, a newline and a NUL, so the registration shows how each
  // one is escaped.
  void SetUp() override {
    StreamDeckPort = Server.Port();
    // The NUL is appended on its own because the const char16_t* constructor stops at the first
    // NUL in the literal.
    PluginUUID = std::u16string(u"uu\"id\\\u00e9\n") + char16_t(0);
    RegisterEvent = u"registerPlugin";
    TConnectionTimings timings;
    timings.CheckInterval = 50;
    Host = std::make_unique<THost>(
        Application().Loop(),
        [this](TConnectionType type, const TConnectionTimings& t) -> std::unique_ptr<TBaseConnection> {
          // Lets a test make connection creation fail and check that the host logs the error and
          // goes on.
          if (ThrowOnCreate) throw std::runtime_error("no connection today");
          auto c = std::make_unique<TFakeConnection>(t);
          // The fake reports an up link from the start.
          c->LinkUp = true;
          // Pending is shared with NewConnections, which empties it under the same lock.
          std::lock_guard<std::mutex> g(MadeLock);
          Pending.push_back(c.get());
          (void)type;
          return c;
        },
        timings);
    // The host's first message is its registration, so every test starts on a link that is already
    // registered.
    ASSERT_TRUE(PumpUntil([this] { return Server.Record().Messages.size() == 1; }));
  }

  void TearDown() override {
    // The host goes first, so it no longer uses the globals when they are cleared.
    Host.reset();
    StreamDeckPort = 0;
    PluginUUID.clear();
    RegisterEvent.clear();
  }

  // Sends text, then a marker whose answer shows that the host has handled everything before
  // it; returns the host's answers to text.
  std::vector<std::string> Exchange(const std::string& text) {
    // Answers are counted from here, so messages from earlier exchanges are never returned.
    size_t before = Server.Record().Messages.size();
    std::string marker = "marker-" + std::to_string(++Markers);
    EXPECT_TRUE(Server.Send(text));
    // A settings event with empty settings always gets a setTitle answer with an empty payload.
    // Since the host handles messages in order, that answer marks the end of everything text
    // caused.
    EXPECT_TRUE(Server.Send(StreamDeckEvent("didReceiveSettings", "", marker, "{\"settings\":{}}")));
    std::string markerAnswer = R"({"event":"setTitle","context":")" + marker + R"(","payload":{}})";
    EXPECT_TRUE(PumpUntil([&] {
      auto m = Server.Record().Messages;
      // The wait ends only when the marker's own answer is the last message. Markers are numbered,
      // so an earlier marker cannot end this wait.
      return !m.empty() && m.back() == markerAnswer;
    })) << text;
    auto all = Server.Record().Messages;
    // This slices from before up to the marker answer, leaving that answer out. For example, with
    // 3 messages before and one answer plus the marker after, there are 5 messages and only index
    // 3 is returned.
    return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end() - 1);
  }

  // The connections made since the last call, with the target the manager gave them.
  std::vector<TMade> NewConnections() {
    std::lock_guard<std::mutex> g(MadeLock);
    std::vector<TMade> out;
    // The host is converted to UTF-8 so tests can compare it with plain strings.
    for (auto* c : Pending) out.push_back({c->ConnectionType(), Utf16ToUtf8(c->Host()), c->Port(), c});
    Pending.clear();
    return out;
  }

  // What the connection wrote: each command, or each packet described.
  static std::vector<std::string> WaitWrites(TFakeConnection* c, size_t count) {
    // The wait's result is not checked here; a short list fails the caller's comparison instead.
    WaitUntil([&] { return c->Writes().size() >= count; });
    std::vector<std::string> out;
    // A packet write is compared by its description and a command write by its text, both as
    // UTF-8.
    for (const auto& w : c->Writes()) out.push_back(w.HadPacket ? w.Packet : Utf16ToUtf8(w.Command));
    return out;
  }

  // The server's Record holds the messages the host sent and how many times it connected.
  TStreamDeckAppServer Server;
  std::unique_ptr<THost> Host;
  std::mutex MadeLock;
  // Connections made since the last NewConnections, guarded by MadeLock.
  std::vector<TFakeConnection*> Pending;
  // Read inside the factory on each creation.
  std::atomic<bool> ThrowOnCreate{false};
  // Numbers the marker contexts so that each Exchange waits for its own marker.
  int Markers = 0;
};

// The registration uses minimal escaping: only the quote, the backslash and the NUL are escaped,
// while é goes out as raw UTF-8 and the newline stays raw. After DropLink the host connects again
// and sends the same registration a second time.
TEST_F(HostTest, RegistersOnEveryConnectWithMinimalEscaping) {
  const std::string expected = std::string("{\"event\":\"registerPlugin\",\"uuid\":\"uu\\\"id\\\\\xc3\xa9\n\\u0000\"}");
  EXPECT_EQ(Server.Record().Messages.at(0), expected);
  Server.DropLink();
  ASSERT_TRUE(PumpUntil([this] { return Server.Record().Messages.size() == 2; }));
  EXPECT_EQ(Server.Record().Messages.at(1), expected);
  EXPECT_EQ(Server.Record().Connects, 2);
}

// Event names are matched with letter case significant ("KeyDown" and "WillAppear" do nothing),
// while action identifiers are not. Title events answer for any action. A willAppear for a remote
// sequencer only connects and writes nothing.
TEST_F(HostTest, DispatchByEventAndIdentifier) {
  enum TOutcome { oNothing, oTitle, oConnect, oKestoTalk, oRemoteSeq };
  struct TCase {
    const char* Event;
    const char* Action;
    TOutcome Outcome;
  };
  const TCase cases[] = {
      {"willAppear", "org.other.plugin.luremoteseq.key", oConnect},
      {"titleParametersDidChange", "org.other.plugin", oTitle},
      {"titleParametersDidChange", "", oTitle},
      {"didReceiveSettings", "org.other.plugin", oTitle},
      {"didReceiveSettings", "", oTitle},
      {"keyDown", "COM.NORVANE.LUSTREAMDECK.LUKESTOTALK", oKestoTalk},
      {"keyDown", "com.norvane.kestotalk-streamdeck-tarnel.kestotalk", oKestoTalk},
      {"keyDown", "Com.Norvane.LuStreamDeck.LuRemoteSeq", oRemoteSeq},
      {"keyDown", "com.norvane.luStreamDeck.luRemoteSeq2", oNothing},
      {"keyDown", "org.other.kestotalk", oNothing},
      {"keyDown", "", oNothing},
      {"KeyDown", KestoTalkId, oNothing},
      {"keyUp", KestoTalkId, oNothing},
      {"WillAppear", KestoTalkId, oNothing},
      {"willDisappear", KestoTalkId, oNothing},
      {"deviceDidConnect", "", oNothing},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own host name, so no case reuses the connection that an earlier case made
    // for the same target.
    std::string host = "dev" + std::to_string(++n);
    std::string settings = R"({"Hostname":")" + host + R"(","Command":"GO","Preset":"Show A","PresetCaption":"Cap"})";
    // Event names that contain "title" carry the title payload shape; all other events carry the
    // key payload shape.
    std::string payload = std::string(c.Event).find("title") != std::string::npos ? TitlePayload(settings, "")
                                                                                    : KeyPayload(settings);
    auto answers = Exchange(StreamDeckEvent(c.Event, c.Action, "ctx" + std::to_string(n), payload));
    auto made = NewConnections();
    SCOPED_TRACE(std::string(c.Event) + " " + c.Action);
    // Only the title outcome sends an answer; key presses and appearances answer nothing.
    EXPECT_EQ(answers.size(), c.Outcome == oTitle ? 1u : 0u);
    // A connection is expected only for the outcomes that reach a device.
    bool connects = c.Outcome == oConnect || c.Outcome == oKestoTalk || c.Outcome == oRemoteSeq;
    ASSERT_EQ(made.size(), connects ? 1u : 0u);
    if (c.Outcome == oConnect) {
      EXPECT_EQ(made[0].Type, ctRemoteSeq);
      // The pre-connect from willAppear uses 7788, even for the remote sequencer.
      EXPECT_EQ(made[0].Port, 7788);
    }
    if (c.Outcome == oKestoTalk) {
      EXPECT_EQ(WaitWrites(made[0].Connection, 1), std::vector<std::string>{"GO\r\n"});
    }
    if (c.Outcome == oRemoteSeq) {
      // The preset "Show A" gives the subtype [A], and with no "Channel" setting the channel is 0.
      EXPECT_EQ(WaitWrites(made[0].Connection, 1), std::vector<std::string>{"type=remote subtype=[A] channel=0"});
    }
  }
}

// Title answers use full escaping in both the context and the title: the slash, non-ASCII
// characters and control characters are escaped, and each surrogate of the emoji is written on its
// own. DEL passes through raw. The spaces in a caption become newlines.
TEST_F(HostTest, TitlesAnswerWithFullEscaping) {
  struct TCase {
    std::string Text;
    std::string Answer;  // empty: no answer
  };
  const TCase cases[] = {
      {StreamDeckEvent("titleParametersDidChange", KestoTalkId, "c1",
                       TitlePayload(R"({"PresetCaption":"Intro Part"})", "")),
       R"({"event":"setTitle","context":"c1","payload":{"title":"Intro\nPart"}})"},
      {StreamDeckEvent("titleParametersDidChange", KestoTalkId, "c\u00e9/2",
                       TitlePayload(R"({"PresetCaption":"\u00e9/\"q\" \\\t\u007f\u0001\ud83d\ude00"})", "")),
       R"({"event":"setTitle","context":"c\u00e9\/2","payload":{"title":"\u00e9\/\"q\"\n\\\t)"
       "\x7f"
       R"(\u0001\ud83d\ude00"}})"},
      // A title of the user's own, or an empty caption: an empty payload object.
      {StreamDeckEvent("titleParametersDidChange", KestoTalkId, "c3",
                       TitlePayload(R"({"PresetCaption":"Intro"})", "Mine")),
       R"({"event":"setTitle","context":"c3","payload":{}})"},
      {StreamDeckEvent("titleParametersDidChange", KestoTalkId, "c4", TitlePayload(R"({})", "")),
       R"({"event":"setTitle","context":"c4","payload":{}})"},
      {StreamDeckEvent("didReceiveSettings", RemoteSeqId, "c5", KeyPayload(R"({"PresetCaption":"A B"})")),
       R"({"event":"setTitle","context":"c5","payload":{"title":"A\nB"}})"},
      // Without a context the action under the empty context answers.
      {StreamDeckEvent("didReceiveSettings", RemoteSeqId, "", KeyPayload(R"({"PresetCaption":"X"})")),
       R"({"event":"setTitle","context":"","payload":{"title":"X"}})"},
      // No context, no payload, no settings: no answer.
      {StreamDeckEvent("titleParametersDidChange", KestoTalkId, "",
                       TitlePayload(R"({"PresetCaption":"X"})", "")),
       ""},
      {StreamDeckEvent("titleParametersDidChange", KestoTalkId, "c6", ""), ""},
      {StreamDeckEvent("didReceiveSettings", KestoTalkId, "c7", ""), ""},
      {StreamDeckEvent("didReceiveSettings", KestoTalkId, "c8", R"({"state":0})"), ""},
      // A "settings" member of another type is found, and every setting read from it is empty.
      {StreamDeckEvent("didReceiveSettings", KestoTalkId, "c9", R"({"settings":"text"})"),
       R"({"event":"setTitle","context":"c9","payload":{}})"},
  };
  // An empty Answer means the exchange must produce no message at all.
  for (const auto& c : cases) {
    auto answers = Exchange(c.Text);
    if (c.Answer.empty()) {
      EXPECT_TRUE(answers.empty()) << c.Text;
    } else {
      EXPECT_EQ(answers, std::vector<std::string>{c.Answer}) << c.Text;
    }
  }
}

// All of these events share the context "k", so they read and update the same stored state in the
// host.
TEST_F(HostTest, UserTitleIsKeptUntilClearedAndSettingsUpdateTheCaption) {
  auto title = [](const std::string& t, const std::string& settings) {
    return StreamDeckEvent("titleParametersDidChange", KestoTalkId, "k", TitlePayload(settings, t));
  };
  auto answer = [](const std::string& payload) {
    return std::vector<std::string>{R"({"event":"setTitle","context":"k","payload":)" + payload + "}"};
  };
  // A title set by the user wins, so the answer carries an empty payload.
  EXPECT_EQ(Exchange(title("Mine", R"({"PresetCaption":"One"})")), answer("{}"));
  // Settings leave the user's title as it is.
  EXPECT_EQ(Exchange(StreamDeckEvent("didReceiveSettings", KestoTalkId, "k",
                                     KeyPayload(R"({"PresetCaption":"Two"})"))),
            answer("{}"));
  // An empty user title clears the user's own title, and the caption shows again with its space
  // turned into a newline.
  EXPECT_EQ(Exchange(title("", R"({"PresetCaption":"Three 3"})")), answer(R"({"title":"Three\n3"})"));
  EXPECT_EQ(Exchange(StreamDeckEvent("didReceiveSettings", KestoTalkId, "k",
                                     KeyPayload(R"({"PresetCaption":"Four"})"))),
            answer(R"({"title":"Four"})"));
  // Title parameters without settings keep the caption stored before.
  EXPECT_EQ(Exchange(StreamDeckEvent("titleParametersDidChange", KestoTalkId, "k", R"({"title":""})")),
            answer(R"({"title":"Four"})"));
  // The registry is keyed with letter case significant.
  EXPECT_EQ(Exchange(StreamDeckEvent("titleParametersDidChange", KestoTalkId, "K", R"({"title":""})")),
            std::vector<std::string>{R"({"event":"setTitle","context":"K","payload":{}})"});
}

// KestoTalk targets default to port 7788 and remote sequencer key presses default to 8010. A
// "Port" setting is used only when it is a JSON number or a plain decimal string. A missing
// Command still writes a bare CR LF.
TEST_F(HostTest, KeyPressesReachTheirConnectionWithDefaults) {
  struct TCase {
    std::string Text;
    TConnectionType Type;
    std::string Host;
    int32_t Port;
    std::string Write;  // empty: nothing written
  };
  auto key = [](const char* id, const std::string& settings) {
    return StreamDeckEvent("keyDown", id, "ctx", KeyPayload(settings));
  };
  const TCase cases[] = {
      {key(KestoTalkId, R"({"Hostname":"k1","Command":"PLAY 1"})"), ctKestotalk, "k1", 7788, "PLAY 1\r\n"},
      {key(KestoTalkId, R"({"Hostname":"k2","Port":"abc","Command":"X"})"), ctKestotalk, "k2", 7788, "X\r\n"},
      {key(KestoTalkId, R"({"Hostname":"k3","Port":"9000"})"), ctKestotalk, "k3", 9000, "\r\n"},
      {key(KestoTalkId, R"({"Hostname":"k4","Port":9001,"Command":"Y"})"), ctKestotalk, "k4", 9001, "Y\r\n"},
      // "Port" is a decimal number: hexadecimal and blanks are no number.
      {key(KestoTalkId, R"({"Hostname":"k6","Port":"0x4590"})"), ctKestotalk, "k6", 7788, "\r\n"},
      {key(KestoTalkId, R"({"Hostname":"k7","Port":"$1F"})"), ctKestotalk, "k7", 7788, "\r\n"},
      {key(KestoTalkId, R"({"Hostname":"k8","Port":" 9000"})"), ctKestotalk, "k8", 7788, "\r\n"},
      {key(KestoTalkId, R"({"Command":"Z"})"), ctKestotalk, "", 7788, "Z\r\n"},
      {key(RemoteSeqId, R"({"Hostname":"r1","Preset":"Show Intro","Channel":2})"), ctRemoteSeq, "r1", 8010,
       "type=remote subtype=[Intro] channel=2"},
      {key(RemoteSeqId, R"({"Hostname":"r4","Preset":"Show Intro","Channel":"7"})"), ctRemoteSeq, "r4", 8010,
       "type=remote subtype=[Intro] channel=7"},
      {key(RemoteSeqId, R"({"Hostname":"r5","Port":"0x1F4A","Preset":"Show Intro","Channel":"0x7"})"),
       ctRemoteSeq, "r5", 8010, "type=remote subtype=[Intro] channel=0"},
      {key(RemoteSeqId, R"({"Hostname":"r2","Port":"abc","Preset":"Show Intro"})"), ctRemoteSeq, "r2", 8010,
       "type=remote subtype=[Intro] channel=0"},
      // A key that appears is pre-connected on 7788 whatever its protocol; nothing is queued.
      {StreamDeckEvent("willAppear", RemoteSeqId, "ctx", KeyPayload(R"({"Hostname":"r3"})")), ctRemoteSeq,
       "r3", 7788, ""},
      {StreamDeckEvent("willAppear", KestoTalkId, "ctx", KeyPayload(R"({"Hostname":"k5","Port":"7000"})")),
       ctKestotalk, "k5", 7000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_TRUE(Exchange(c.Text).empty());
    auto made = NewConnections();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].Type, c.Type);
    EXPECT_EQ(made[0].Host, c.Host);
    EXPECT_EQ(made[0].Port, c.Port);
    // An empty Write marks the willAppear cases, which queue nothing, so there is nothing to wait
    // for.
    if (!c.Write.empty()) {
      EXPECT_EQ(WaitWrites(made[0].Connection, 1), std::vector<std::string>{c.Write});
    }
  }

  // Appearing without a host name, or with an identifier of no protocol: no connection.
  for (const auto& text :
       {StreamDeckEvent("willAppear", KestoTalkId, "ctx", KeyPayload(R"({"Port":"7000"})")),
        StreamDeckEvent("willAppear", "org.other", "ctx", KeyPayload(R"({"Hostname":"x"})")),
        StreamDeckEvent("willAppear", KestoTalkId, "ctx", R"({"coordinates":{}})"),
        StreamDeckEvent("keyDown", KestoTalkId, "ctx", R"({"coordinates":{}})"),
        StreamDeckEvent("keyDown", RemoteSeqId, "ctx", "")}) {
    // None of these events produces an answer either.
    EXPECT_TRUE(Exchange(text).empty());
    EXPECT_TRUE(NewConnections().empty()) << text;
  }

  // The same target again: the connection made before gets the message.
  Exchange(key(KestoTalkId, R"({"Hostname":"shared","Command":"A"})"));
  // The first key press to "shared" makes exactly one connection.
  auto first = NewConnections();
  ASSERT_EQ(first.size(), 1u);
  // The host name differs only in letter case, and no new connection is made, so targets are
  // matched with letter case ignored.
  Exchange(key(KestoTalkId, R"({"Hostname":"SHARED","Command":"B"})"));
  EXPECT_TRUE(NewConnections().empty());
  // Both commands reach the first connection, in the order they were sent.
  EXPECT_EQ(WaitWrites(first[0].Connection, 2), (std::vector<std::string>{"A\r\n", "B\r\n"}));
}

// A leading "Show " is stripped into the subtype, and only one blank goes with it. A leading
// "Global" gives channel 0, except in the lower-case spelling, and blanks before it are ignored.
// Without either prefix there is no subtype. A numeric channel is rounded (6.6 gives 7), true
// counts as 1, a value past 32 bits keeps its low bits (4294967301 = 2^32 + 5 gives 5), and a
// non-numeric string gives 0.
TEST_F(HostTest, RemoteSequencerPresetAndChannelRules) {
  struct TCase {
    std::string Preset;
    std::string Channel;  // JSON value, empty: no "Channel" setting
    std::string Packet;
  };
  const TCase cases[] = {
      {"Global Intro", "5", "type=remote subtype=[Intro] channel=0"},
      {"Show Intro Part 2", "5", "type=remote subtype=[Intro Part 2] channel=5"},
      {"Intro", "5", "type=remote channel=5"},
      {"   Global Intro", "5", "type=remote subtype=[Intro] channel=0"},
      {"global Intro", "5", "type=remote subtype=[Intro] channel=5"},
      {"Show  Intro", "3", "type=remote subtype=[ Intro] channel=3"},
      {"Show Intro", "\"7\"", "type=remote subtype=[Intro] channel=7"},
      {"Show Intro", "", "type=remote subtype=[Intro] channel=0"},
      {"Show Intro", "\"abc\"", "type=remote subtype=[Intro] channel=0"},
      {"Show Intro", "6.6", "type=remote subtype=[Intro] channel=7"},
      {"Show Intro", "true", "type=remote subtype=[Intro] channel=1"},
      {"Show Intro", "4294967301", "type=remote subtype=[Intro] channel=5"},
      {"", "2", "type=remote channel=2"},
      {"Global", "2", "type=remote channel=0"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The host rs<n> is unique per case, so each case writes to a fresh connection whose first
    // write is its only one.
    std::string settings = R"({"Hostname":"rs)" + std::to_string(++n) + R"(","Preset":")" + c.Preset + "\"";
    if (!c.Channel.empty()) settings += ",\"Channel\":" + c.Channel;
    settings += "}";
    Exchange(StreamDeckEvent("keyDown", RemoteSeqId, "ctx", KeyPayload(settings)));
    auto made = NewConnections();
    ASSERT_EQ(made.size(), 1u) << settings;
    EXPECT_EQ(WaitWrites(made[0].Connection, 1), std::vector<std::string>{c.Packet}) << settings;
  }
}

// The key handler logs the event before it asks for a connection, so the send line appears even
// though creation throws. The error line holds the whole message text.
TEST_F(HostTest, HandlerErrorIsLoggedWithTheWholeTextAndTheHostGoesOn) {
  std::string folder = LogFolderOf(ProcessDataHome()) + "/";
  ASSERT_TRUE(ForceDirectories(folder));
  ASSERT_TRUE(InitLogFile(Utf8ToUtf16(folder), u"lustreamdeck", u"v1", lrDaily, 31, 0, false));
  ThrowOnCreate = true;
  std::string text =
      StreamDeckEvent("keyDown", KestoTalkId, "ctx", KeyPayload(R"({"Hostname":"boom","Command":"C"})"));
  // A failed handler sends no answer.
  EXPECT_TRUE(Exchange(text).empty());
  ThrowOnCreate = false;
  // The next message is handled as usual.
  EXPECT_EQ(Exchange(StreamDeckEvent("didReceiveSettings", KestoTalkId, "c",
                                     KeyPayload(R"({"PresetCaption":"Z"})")))
                .size(),
            1u);
  // The log is closed before PluginLogText reads it back from the data folder.
  CloseLogFile();
  std::string log = PluginLogText(ProcessDataHome());
  EXPECT_NE(log.find("] Sending KestoTalk event: boom:7788:C\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] Exception parsing message: " + text + "\r\n"), std::string::npos) << log;
}

// GetConnectionType is static and needs no host. Lower-casing follows the locale. When both
// protocol names appear, as in "LUREMOTESEQ.KESTOTALK", the remote sequencer is chosen.
TEST(HostConnectionType, LocaleLowerCasedIdentifier) {
  struct TCase {
    std::u16string Action;
    TConnectionType Type;
  };
  const TCase cases[] = {
      {u"com.norvane.luStreamDeck.luRemoteSeq", ctRemoteSeq},
      {u"com.norvane.luStreamDeck.luKestoTalk", ctKestotalk},
      {u"com.norvane.kestotalk-streamdeck-tarnel.kestotalk", ctKestotalk},
      {u"LUREMOTESEQ.KESTOTALK", ctRemoteSeq},
      // The Kelvin sign lower-cases to "k" with the locale's mapping, not with ASCII's.
      {u"x.\u212AestoTalk", ctKestotalk},
      {u"com.norvane.luStreamDeck.luRemote", ctNone},
      {u"", ctNone},
  };
  for (const auto& c : cases) EXPECT_EQ(THost::GetConnectionType(c.Action), c.Type) << Utf16ToUtf8(c.Action);
}

}  // namespace
