#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Streams.h"

// The text encodings a stream of text can be written in. The objects are process-wide and never
// freed, so a setting can hold a plain pointer to one.
class TEncoding {
 public:
  enum class TKind : uint8_t { UTF8, UTF16LE, UTF16BE, ANSI };

  static const TEncoding* UTF8();
  static const TEncoding* Unicode();           // UTF-16 little-endian
  static const TEncoding* BigEndianUnicode();  // UTF-16 big-endian
  static const TEncoding* ANSI();              // Windows-1252

  TKind Kind() const { return FKind; }
  // The byte-order mark; empty for ANSI.
  std::string_view Preamble() const;
  // Appends the bytes of s. UTF-8: a lone surrogate becomes U+FFFD; ANSI: unmappable
  // characters become '?'; UTF-16 copies the units as they are.
  void Encode(std::u16string_view s, std::string& out) const;

  TEncoding(const TEncoding&) = delete;
  TEncoding& operator=(const TEncoding&) = delete;

 private:
  explicit TEncoding(TKind kind) : FKind(kind) {}
  TKind FKind;
};

// Buffered text writer over a stream: text is encoded into the buffer and handed to the stream
// when the buffer is full and on Flush. Stream failures surface as EWriteError from Write or
// Flush; the stream then holds every piece (one Write call's text) that came before the piece it
// refused. The destructor does not flush: what was not flushed is dropped.
class TStreamWriter {
 public:
  TStreamWriter(TStream& stream, const TEncoding& encoding, bool writePreamble, size_t bufferSize = 4096);
  virtual ~TStreamWriter() = default;
  TStreamWriter(const TStreamWriter&) = delete;
  TStreamWriter& operator=(const TStreamWriter&) = delete;

  void Write(std::u16string_view s);
  void Flush();
  const TEncoding& Encoding() const { return FEncoding; }

 private:
  void PutBytes(const char* p, size_t n);
  void WriteUtf8(std::u16string_view s);

  // Marks the end of one Write call's bytes in the buffer.
  void EndPiece();
  // After the stream refused the buffer: hands it the whole pieces it takes, then raises.
  [[noreturn]] void SalvagePieces(size_t done, size_t length, size_t pieces);

  TStream& FStream;
  const TEncoding& FEncoding;
  // Up to 4 KB the buffer lives in the writer itself: a short save allocates nothing for it.
  char FInline[4096];
  std::unique_ptr<char[]> FHeap;
  char* FBuffer;
  size_t FCapacity;
  size_t FLength = 0;
  // Where each piece in the buffer ends; a full table flushes the buffer like full bytes do.
  static constexpr size_t kMaxPieces = 512;
  uint32_t FPieceEnds[kMaxPieces];
  size_t FPieceCount = 0;
  std::string FScratch;
};
