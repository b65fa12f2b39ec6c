// The Stream Deck application stand-in run as the tool it is: a port it cannot have, and clients
// that send what no plugin sends.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "StreamDeckAppServer.h"
#include "TextCodec.h"
#include "WebSocket.h"

namespace {

using namespace std::chrono_literals;

// The tool, its standard output and error in one file.
class TAppTool {
 public:
  bool Start(const std::vector<std::string>& args) {
    return FProcess.Spawn(LU_STREAMDECK_APP_EXE, args, ProcessEnvironment(), OutputPath());
  }
  std::string Output() const { return FileText(OutputPath()); }
  bool Printed(const std::string& text) const { return Output().find(text) != std::string::npos; }
  std::string Folder() const { return FFolder.Path(); }
  TChildProcess& Process() { return FProcess; }

  // The port it says it listens on; 0 when it did not say so in time.
  uint16_t Port() const {
    const std::string said = "== listening on 127.0.0.1:";
    if (!WaitUntil([&] { return Printed(said); }, 20s)) return 0;
    std::string out = Output();
    return static_cast<uint16_t>(std::stoi(out.substr(out.find(said) + said.size())));
  }

 private:
  std::string OutputPath() const { return FFolder.Path() + "/output"; }

  TTempFolder FFolder;
  TChildProcess FProcess;  // last: ended before its folder goes
};

TEST(StreamDeckAppTool, APortThatIsTakenIsReportedWithExitCode1) {
  TStreamDeckAppServer holder;
  const std::string port = std::to_string(holder.Port());
  TAppTool tool;
  ASSERT_TRUE(tool.Start({"--port", port, "--exit"}));
  EXPECT_EQ(tool.Process().WaitExit(), 1);
  EXPECT_EQ(tool.Output(), "streamdeck-app: cannot listen on 127.0.0.1:" + port + ": Address already in use\n");
}

TEST(StreamDeckAppTool, AMessageWithMembersOfOtherTypesIsNoRegistration) {
  const std::vector<std::string> notRegistrations = {
      R"({"event":1})",
      R"({"event":"registerPlugin","uuid":5})",
      R"({"event":null,"uuid":"test-uuid"})",
      R"({"event":["registerPlugin"],"uuid":"test-uuid"})",
  };
  const std::string registration = R"({"event":"registerPlugin","uuid":"test-uuid"})";
  struct TCase {
    const char* Name;
    bool Registers;   // the client sends the registration after the others
    const char* Wait;  // the script's wait
    int ExitCode;
    const char* Verdict;  // what the tool prints at the end of its wait
  };
  const TCase cases[] = {
      {"then a registration", true, "wait-registration 20000", 0, "== plugin registered"},
      {"and nothing else", false, "wait-registration 5000", 1, "!! no registration within 5000 ms"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TAppTool tool;
    const std::string script = tool.Folder() + "/script.txt";
    std::ofstream(script) << c.Wait << "\n";
    ASSERT_TRUE(tool.Start({"--uuid", "test-uuid", "--register-event", "registerPlugin", "--script", script, "--exit"}));
    uint16_t port = tool.Port();
    ASSERT_NE(port, 0) << tool.Output();

    bool linked = false;
    TWebSocket client(u"127.0.0.1", port);
    client.SetOnConnect([&](TWebSocket*) { linked = true; });
    client.Connect();
    ASSERT_TRUE(PumpUntil([&] { return linked; })) << tool.Output();
    for (const auto& text : notRegistrations) client.SendMessage(Utf8ToUtf16(text));
    if (c.Registers) client.SendMessage(Utf8ToUtf16(registration));

    EXPECT_TRUE(PumpUntil([&] { return tool.Printed(c.Verdict); }, 30s)) << tool.Output();
    EXPECT_EQ(tool.Process().WaitExit(), c.ExitCode) << tool.Output();
    // Every message was taken in while the tool waited, and none of the others counted.
    const std::string out = tool.Output();
    const size_t verdict = out.find(c.Verdict);
    for (const auto& text : notRegistrations) {
      size_t seen = out.find("<- " + text + "\n");
      EXPECT_NE(seen, std::string::npos) << text;
      EXPECT_LT(seen, verdict) << text;
    }
    EXPECT_EQ(out.find(c.Registers ? "!! " : "== plugin registered"), std::string::npos);
  }
}

}  // namespace
