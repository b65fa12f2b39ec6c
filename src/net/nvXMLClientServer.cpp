/*
 * Carries XML packets over a socket client. A packet is an XML document plus owned memory streams,
 * and may also list borrowed streaming streams whose bytes are sent straight after the frame.
 * EncodePacket builds a little-endian frame: total length, XML size, stream count, XML,
 * length-prefixed streams, then one int64 length per streaming stream. WriteEncoded sends the
 * frame and then the streaming data. On receive, DataAvailable feeds socket bytes to a
 * TPacketDecoder under FRxLock. It takes whole packets from Next and passes each to ProcessPacket,
 * either directly or through the TProcessThread queue. A streaming packet blocks the reader until
 * its handler has read the data through ReadStream. Replies are matched through the single FWait
 * slot in DoPacket.
 */
#include "nvXMLClientServer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "Ticks.h"
#include "nvLogFile.h"
#include "nvRLE.h"

namespace {

// The TXMLPacket constructor adds one and the destructor takes one away, so LivePacketCount is the
// number of packets not yet destroyed.
std::atomic<int64_t> gLivePackets{0};
// This is how long TProcessThread's destructor waits for its queue to drain before dropping what
// is left.
std::atomic<uint32_t> gProcessDrainMs{DefaultProcessDrainMs};

void LogInfo(const std::u16string& msg) { LogMessage(msg, ilInfo, 1, u"", nullptr); }

// Writes little-endian on any host, and GetI32/GetI64 read back the same way. For example,
// 0x01020304 is stored as the bytes 04 03 02 01.
void PutI32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

void PutI64(uint8_t* p, int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetI32(const uint8_t* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

int64_t GetI64(const uint8_t* p) {
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(p[i]) << (8 * i);
  return static_cast<int64_t>(u);
}

// Bytes from the stream's position to its end; a position past the end counts as none.
int64_t Remaining(TStream& s) { return std::max<int64_t>(0, s.Size() - s.Position()); }

// Appends the stream's bytes from its position to its end; the position is kept.
bool AppendStream(std::vector<uint8_t>& out, TStream& s, int64_t count) {
  int64_t pos = s.Position();
  size_t at = out.size();
  out.resize(at + static_cast<size_t>(count));
  // A short read returns false, but out has already grown by count. The encoders therefore clear
  // their output on failure.
  bool ok = count == 0 || s.Read(out.data() + at, static_cast<int32_t>(count)) == count;
  s.SetPosition(pos);
  return ok;
}

bool SerializeBody(TXMLPacket& packet, std::vector<uint8_t>& body) {
  // When the packet holds raw data, that data is sent as the body in place of the XML document,
  // read whole from position 0. The taken stream is destroyed when this block ends.
  if (std::unique_ptr<TStream> raw = packet.TakeRawData()) {
    int64_t size = raw->Size();
    if (size > INT32_MAX) return false;
    body.resize(static_cast<size_t>(size));
    raw->SetPosition(0);
    return size == 0 || raw->Read(body.data(), static_cast<int32_t>(size)) == size;
  }
  TMemoryStream ms;
  if (!packet.Data().SaveToStream(ms, true)) return false;
  body = ms.Data();
  return true;
}

// Header, body and attached streams: the part both forms share. False when a size does not fit.
bool FrameCommon(TXMLPacket& packet, const std::vector<uint8_t>& body, int64_t streamingBytes, int32_t streamCount,
                 std::vector<uint8_t>& out, int32_t& txSize) {
  // The 8 covers the XML-size and stream-count fields; the leading length field does not count
  // itself. Example: a 100-byte body, one stream with 50 bytes left and one streaming stream. Then
  // total = 8+100+54 = 162, and the prefix written is 170, which includes the 8 streaming-length
  // bytes. Head ends at 4+170 = 174 bytes and txSize is 162.
  int64_t total = 8 + static_cast<int64_t>(body.size());
  std::vector<int64_t> lengths;
  for (auto& s : packet.Streams()) {
    int64_t n = Remaining(*s);
    if (n > INT32_MAX) return false;
    lengths.push_back(n);
    total += 4 + n;
  }
  // The int32 prefix has to cover the streaming-length bytes too, even though EncodePacket appends
  // them after this function returns.
  if (total + streamingBytes > INT32_MAX) return false;
  out.clear();
  out.reserve(static_cast<size_t>(4 + total + streamingBytes));
  out.resize(12);
  PutI32(out.data(), static_cast<int32_t>(total + streamingBytes));
  PutI32(out.data() + 4, static_cast<int32_t>(body.size()));
  PutI32(out.data() + 8, streamCount);
  out.insert(out.end(), body.begin(), body.end());
  for (size_t i = 0; i < lengths.size(); ++i) {
    uint8_t len[4];
    PutI32(len, static_cast<int32_t>(lengths[i]));
    out.insert(out.end(), len, len + 4);
    if (!AppendStream(out, *packet.Streams()[i], lengths[i])) return false;
  }
  // txSize leaves out the 4-byte prefix and the streaming lengths.
  txSize = static_cast<int32_t>(total);
  return true;
}

// Every send that is handed a packet ends here, sent or not: the packet goes when its
// FreeAfterSend is set, and whatever its destructor raises is dropped.
void FreeSentPacket(TXMLPacket* packet) {
  // A packet whose FreeAfterSend is cleared stays with the caller, even when the send failed.
  if (!packet->FreeAfterSend()) return;
  try {
    delete packet;
  } catch (...) {
  }
}

// The XML text of a received body; the one place where the receive side meets the parser.
void LoadXMLBody(TXMLUnicode& doc, const uint8_t* text, int32_t size) {
  // An empty body leaves the document untouched, so ParseBody may find no root and set no type.
  if (size > 0) doc.LoadFromBuffer(text, size);
}

}  // namespace

int64_t LivePacketCount() { return gLivePackets.load(); }

// Passing 0 restores the default drain time.
void SetProcessDrainForTest(uint32_t ms) { gProcessDrainMs = ms ? ms : DefaultProcessDrainMs; }

// ---------------------------------------------------------------------------------------------
// Release latch

void TReleaseLatch::Release() {
  {
    std::lock_guard<std::mutex> g(FLock);
    // The flag is set under the lock, so a waiter cannot check the predicate, miss the change and
    // then sleep.
    FReleased = true;
  }
  FCond.notify_all();
}

// Once released, the latch stays released and later waits return true at once. A finite wait
// returns false when the time runs out first.
bool TReleaseLatch::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(FLock);
  if (timeoutMs == INFINITE) {
    FCond.wait(l, [this] { return FReleased; });
    return true;
  }
  return FCond.wait_for(l, std::chrono::milliseconds(timeoutMs), [this] { return FReleased; });
}

bool TReleaseLatch::Released() {
  std::lock_guard<std::mutex> g(FLock);
  return FReleased;
}

// ---------------------------------------------------------------------------------------------
// Log throttle

bool TLogThrottle::Admit(uint32_t Now, uint32_t& Omitted) {
  std::lock_guard<std::mutex> g(FLock);
  // Elapsed ticks modulo 2^32: right across the wrap of the tick count.
  if (FWritten && Now - FLastWritten < FInterval) {
    // The omitted count saturates rather than wrapping back to 0.
    if (FOmitted < UINT32_MAX) ++FOmitted;
    return false;
  }
  FWritten = true;
  FLastWritten = Now;
  // Omitted is written only when a line is admitted. With an interval of 1000: a line is written
  // at 5000, calls at 5200 and 5900 are refused (2 omitted), and the call at 6000 is admitted with
  // Omitted = 2.
  Omitted = FOmitted;
  FOmitted = 0;
  return true;
}

// Close uses this so that refusals after the last admitted line still get reported once.
uint32_t TLogThrottle::TakeOmitted() {
  std::lock_guard<std::mutex> g(FLock);
  uint32_t n = FOmitted;
  FOmitted = 0;
  return n;
}

// ---------------------------------------------------------------------------------------------
// Packet

TXMLPacket::TXMLPacket() : FData(std::make_unique<TXMLUnicode>()) {
  FData->SetWriteDocType(false);
  ++gLivePackets;
}

TXMLPacket::~TXMLPacket() {
  // Releasing the latch lets a reader blocked in DoPacket on this handed copy go on once the copy
  // is destroyed.
  Release();
  --gLivePackets;
}

// Streaming streams are copied as pointers to the same borrowed streams. Attached streams are
// deep-copied into memory streams that keep the source's position, and they are appended after any
// streams this packet already holds.
void TXMLPacket::Assign(const TXMLPacket& Source) {
  if (&Source == this) return;
  FPacketType = Source.FPacketType;
  FPacketSubType = Source.FPacketSubType;
  FHasStreamingStream = Source.FHasStreamingStream;
  FData->Assign(Source.FData.get());
  if (Source.FStreamingStreams) {
    if (!FStreamingStreams) FStreamingStreams = std::make_unique<std::vector<TStream*>>();
    *FStreamingStreams = *Source.FStreamingStreams;
  }
  for (auto& s : Source.FStreams) {
    int64_t pos = s->Position();
    auto copy = std::make_unique<TMemoryStream>();
    s->SetPosition(0);
    copy->CopyFrom(*s, s->Size());
    s->SetPosition(pos);
    AddStream(std::move(copy), pos);
  }
}

// The streaming list and the FHasStreamingStream flag are left as they are.
void TXMLPacket::Clear() {
  FPacketType.clear();
  FPacketSubType.clear();
  FData->Clear();
  FStreams.clear();
}

void TXMLPacket::AddStream(std::unique_ptr<TStream> Stream, int64_t Position) {
  if (!Stream) return;
  // A negative position leaves the stream where it already is.
  if (Position >= 0) Stream->SetPosition(Position);
  FStreams.push_back(std::move(Stream));
}

TStream* TXMLPacket::GetStream(int32_t Index) const {
  if (Index < 0 || Index >= StreamCount()) throw std::out_of_range("List index out of bounds");
  return FStreams[static_cast<size_t>(Index)].get();
}

std::unique_ptr<TStream> TXMLPacket::RemoveStream(int32_t Index) {
  // This call is only a range check. It throws out_of_range before anything is moved.
  GetStream(Index);
  auto s = std::move(FStreams[static_cast<size_t>(Index)]);
  FStreams.erase(FStreams.begin() + Index);
  return s;
}

std::vector<std::unique_ptr<TStream>> TXMLPacket::RemoveStreams() { return std::move(FStreams); }

// The stream is borrowed, not owned, and must stay alive until it has been written.
// FHasStreamingStream stays set even after ClearStreamingStreams.
void TXMLPacket::AddStreamingStream(TStream& Stream) {
  if (!FStreamingStreams) FStreamingStreams = std::make_unique<std::vector<TStream*>>();
  FStreamingStreams->push_back(&Stream);
  FHasStreamingStream = true;
}

void TXMLPacket::ClearStreamingStreams() {
  if (FStreamingStreams) FStreamingStreams->clear();
}

TMemoryStream* TXMLPacket::AddJPEGStream(const TBitmap24& Bitmap, int32_t Quality) {
  std::vector<uint8_t> jpeg;
  // If encoding fails, null is returned and no stream is added. On success the returned stream
  // belongs to the packet.
  if (!EncodeJPEG(Bitmap, Quality, jpeg)) return nullptr;
  auto s = std::make_unique<TMemoryStream>();
  s->WriteBuffer(jpeg.data(), static_cast<int64_t>(jpeg.size()));
  TMemoryStream* result = s.get();
  AddStream(std::move(s), 0);
  return result;
}

std::unique_ptr<TBitmap24> TXMLPacket::GetBitmap(int32_t StreamIndex) {
  // An index out of range gives null here rather than the exception GetStream would throw.
  if (StreamIndex < 0 || StreamIndex >= StreamCount()) return nullptr;
  TStream* s = GetStream(StreamIndex);
  int64_t pos = s->Position();
  // A stream of 100 bytes or less is treated as holding no picture. Decoding starts at the
  // stream's current position, and the position is restored afterwards.
  if (s->Size() <= 100) return nullptr;
  std::vector<uint8_t> data(static_cast<size_t>(Remaining(*s)));
  std::unique_ptr<TBitmap24> result;
  // A short read leaves result null.
  if (data.empty() || s->Read(data.data(), static_cast<int32_t>(data.size())) == static_cast<int32_t>(data.size()))
    result = DecodeJPEG(data.data(), data.size());
  s->SetPosition(pos);
  return result;
}

void TXMLPacket::AddBufferRLE(const void* Buffer, uint32_t Size) {
  auto s = std::make_unique<TMemoryStream>();
  // Room for the worst case, not GetRLEMaxSize: alternating words need one byte more per 8.
  s->SetSize(static_cast<int64_t>(RLEWorstCaseSize(Size)));
  int32_t outSize = 0;
  RLEEncode(static_cast<const uint8_t*>(Buffer), s->Memory(), Size, outSize);
  // Trims the stream from the worst-case size down to the encoded length.
  s->SetSize(outSize);
  AddStream(std::move(s), 0);
}

TGUID TXMLPacket::AddMessageID() {
  // Each call makes a new GUID and adds it as the msgid attribute of the document's current
  // element.
  FMessageID = CreateGUID();
  FData->AddAttrib(u"msgid", FMessageID);
  return FMessageID;
}

void TXMLPacket::AddMessageResponse(const TGUID& MsgID) {
  // A null GUID adds no attribute.
  if (!(MsgID == GUID_NULL)) FData->AddAttrib(u"msgid", MsgID);
}

void TXMLPacket::Release() {
  if (FSyncEvent) FSyncEvent->Release();
}

void TXMLPacket::DoStreamProgress(TStream& Stream, int32_t Count) {
  if (FOnStreamProgress) FOnStreamProgress(Stream, Count);
}

// Builds a root "packet" element with type, and subtype when it is not empty. The element is left
// open; the encoders close it before serializing.
TXMLPacket* CreateXMLPacket(const std::u16string& PacketType, const std::u16string& PacketSubType) {
  auto* p = new TXMLPacket();
  p->SetPacketType(PacketType);
  p->SetPacketSubType(PacketSubType);
  p->Data().CreateElement(u"packet", u"");
  p->Data().AddAttrib(u"type", PacketType);
  if (!PacketSubType.empty()) p->Data().AddAttrib(u"subtype", PacketSubType);
  return p;
}

// ---------------------------------------------------------------------------------------------
// Framing

bool EncodePacket(TXMLPacket& Packet, TEncodedPacket& Out) {
  // Out is reset first, so a failure leaves no partial frame.
  Out = TEncodedPacket{};
  TXMLUnicode& doc = Packet.Data();
  doc.CloseElement();
  const std::vector<TStream*>* streaming = Packet.StreamingStreams();
  size_t streamingCount = streaming ? streaming->size() : 0;
  // One "sc", always the count of the streams that follow: a packet sent again keeps no stale one.
  if (TXMLElement* root = doc.Root()) {
    while (root->AttribExists(u"sc")) root->DeleteAttributeByName(u"sc");
    if (streamingCount > 0) {
      // sc is put on the root, where ParseBody reads it back to learn how many streaming lengths
      // follow.
      doc.SetRoot();
      doc.AddAttrib(u"sc", static_cast<int32_t>(streamingCount));
    }
  }
  std::vector<uint8_t> body;
  if (!SerializeBody(Packet, body) || body.size() > INT32_MAX) return false;
  int32_t streamCount = Packet.StreamCount();
  // -1 tells the receiver that streaming lengths follow even though no attached streams do.
  // ParseBody loops zero times for it.
  if (streamingCount > 0 && streamCount == 0) streamCount = -1;
  int32_t txSize = 0;
  // The streaming lengths are counted in the prefix here and appended below, at 8 bytes each.
  if (!FrameCommon(Packet, body, static_cast<int64_t>(streamingCount) * 8, streamCount, Out.Head, txSize)) {
    Out = TEncodedPacket{};
    return false;
  }
  for (size_t i = 0; i < streamingCount; ++i) {
    TStream* s = (*streaming)[i];
    uint8_t len[8];
    // Each length is what remains from the stream's current position, which is exactly what
    // WriteEncoded sends.
    PutI64(len, Remaining(*s));
    Out.Head.insert(Out.Head.end(), len, len + 8);
    // Only pointers are kept. The streams must outlive the write.
    Out.Streaming.push_back(s);
  }
  Out.TXSize = txSize;
  return true;
}

// The datagram form carries no streaming data, so it has no sc handling and its stream count is
// never -1.
bool EncodeDatagram(TXMLPacket& Packet, std::vector<uint8_t>& Out, int32_t& TXSize) {
  TXSize = 0;
  Packet.Data().CloseElement();
  std::vector<uint8_t> body;
  if (!SerializeBody(Packet, body) || body.size() > INT32_MAX) return false;
  if (!FrameCommon(Packet, body, 0, Packet.StreamCount(), Out, TXSize)) {
    Out.clear();
    TXSize = 0;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Decoder

void TPacketDecoder::Append(const uint8_t* Data, size_t Size) {
  // Bytes already consumed are dropped only when new data arrives, which keeps the buffer from
  // growing across many packets.
  if (FPos > 0) {
    FBuf.erase(FBuf.begin(), FBuf.begin() + static_cast<std::ptrdiff_t>(FPos));
    FPos = 0;
  }
  FBuf.insert(FBuf.end(), Data, Data + Size);
}

void TPacketDecoder::Reset() {
  FBuf.clear();
  FBuf.shrink_to_fit();
  FPos = 0;
  FRXSize = 0;
  // FRxStreamSize always holds at least one entry; a single 0 stands for no streaming data.
  FRxStreamSize.assign(1, 0);
  FDiscard = 0;
}

int64_t TPacketDecoder::StreamingSize(int32_t Index) const {
  if (Index < 0 || Index >= StreamingCount()) return 0;
  return FRxStreamSize[static_cast<size_t>(Index)];
}

// Serves only bytes already buffered after the frame, up to what remains of this stream.
// TXMLClient::ReadStream reads the rest from the socket.
int32_t TPacketDecoder::ReadStreaming(void* Buffer, int32_t Size, int32_t Index) {
  if (Index < 0 || Index >= StreamingCount() || Size <= 0) return 0;
  int64_t& r = FRxStreamSize[static_cast<size_t>(Index)];
  if (r <= 0) return 0;
  int64_t n = std::min<int64_t>({static_cast<int64_t>(Size), static_cast<int64_t>(Available()), r});
  if (n <= 0) return 0;
  std::memcpy(Buffer, FBuf.data() + FPos, static_cast<size_t>(n));
  FPos += static_cast<size_t>(n);
  r -= n;
  return static_cast<int32_t>(n);
}

void TPacketDecoder::ConsumedFromLink(int32_t Index, int32_t Count) {
  if (Index < 0 || Index >= StreamingCount() || Count <= 0) return;
  int64_t& r = FRxStreamSize[static_cast<size_t>(Index)];
  // Bytes read straight from the socket count against the stream, and the remainder never goes
  // below 0.
  r = std::max<int64_t>(0, r - Count);
}

void TPacketDecoder::EndStreaming() {
  // Announced lengths are the peer's: their sum saturates instead of wrapping.
  for (int64_t r : FRxStreamSize)
    if (r > 0) FDiscard = r > INT64_MAX - FDiscard ? INT64_MAX : FDiscard + r;
  // Example: with 100 and 0 bytes left unread, FDiscard grows by 100 and the sizes go back to a
  // single 0.
  FRxStreamSize.assign(1, 0);
}

void TPacketDecoder::ZeroStreaming() { FRxStreamSize.assign(1, 0); }

TPacketDecoder::TResult TPacketDecoder::Next(std::unique_ptr<TXMLPacket>& Packet, int32_t& InvalidSize) {
  Packet.reset();
  // Streaming bytes the handler left unread are skipped here rather than parsed as a frame.
  EndStreaming();
  for (;;) {
    if (FDiscard > 0) {
      int64_t n = std::min<int64_t>(FDiscard, static_cast<int64_t>(Available()));
      FPos += static_cast<size_t>(n);
      FDiscard -= n;
      // The discard carries across Append calls until every announced byte has gone by.
      if (FDiscard > 0) return TResult::NeedMore;
    }
    if (FRXSize == 0) {
      if (Available() < 4) return TResult::NeedMore;
      int32_t size = GetI32(FBuf.data() + FPos);
      FPos += 4;
      // The 4 bytes are consumed before the report, so calling Next again resumes at the following
      // bytes.
      if (size < 0) {
        InvalidSize = size;
        return TResult::InvalidSize;
      }
      // A zero-length frame yields no packet, and decoding goes on.
      if (size == 0) continue;
      // Without the body the framing after it is unknown: nothing to resync on.
      if (size > FLimits.MaxPacketSize) return TResult::Malformed;
      FRXSize = size;
    }
    // FRXSize is kept across calls, so the prefix is not read twice while the body is still
    // arriving.
    if (Available() < static_cast<size_t>(FRXSize)) return TResult::NeedMore;
    auto p = std::make_unique<TXMLPacket>();
    // Received packets are not freed by the send path.
    p->SetFreeAfterSend(false);
    const uint8_t* body = FBuf.data() + FPos;
    int32_t size = FRXSize;
    FPos += static_cast<size_t>(size);
    FRXSize = 0;
    // The frame has already been consumed. On Malformed the caller resets the decoder and closes
    // the link.
    if (!ParseBody(body, size, *p)) return TResult::Malformed;
    Packet = std::move(p);
    return TResult::Packet;
  }
}

bool TPacketDecoder::ParseBody(const uint8_t* Body, int32_t Size, TXMLPacket& Packet) {
  if (Size < 8) return false;
  int64_t rest = Size - 8;
  int32_t xmlSize = GetI32(Body);
  int32_t streamCount = GetI32(Body + 4);
  // The XML must fit in the frame and within the configured limit.
  if (xmlSize < 0 || xmlSize > rest || xmlSize > FLimits.MaxXMLSize) return false;
  if (streamCount < -1) return false;
  const uint8_t* p = Body + 8;
  rest -= xmlSize;
  // Every attached stream needs at least its 4-byte length, so a count above rest/4 cannot fit.
  // For example, 12 bytes left allow at most 3.
  if (streamCount > 0 && streamCount > rest / 4) return false;

  TXMLUnicode& doc = Packet.Data();
  LoadXMLBody(doc, p, xmlSize);
  p += xmlSize;
  int32_t sc = 0;
  if (TXMLElement* root = doc.Root()) {
    Packet.SetPacketType(root->Attrib(u"type").AsString(u""));
    Packet.SetPacketSubType(root->Attrib(u"subtype").AsString(u""));
    Packet.SetMessageID(root->Attrib(u"msgid").AsGUID(nullptr));
    // sc comes from the XML and is 0 when the attribute is missing.
    sc = root->Attrib(u"sc").AsInteger(0);
  }

  for (int32_t i = 0; i < streamCount; ++i) {
    if (rest < 4) return false;
    int32_t len = GetI32(p);
    p += 4;
    rest -= 4;
    if (len < 0 || len > rest) return false;
    auto s = std::make_unique<TMemoryStream>();
    if (len > 0) s->WriteBuffer(p, len);
    p += len;
    rest -= len;
    Packet.AddStream(std::move(s), 0);
  }

  // A stream count of -1 marks the packet as streaming even when sc is 0. In that case no lengths
  // are read and the sizes stay a single 0.
  bool streaming = sc > 0 || streamCount == -1;
  Packet.SetHasStreamingStream(streaming);
  Packet.SetStreamingStreamCount(sc);
  std::vector<int64_t> sizes;
  if (streaming && sc > 0) {
    // Each length takes 8 bytes of the frame, so sc = 2 needs at least 16 bytes left.
    if (sc > rest / 8) return false;
    for (int32_t i = 0; i < sc; ++i) {
      int64_t m = GetI64(p);
      if (m < 0) return false;
      sizes.push_back(m);
      p += 8;
    }
  }
  // Keeps the rule that at least one entry is always present.
  if (sizes.empty()) sizes.push_back(0);
  FRxStreamSize = std::move(sizes);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Packet client

TXMLClient::TXMLClient() : FReadBuffer(65536) {
  // Started last: the thread calls back into a whole object.
  FProcessThread = std::make_unique<TProcessThread>(this);
  // The buffer allows up to 64 KiB per socket read in DataAvailable.
  FProcessThread->Start();
}

TXMLClient::~TXMLClient() {
  // Stop sets FStopping and closes the link first, so no new sends start and blocked waits are
  // woken.
  Stop();
  Shutdown();
  {
    std::unique_ptr<TSendThread> send;
    {
      std::lock_guard<std::mutex> g(FSendThreadLock);
      send = std::move(FSendThread);
    }
    // The send thread is taken out under the lock and destroyed outside it, so the wait for it to
    // end does not hold FSendThreadLock.
    send.reset();
  }
  // The processing thread's destructor lets the queue drain, within the drain time, before it
  // stops.
  FProcessThread.reset();
  Close();
}

void TXMLClient::SetLimits(TPacketLimits limits) {
  std::lock_guard<std::mutex> g(FRxLock);
  // Replacing the decoder drops any bytes buffered so far.
  FDecoder = TPacketDecoder(limits);
}

void TXMLClient::Close() {
  {
    std::lock_guard<std::mutex> g(FWaitLock);
    // Wakes a SendPacket waiting for a reply, and frees a reader blocked in DoPacket on a handed
    // streaming packet.
    if (FWait) FWait->Done = true;
    if (FHandOver) FHandOver->Release();
  }
  FWaitCond.notify_all();
  {
    std::lock_guard<std::mutex> g(FStreamLock);
    // The abort wakes a reader in WaitForStreaming. Both flags are cleared at the end so the next
    // link starts clear.
    FStreamAbort = true;
  }
  FStreamCond.notify_all();
  TSocketClient::Close();
  {
    // The reader has ended: a new link starts with nothing of the old one.
    std::lock_guard<std::mutex> g(FRxLock);
    FDecoder.Reset();
  }
  LogOmittedInvalidSizes(FInvalidSizeLog.TakeOmitted());
  std::lock_guard<std::mutex> g(FStreamLock);
  FStreamAbort = false;
  FStreamPending = false;
}

void TXMLClient::Stop() {
  FStopping = true;
  Close();
}

bool TXMLClient::Connected() const {
  auto s = Socket();
  // Over UDP there is no connection, so having a socket is enough.
  return s && (UDP() || s->Connected());
}

bool TXMLClient::WriteEncoded(TXMLPacket& Packet, TEncodedPacket& Encoded) {
  auto sock = Socket();
  if (!sock) return false;
  sock->SetBytesWritten(0);
  // The streaming lengths close the framed part; from them on the streaming streams are being
  // sent, and only from then on does a kept packet lose its streaming list.
  const size_t lengths = 8 * Encoded.Streaming.size();
  // Head consists of the framed part followed by the int64 streaming lengths.
  const size_t framed = Encoded.Head.size() - lengths;
  bool ok = sock->WriteAll(Encoded.Head.data(), static_cast<int32_t>(framed));
  if (ok && !Encoded.Streaming.empty()) {
    ok = sock->WriteAll(Encoded.Head.data() + framed, static_cast<int32_t>(lengths));
    for (TStream* s : Encoded.Streaming) {
      int64_t pos = s->Position();
      // Progress is routed to the packet only while this stream is being written.
      if (Packet.OnStreamProgress())
        sock->SetOnStreamProgress([&Packet](TStream& st, int32_t n) { Packet.DoStreamProgress(st, n); });
      if (ok) ok = sock->WriteStream(*s);
      sock->SetOnStreamProgress(nullptr);
      // The stream's position is restored, so the same stream can be sent again.
      s->SetPosition(pos);
    }
    Packet.ClearStreamingStreams();
  }
  // Part of a packet may be out: the peer would read the rest of the link as garbage.
  if (!ok) sock->Close();
  return ok;
}

bool TXMLClient::SendPacket(TXMLPacket* Packet, TReplyTarget Reply, int32_t SendTimeout,
                            const std::u16string& ReplyType, uint32_t ReplyTimeout, int32_t* TXSize) {
  // The UDP path ignores the reply, timeout and reply-type arguments.
  if (UDP()) return SendUDPPacket(Packet, TXSize);
  if (TXSize) *TXSize = 0;
  if (!Packet) return false;
  bool result = false;
  if (Connected() && !FStopping) {
    Lock();
    DisableTimeout();
    // The send timer runs across both the write and the reply wait; a negative SendTimeout becomes
    // 0.
    StartSendTimer(static_cast<uint32_t>(std::max(SendTimeout, 0)));
    bool waiting = false;
    try {
      if (Reply) {
        Reply->reset();
        // waiting is false when another wait already holds the slot. The packet is still sent, but
        // no reply is awaited.
        waiting = BeginWaitForPacket(Reply, ReplyType);
      }
      TEncodedPacket enc;
      if (!FStopping && EncodePacket(*Packet, enc)) {
        if (TXSize) *TXSize = enc.TXSize;
        result = WriteEncoded(*Packet, enc);
      }
      if (result) {
        if (waiting) {
          // EndWaitForPacket's result is not kept. Callers look at *Reply to see whether an answer
          // came.
          EndWaitForPacket(ReplyTimeout);
          waiting = false;
        }
        UpdateLastUsed();
      }
    } catch (...) {
    }
    // The wait is withdrawn after a failed or thrown send, so a later packet is not handed to this
    // target.
    if (waiting) WithdrawWait();
    StopSendTimer();
    UnLock();
    EnableTimeout();
  }
  // The packet is released even when it was never sent, for example while disconnected.
  FreeSentPacket(Packet);
  return result;
}

bool TXMLClient::SendPacket(const std::u16string& PacketType, const std::u16string& Command, TReplyTarget Reply,
                            int32_t SendTimeout) {
  // Waits up to 10000 ms for a reply, and the empty reply type matches any packet.
  return SendPacket(CreatePacket(PacketType, Command), Reply, SendTimeout, u"", 10000, nullptr);
}

bool TXMLClient::SendPacket(const std::u16string& PacketType, TReplyTarget Reply, int32_t SendTimeout) {
  return SendPacket(PacketType, u"", Reply, SendTimeout);
}

bool TXMLClient::SendUDPPacket(TXMLPacket* Packet, int32_t* TXSize) {
  if (TXSize) *TXSize = 0;
  if (!Packet) return false;
  bool result = false;
  if (Connected()) {
    Lock();
    try {
      std::vector<uint8_t> datagram;
      int32_t size = 0;
      if (EncodeDatagram(*Packet, datagram, size)) {
        if (TXSize) *TXSize = size;
        if (auto sock = Socket())
          result = sock->WriteTo(UDPAddr(), Port(), datagram.data(), static_cast<int32_t>(datagram.size()));
      }
    } catch (...) {
    }
    UnLock();
  }
  FreeSentPacket(Packet);
  return result;
}

bool TXMLClient::SendPacketAsync(TXMLPacket* Packet) {
  if (!Packet) return false;
  // Creates the send thread on first use unless the client is stopping. While stopping, the packet
  // is released and false is returned.
  SetThreadedSend(true);
  std::lock_guard<std::mutex> g(FSendThreadLock);
  if (!FSendThread) {
    FreeSentPacket(Packet);
    return false;
  }
  return FSendThread->Enqueue(Packet);
}

bool TXMLClient::ThreadedSend() const {
  std::lock_guard<std::mutex> g(FSendThreadLock);
  return FSendThread != nullptr;
}

void TXMLClient::SetThreadedSend(bool v) {
  // false has no effect: once created, the send thread lives until the client is destroyed.
  if (!v) return;
  std::lock_guard<std::mutex> g(FSendThreadLock);
  if (!FSendThread && !FStopping) FSendThread = std::make_unique<TSendThread>(this);
}

TSendThread* TXMLClient::SendThread() const {
  std::lock_guard<std::mutex> g(FSendThreadLock);
  return FSendThread.get();
}

TXMLPacket* TXMLClient::CreatePacket(const std::u16string& PacketType, const std::u16string& PacketSubType) {
  return CreateXMLPacket(PacketType, PacketSubType);
}

bool TXMLClient::BeginWaitForPacket(TReplyTarget Target, const std::u16string& PacketType) {
  std::lock_guard<std::mutex> g(FWaitLock);
  // There is one slot, so only one reply wait can be pending at a time.
  if (FWait) return false;
  FWait = new TReplyWait{Target, PacketType, false, false};
  return true;
}

bool TXMLClient::EndWaitForPacket(uint32_t Timeout) {
  std::unique_lock<std::mutex> l(FWaitLock);
  if (!FWait) return false;
  // Returns when DoPacket or Close sets Done, or when the timeout passes. A packet handed just
  // after the timeout may still be in the target.
  FWaitCond.wait_for(l, std::chrono::milliseconds(Timeout), [this] { return FWait->Done; });
  bool handed = FWait->Handed;
  delete FWait;
  FWait = nullptr;
  return handed;
}

void TXMLClient::WithdrawWait() {
  std::lock_guard<std::mutex> g(FWaitLock);
  delete FWait;
  FWait = nullptr;
}

bool TXMLClient::WaitForPacket(std::unique_ptr<TXMLPacket>& Packet, uint32_t TimeOut) {
  std::unique_ptr<TXMLPacket> got;
  if (!BeginWaitForPacket(&got, u"")) {
    Packet.reset();
    return false;
  }
  bool handed = EndWaitForPacket(TimeOut);
  Packet = std::move(got);
  // The packet's type is not checked, so any packet counts as a reply.
  return handed && Packet != nullptr;
}

std::unique_ptr<TXMLPacket> TXMLClient::DoPacket(TXMLPacket& Packet) {
  UpdateLastUsed();
  std::shared_ptr<TReleaseLatch> latch;
  bool handed = false;
  {
    std::lock_guard<std::mutex> g(FWaitLock);
    // Matches while the waiter is not yet done and the type is empty or equal to the packet's
    // type.
    if (FWait && !FWait->Done && (FWait->Type.empty() || FWait->Type == Packet.PacketType())) {
      auto copy = std::make_unique<TXMLPacket>();
      // A copy is handed over, because the original belongs to the receive loop and is freed after
      // processing.
      copy->Assign(Packet);
      copy->SetMessageID(Packet.MessageID());
      copy->SetStreamingStreamCount(Packet.StreamingStreamCount());
      // For streaming data, the reader must not go on until the waiter has read it. The latch is
      // released when the copy is destroyed or by Close.
      if (copy->HasStreamingStream()) {
        latch = std::make_shared<TReleaseLatch>();
        copy->FSyncEvent = latch;
        FHandOver = latch;
      }
      *FWait->Target = std::move(copy);
      FWait->Handed = true;
      FWait->Done = true;
      handed = true;
      FWaitCond.notify_all();
    }
  }
  if (latch) {
    // Until the waiter has read the streaming data (or the link is closed).
    latch->Wait();
    std::lock_guard<std::mutex> g(FWaitLock);
    // Cleared only if no later hand-over has replaced it.
    if (FHandOver == latch) FHandOver.reset();
    return nullptr;
  }
  // A packet handed to a waiter goes nowhere else.
  if (handed) return nullptr;
  std::unique_ptr<TXMLPacket> reply;
  // Lets the handler reach this client, for example to reply on it.
  Packet.FClient = this;
  if (FOnPacket) FOnPacket(*this, Packet, reply);
  return reply;
}

void TXMLClient::ProcessPacket(TXMLPacket& Packet) {
  try {
    std::unique_ptr<TXMLPacket> reply = DoPacket(Packet);
    // The reply goes out on this client with no reply wait and a 10000 ms reply timeout.
    if (reply) SendPacket(reply.release(), nullptr, 0, u"", 10000, nullptr);
  } catch (...) {
  }
}

void TXMLClient::StreamingProcessed() {
  {
    std::lock_guard<std::mutex> g(FStreamLock);
    FStreamPending = false;
  }
  FStreamCond.notify_all();
}

void TXMLClient::WaitForStreaming() {
  std::unique_lock<std::mutex> l(FStreamLock);
  FStreamCond.wait(l, [this] { return !FStreamPending || FStreamAbort; });
}

int32_t TXMLClient::ReadStream(void* Buffer, int32_t Size, int32_t StreamIndex) {
  std::lock_guard<std::mutex> g(FRxLock);
  // Example: Size 4096, 1000 bytes buffered and 10000 left on the stream. got is 1000, and left =
  // min(3096, 9000) = 3096, read from the socket in one call. Callers loop until 0 is returned.
  if (StreamIndex < 0 || StreamIndex >= FDecoder.StreamingCount() || Size <= 0) return 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  int32_t got = FDecoder.ReadStreaming(out, Size, StreamIndex);
  // StreamingSize already reflects what ReadStreaming consumed.
  int64_t left = std::min<int64_t>(Size - got, FDecoder.StreamingSize(StreamIndex));
  if (left > 0) {
    auto sock = Socket();
    int32_t c = sock ? sock->Read(out + got, static_cast<int32_t>(left)) : -1;
    if (c > 0) {
      FDecoder.ConsumedFromLink(StreamIndex, c);
      got += c;
    } else {
      // The link has gone: the caller's loop must end.
      FDecoder.ZeroStreaming();
    }
  }
  return got;
}

int64_t TXMLClient::GetStreamingStreamSize(int32_t StreamIndex) {
  std::lock_guard<std::mutex> g(FRxLock);
  return FDecoder.StreamingSize(StreamIndex);
}

int64_t TXMLClient::StreamSize() {
  std::lock_guard<std::mutex> g(FRxLock);
  return FDecoder.StreamSize();
}

void TXMLClient::DataAvailable() {
  auto sock = Socket();
  if (!sock) return;
  int32_t n = sock->Read(FReadBuffer.data(), static_cast<int32_t>(FReadBuffer.size()));
  // A failed or empty read leaves the decoder untouched.
  if (n <= 0) return;
  std::unique_lock<std::mutex> rx(FRxLock);
  FDecoder.Append(FReadBuffer.data(), static_cast<size_t>(n));
  for (;;) {
    std::unique_ptr<TXMLPacket> packet;
    int32_t invalid = 0;
    TPacketDecoder::TResult r = FDecoder.Next(packet, invalid);
    if (r == TPacketDecoder::TResult::NeedMore) break;
    if (r == TPacketDecoder::TResult::InvalidSize) {
      // Skipped as ever; the log gets one line a second of them, however fast they come.
      uint32_t omitted = 0;
      if (FInvalidSizeLog.Admit(GetTickCount(), omitted)) {
        LogOmittedInvalidSizes(omitted);
        LogInfo(u"Invalid socket size " + IntToStr(invalid) + u" message received.");
      }
      continue;
    }
    if (r == TPacketDecoder::TResult::Malformed) {
      LogInfo(u"Invalid packet received, closing connection.");
      FDecoder.Reset();
      rx.unlock();
      sock->Close();
      return;
    }
    // Read before the packet is handed away.
    bool streaming = packet->HasStreamingStream();
    // The lock is released while the packet is handled, so ReadStream, which takes FRxLock, can
    // run from the handler.
    rx.unlock();
    if (FThreadedProcess) {
      if (streaming) {
        std::lock_guard<std::mutex> g(FStreamLock);
        FStreamPending = true;
      }
      FProcessThread->AddPacket(std::move(packet));
      // The reader parses nothing further until the process thread has handled this streaming
      // packet, or Close has aborted the wait.
      if (streaming) WaitForStreaming();
    } else {
      ProcessPacket(*packet);
    }
    // The lock is taken again before the next call to Next.
    rx.lock();
  }
}

void TXMLClient::LogOmittedInvalidSizes(uint32_t Omitted) {
  if (Omitted > 0) LogInfo(u"Left out of the log: " + UIntToStr(Omitted) + u" more invalid socket size messages.");
}

void TXMLClient::DoDisconnect() {
  if (FOnDisconnect) FOnDisconnect(*this);
}

void TXMLClient::DoConnectFailure() {
  if (FOnConnectFailure) FOnConnectFailure(*this);
}

void TXMLClient::DoResolveFailure() {
  if (FOnResolveFailure) FOnResolveFailure(*this);
}

void TXMLClient::DoConnect() {
  if (!FOnConnect) return;
  try {
    FOnConnect(*this);
  } catch (const std::exception& e) {
    LogInfo(u"Exception in XML Client OnConnect: " + Utf8ToUtf16(e.what()));
  } catch (...) {
    LogInfo(u"Exception in XML Client OnConnect: unknown exception");
  }
}

void TXMLClient::SendNOOP() {
  // A send in progress holds the lock; waiting for it here would stop the reader from seeing
  // the send time-out. The next idle check tries again.
  if (!TryLock()) return;
  try {
    SendPacket(CreatePacket(u"noop", u""), nullptr, 0, u"", 10000, nullptr);
  } catch (...) {
  }
  UnLock();
}

void TXMLClient::DoReconnect() {
  if (FOnReconnect) FOnReconnect(*this);
}

void TXMLClient::DoStateChanged() {
  if (FOnStateChanged) FOnStateChanged(*this);
}

void TXMLClient::DoSendTimeout() {
  if (FOnSendTimeout) FOnSendTimeout(*this);
  // The handler runs first; after that the link is closed and reported as disconnected.
  if (auto s = Socket()) s->Close();
  SetState(csDisconnected);
  DoDisconnect();
}

// ---------------------------------------------------------------------------------------------
// Processing thread

TProcessThread::TProcessThread(TXMLClient* Client) : TThread("XMLProcessThread"), FClient(Client) {}

TProcessThread::~TProcessThread() {
  // Waits up to the drain time for the queue to empty, then drops what is left before stopping the
  // thread.
  WaitUntilIdle();
  ClearQueue();
  Terminate();
  WaitFor();
  // A packet queued while the thread ended.
  ClearQueue();
}

void TProcessThread::TerminateHook() {
  // Wakes the thread's event wait and any reader in WaitForStreaming, so neither one holds up
  // shutdown.
  FEvent.SetEvent();
  FClient->StreamingProcessed();
}

void TProcessThread::AddPacket(std::unique_ptr<TXMLPacket> Packet) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FList.push_back(std::move(Packet));
  }
  FEvent.SetEvent();
}

size_t TProcessThread::QueueSize() {
  std::lock_guard<std::mutex> g(FLock);
  return FList.size();
}

void TProcessThread::WaitUntilIdle() {
  std::unique_lock<std::mutex> l(FLock);
  // The wait is bounded: it returns after the drain time even if a packet is still being handled.
  FIdle.wait_for(l, std::chrono::milliseconds(gProcessDrainMs.load()), [this] { return FList.empty() && !FBusy; });
}

void TProcessThread::ClearQueue() {
  std::deque<std::unique_ptr<TXMLPacket>> left;
  {
    std::lock_guard<std::mutex> g(FLock);
    left.swap(FList);
  }
  // Packets are destroyed outside the lock, because their destructors release latches.
  left.clear();
}

void TProcessThread::Execute() {
  FClient->ProcessThreadStarted();
  while (!Terminated()) {
    FEvent.WaitFor(INFINITE);
    while (!Terminated()) {
      std::unique_ptr<TXMLPacket> p;
      {
        std::lock_guard<std::mutex> g(FLock);
        // An empty queue goes back to waiting on the event; FBusy is cleared below.
        if (FList.empty()) break;
        p = std::move(FList.front());
        FList.pop_front();
        FBusy = true;
      }
      bool streaming = p->HasStreamingStream();
      try {
        FClient->ProcessPacket(*p);
      } catch (...) {
      }
      // This runs even when the handler threw, so DataAvailable never stays blocked.
      if (streaming) FClient->StreamingProcessed();
      // A handler that keeps the packet clears FreeAfterProcess and holds it from then on.
      if (!p->FreeAfterProcess()) (void)p.release();
      p.reset();
      {
        std::lock_guard<std::mutex> g(FLock);
        FBusy = false;
      }
      FIdle.notify_all();
    }
    {
      std::lock_guard<std::mutex> g(FLock);
      FBusy = false;
    }
    FIdle.notify_all();
  }
  FClient->ProcessThreadStopped();
}

// ---------------------------------------------------------------------------------------------
// Send thread

TSendThread::TSendThread(TXMLClient* Client) : TThread("XMLClientSendThread"), FClient(Client) { Start(); }

TSendThread::~TSendThread() {
  Terminate();
  WaitFor();
  // Unsent packets are deleted here without checking FreeAfterSend.
  for (TXMLPacket* p : FPackets) delete p;
  FPackets.clear();
}

bool TSendThread::Enqueue(TXMLPacket* Packet) {
  bool accepted = false;
  {
    std::lock_guard<std::mutex> g(FLock);
    // When the queue is full, the packet is released as after a send and false is returned.
    if (static_cast<int64_t>(FPackets.size()) < FQueueLimit.load()) {
      FPackets.push_back(Packet);
      accepted = true;
    }
  }
  if (!accepted) FreeSentPacket(Packet);
  FEvent.SetEvent();
  return accepted;
}

size_t TSendThread::QueueSize() {
  std::lock_guard<std::mutex> g(FLock);
  return FPackets.size();
}

void TSendThread::Execute() {
  NameCurrentThread("XMLClientSendThread");
  while (!Terminated()) {
    // Any wait result other than a signal goes back to waiting.
    if (FEvent.WaitFor(INFINITE) != TWaitResult::wrSignaled) continue;
    while (!Terminated()) {
      TXMLPacket* p = nullptr;
      {
        std::lock_guard<std::mutex> g(FLock);
        if (FPackets.empty()) break;
        p = FPackets.front();
        FPackets.pop_front();
      }
      // Each packet is sent synchronously with no reply wait, and SendPacket releases it according
      // to FreeAfterSend.
      FClient->SendPacket(p, nullptr, 0, u"", 10000, nullptr);
    }
  }
}
