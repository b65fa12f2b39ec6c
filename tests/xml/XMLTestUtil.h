#pragma once
#include <string>

#include "Streams.h"
#include "nvXMLUnicode.h"

// ThreadSanitizer makes every memory access of the single-threaded deep-document tests many times
// slower and adds nothing to them; they run a smaller (still stack-breaking) depth there.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// The document's bytes as SaveToStream writes them.
inline std::string Saved(TXMLUnicode& doc, bool crlf = false) {
  std::string s;
  EXPECT_TRUE(doc.SaveToString(s, crlf));
  return s;
}

// A document as the packet code makes it: no declaration.
struct PacketDoc : TXMLUnicode {
  PacketDoc() { SetWriteDocType(false); }
};

// A stream that takes the first Limit bytes and then refuses to take more.
class TFailingStream : public TMemoryStream {
 public:
  explicit TFailingStream(int64_t limit) : FLimit(limit) {}
  int32_t Write(const void* buffer, int32_t count) override {
    int64_t room = FLimit - Position();
    if (room <= 0) return 0;
    return TMemoryStream::Write(buffer, static_cast<int32_t>(std::min<int64_t>(room, count)));
  }

 private:
  int64_t FLimit;
};
