/*
 * Sends debug text to an installable callback, or to standard error as UTF-8 when none is set. One
 * mutex serialises both replacing the sink and writing output.
 */
#include "DebugOutput.h"

#include <unistd.h>

#include <mutex>

#include "TextCodec.h"

namespace {

std::mutex& SinkLock() {
  // Allocated on the heap and never freed, so output during static destruction at exit still finds
  // a live lock and sink.
  static auto* lock = new std::mutex;
  return *lock;
}

TDebugOutputSink& Sink() {
  static auto* sink = new TDebugOutputSink;
  return *sink;
}

}  // namespace

void OutputDebugString(std::u16string_view text) {
  std::lock_guard<std::mutex> g(SinkLock());
  if (Sink()) {
    Sink()(std::u16string(text));
    return;
  }
  std::string bytes = Utf16ToUtf8(text);
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the text. The loop resumes where it stopped and gives up on an
    // error or a zero return.
    ssize_t n = ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void SetDebugOutputSink(TDebugOutputSink sink) {
  std::lock_guard<std::mutex> g(SinkLock());
  Sink() = std::move(sink);
}
