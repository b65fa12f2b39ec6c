// The application object of start-up: the title taken from the executable's name, and the main
// loop that only Terminate ends.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "Application.h"
#include "TextCodec.h"

TEST(Application, TitleFromTheExecutableName) {
  struct TCase {
    const char* Path;
    std::u16string Title;
  };
  const TCase cases[] = {
      {"/opt/plugin/luStreamdeck", u"lustreamdeck"},
      {"/opt/plugin/LuStreamDeck.exe.old", u"Lustreamdeck"},
      {"/x/\xc3\x89" "COLE.bin", u"\u00c9cole"},
      {"relative/Name", u"Name"},
      {"/x/.hidden", u""},
      {"/x/A", u"A"},
  };
  for (const auto& c : cases) EXPECT_EQ(ApplicationTitleFromPath(c.Path), c.Title) << c.Path;
}

TEST(Application, LoopRunsUntilTerminatedAndSurvivesARaisingHandler) {
  TApplication app;
  std::atomic<bool> after{false};
  boost::asio::post(app.Loop(), [] { throw std::runtime_error("handler failed"); });
  boost::asio::post(app.Loop(), [&] { after = true; });
  // Ended from another thread, as a signal would.
  std::thread stopper([&] {
    while (!after) std::this_thread::yield();
    app.Terminate();
  });
  app.Run();
  stopper.join();
  EXPECT_TRUE(after);
  EXPECT_TRUE(app.Terminated());
  // Once terminated, the loop does not run again.
  boost::asio::post(app.Loop(), [&] { after = false; });
  app.Run();
  EXPECT_TRUE(after);
}
