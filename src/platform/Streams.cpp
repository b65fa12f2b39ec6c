/*
 * Byte streams. TStream turns its subclasses' partial Read and Write into whole transfers and
 * copies, and finds the size by seeking. TMemoryStream keeps its bytes in a vector, and a write
 * past the end grows that vector. TFileStream works on a raw descriptor: Open maps the mode bits
 * to open flags, takes a non-blocking flock to emulate sharing, and only then empties a created
 * file.
 */
#include "Streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

std::u16string ExceptionMessage(const std::exception& e) { return Utf8ToUtf16(e.what()); }

// The end offset is returned as the size. The stream then seeks back, so the position is
// unchanged; this relies on Seek returning the new position.
int64_t TStream::Size() {
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // Each chunk is capped at 1<<30 bytes so it fits int32_t. For example, 3,000,000,000 bytes
    // move as two chunks of 1,073,741,824 and one of 852,516,352.
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, 1 << 30));
    int32_t n = Read(p, chunk);
    if (n != chunk) throw EReadError("Stream read error");
    p += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, 1 << 30));
    int32_t n = Write(p, chunk);
    if (n != chunk) throw EWriteError("Stream write error");
    p += n;
    count -= n;
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  int64_t total = count;
  // The buffer holds at most 65,537 bytes. For a count of 10 it has 11 bytes, and one 10-byte
  // chunk moves. For 200,000 the chunks are 65,537, 65,537, 65,537 and 3,389.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 16)) + 1);
  while (count > 0) {
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(buf.size())));
    source.ReadBuffer(buf.data(), chunk);
    WriteBuffer(buf.data(), chunk);
    count -= chunk;
  }
  return total;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  // A position at or past the end reads nothing.
  if (count <= 0 || FPosition >= Size()) return 0;
  int64_t n = std::min<int64_t>(count, Size() - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  size_t end = static_cast<size_t>(FPosition) + static_cast<size_t>(count);
  // A write past the end grows the vector, and resize fills the gap between the old end and the
  // position with zeros.
  if (end > FData.size()) FData.resize(end);
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = static_cast<int64_t>(end);
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPosition : Size();
  // A negative target is clamped to 0. Nothing clamps from above, so the position may pass the
  // end.
  FPosition = std::max<int64_t>(0, base + offset);
  return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(0, newSize)));
  // Shrinking below the position pulls the position back to the new end.
  if (FPosition > newSize) FPosition = std::max<int64_t>(0, newSize);
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  // Reads all of source from its start, whatever its position was, and leaves this stream at 0.
  source.SetPosition(0);
  int64_t n = source.Size();
  FData.resize(static_cast<size_t>(n));
  if (n) source.ReadBuffer(FData.data(), n);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& dest) {
  if (!FData.empty()) dest.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

TFileStream::TFileStream(const std::u16string& fileName, uint16_t mode) : FFileName(Utf16ToUtf8(fileName)) {
  Open(mode);
}

TFileStream::TFileStream(const std::string& fileNameUtf8, uint16_t mode) : FFileName(fileNameUtf8) { Open(mode); }

void TFileStream::Open(uint16_t mode) {
  int flags = O_CLOEXEC;
  // share keeps the 0xF0 bits. create needs all of 0xFF00, and in that case the access bits are
  // ignored.
  uint16_t share = mode & 0x00F0;
  bool create = (mode & 0xFF00) == fmCreate;
  bool write;
  if (create) {
    flags |= O_RDWR | O_CREAT;
    write = true;
  } else {
    switch (mode & 0x3) {
      case fmOpenWrite:
        flags |= O_WRONLY;
        write = true;
        break;
      case fmOpenReadWrite:
        flags |= O_RDWR;
        write = true;
        break;
      default:
        flags |= O_RDONLY;
        write = false;
    }
  }
  // The 0600 mode applies only when O_CREAT makes the file. Without O_TRUNC, an existing file
  // keeps its data until the lock is held.
  int fd = ::open(FFileName.c_str(), flags, 0600);
  if (fd < 0) {
    std::string verb = create ? "Cannot create file \"" : "Cannot open file \"";
    throw EFOpenError(verb + FFileName + "\". " + std::strerror(errno));
  }
  bool denyWrite = share == fmShareExclusive || share == fmShareDenyWrite;
  // Read-only opens without a deny-write share take no lock. LOCK_NB makes a conflicting lock fail
  // at once instead of waiting for it.
  if (denyWrite || write) {
    if (::flock(fd, (denyWrite ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      ::close(fd);
      throw EFOpenError("Cannot open file \"" + FFileName + "\". The file is in use by another process");
    }
  }
  // A file created in that mode is emptied only once the lock shows nobody else holds it.
  if (create && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    throw EFOpenError("Cannot create file \"" + FFileName + "\". " + std::strerror(errno));
  }
  FHandle = fd;
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(count - done));
    // A call cut short by a signal is retried. End of file or any other error stops the loop and
    // returns the bytes moved so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  // Returns -1 on failure, and TStream::Size and Position pass that value on.
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

void TFileStream::SetSize(int64_t newSize) {
  if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0) throw EStreamError("Stream size error");
  // Truncating below the position pulls the position back to the new end.
  if (Position() > newSize) SetPosition(newSize);
}

// fdatasync writes the data and only the metadata needed to read it back. The result is false on
// failure.
bool TFileStream::FlushToDisk() { return ::fdatasync(FHandle) == 0; }
