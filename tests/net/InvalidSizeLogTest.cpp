// What one packet link can add to the log: a peer that sends nothing but invalid size fields.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "DateTime.h"
#include "PacketTestSupport.h"
#include "TestPeer.h"
#include "TextCodec.h"
#include "nvLogFile.h"
#include "nvXMLClientServer.h"

TEST(LogThrottle, OneLineAnIntervalWithTheCountLeftOutBeforeIt) {
  struct Step {
    uint32_t tick;
    bool admitted;
    uint32_t omitted;  // handed out with an admitted line
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint32_t leftAtEnd;
  };
  const uint32_t nearWrap = 0xFFFFFF00u;
  for (const Case& c : {
           Case{"within and after the second",
                {{5000, true, 0}, {5010, false, 0}, {5999, false, 0}, {6000, true, 2}, {6500, false, 0}},
                1},
           Case{"across the wrap of the tick count",
                {{nearWrap, true, 0}, {nearWrap + 999, false, 0}, {nearWrap + 1000, true, 1}},
                0},
           Case{"a quiet spell lets the next one through", {{0, true, 0}, {60000, true, 0}, {60001, false, 0}}, 1},
       }) {
    TLogThrottle throttle;
    for (const Step& s : c.steps) {
      uint32_t omitted = 12345;
      EXPECT_EQ(throttle.Admit(s.tick, omitted), s.admitted) << c.name << " at " << s.tick;
      if (s.admitted) {
        EXPECT_EQ(omitted, s.omitted) << c.name << " at " << s.tick;
      }
    }
    EXPECT_EQ(throttle.TakeOmitted(), c.leftAtEnd) << c.name;
    EXPECT_EQ(throttle.TakeOmitted(), 0u) << c.name;
  }
}

namespace {

// The process-wide log, opened in a folder of the test's own, with its output hook recording
// each line's time stamp and text (level tag removed).
class InvalidSizeLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lunetlog.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    FRoot = tmpl;
    setenv("XDG_CONFIG_HOME", (FRoot + "/config").c_str(), 1);
    ASSERT_EQ(GetLogFile(), nullptr);
    ASSERT_TRUE(InitLogFile(Utf8ToUtf16(FRoot + "/logs/"), u"nettest", u"v1", lrDaily, 31, 0, false));
    GetLogFile()->ChangeOnLog([this](const TDateTime& stamp, const std::u16string& text) {
      std::u16string msg = text;
      if (msg.size() >= 14 && msg[0] == u'[') msg = msg.substr(14);
      std::lock_guard<std::mutex> g(FLock);
      FLines.push_back({DateTimeToMSecs(stamp), Utf16ToUtf8(msg)});
    });
  }
  void TearDown() override {
    if (GetLogFile()) GetLogFile()->ChangeOnLog(nullptr);
    CloseLogFile();
    std::error_code ec;
    std::filesystem::remove_all(FRoot, ec);
  }

  struct TLine {
    int64_t ms;
    std::string text;
  };
  // Every line logged before the call, once the writer has handled them.
  std::vector<TLine> Lines() {
    const std::string mark = "--- mark " + std::to_string(++FMarks);
    LogMessage(Utf8ToUtf16(mark), ilInfo, 1, u"", nullptr);
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> g(FLock);
      return std::any_of(FLines.begin(), FLines.end(), [&](const TLine& l) { return l.text == mark; });
    }));
    std::lock_guard<std::mutex> g(FLock);
    return FLines;
  }

 private:
  std::string FRoot;
  std::mutex FLock;
  std::vector<TLine> FLines;
  int FMarks = 0;
};

// The most lines that one second holds, over every second that begins at a line.
size_t BusiestSecond(const std::vector<int64_t>& stamps) {
  size_t most = 0;
  for (size_t first = 0, last = 0; first < stamps.size(); ++first) {
    while (last < stamps.size() && stamps[last] < stamps[first] + 1000) ++last;
    most = std::max(most, last - first);
  }
  return most;
}

}  // namespace

TEST_F(InvalidSizeLog, APeerFloodingInvalidSizesAddsAFewLinesASecondAndTheLinkGoesOn) {
  TTestPeer peer;
  TXMLClient client;
  std::mutex lock;
  std::vector<std::string> seen;
  client.SetOnPacket([&](TXMLClient&, TXMLPacket& p, std::unique_ptr<TXMLPacket>&) {
    std::lock_guard<std::mutex> g(lock);
    seen.push_back(Utf16ToUtf8(p.PacketType()));
  });
  ASSERT_TRUE(client.ConnectTo(u"127.0.0.1", peer.Port()) && peer.Accept());
  int on = 1;
  ::setsockopt(peer.Connection(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  // A size field of -1 in every segment, for a bounded time of a little over two seconds.
  const std::string invalid("\xFF\xFF\xFF\xFF", 4);
  uint64_t sent = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2200);
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(peer.Send(invalid));
    ++sent;
  }
  std::unique_ptr<TXMLPacket> after(CreateXMLPacket(u"after", u""));
  std::vector<uint8_t> wire = Encoded(*after);
  ASSERT_TRUE(peer.Send(std::string(wire.begin(), wire.end())));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(lock);
    return !seen.empty();
  }));
  EXPECT_EQ(seen, std::vector<std::string>{"after"});
  EXPECT_TRUE(client.Connected());

  // Closing hands out the count that the last second left out.
  client.Close();
  std::vector<int64_t> stamps;
  uint64_t written = 0, leftOut = 0;
  const std::string prefix = "Left out of the log: ";
  for (const TLine& l : Lines()) {
    if (l.text == "Invalid socket size -1 message received.") {
      ++written;
      stamps.push_back(l.ms);
    } else if (l.text.rfind(prefix, 0) == 0) {
      leftOut += std::stoull(l.text.substr(prefix.size()));
      stamps.push_back(l.ms);
    }
  }
  EXPECT_GE(written, 2u);
  EXPECT_LE(BusiestSecond(stamps), 100u);
  EXPECT_EQ(written + leftOut, sent) << "every invalid size field is written or counted";
}
