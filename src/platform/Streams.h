#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Exceptions.h"

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// File open modes: access in the low bits, sharing in 0xF0, fmCreate in 0xFF00.
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFF00;

class TStream {
 public:
  virtual ~TStream() = default;
  // Move up to count bytes; the result is the number moved (0 at the end or on failure).
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t newSize) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  // Whole transfers; they raise EReadError / EWriteError when fewer bytes move.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source's position (count 0: all of source from its start).
  int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
 public:
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t newSize) override;
  void Clear();
  uint8_t* Memory() { return FData.data(); }
  const std::vector<uint8_t>& Data() const { return FData; }
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest);

 private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

// A file on a raw descriptor (close-on-exec, no user-space buffer); new files get mode 0600.
// Sharing is emulated with advisory locks: denying writers takes an exclusive lock, opening for
// writing takes a shared one, so the two exclude each other as they would on Windows.
class TFileStream : public TStream {
 public:
  // Raises EFOpenError when the file cannot be opened or created in that mode.
  TFileStream(const std::u16string& fileName, uint16_t mode);
  TFileStream(const std::string& fileNameUtf8, uint16_t mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  // Forces the file's data to disk.
  bool FlushToDisk();
  int Handle() const { return FHandle; }
  const std::string& FileName() const { return FFileName; }

 private:
  void Open(uint16_t mode);
  std::string FFileName;
  int FHandle = -1;
};
