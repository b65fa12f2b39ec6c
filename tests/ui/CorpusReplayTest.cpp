/*
 * Replays every regular file in the kept fuzz corpus folder through the canvas fuzz entry point.
 * Each run must return 0, and the folder must hold at least five inputs, so an emptied corpus does
 * not pass unnoticed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
TEST(CanvasFuzzCorpusTest, EveryKeptInputRunsCleanly) {
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(LU_UI_CORPUS_DIR)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream f(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << entry.path();
    ++files;
  }
  EXPECT_GE(files, 5u);
}
}  // namespace
