#pragma once
// The XML packet, its wire format, and the packet client with its processing and send threads.
//
// Wire format (TCP), little-endian: TotalSize i32 (the bytes after it up to the end of the body),
// XMLSize i32, StreamCount i32 (-1: streaming streams and no attached one), the XML text, each
// attached stream as a length i32 and its bytes, one i64 length per streaming stream; then, outside
// TotalSize, the streaming streams' bytes back to back.

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Guid.h"
#include "Streams.h"
#include "Threads.h"
#include "nvSocketServer.h"
#include "nvXMLUnicode.h"

class TXMLClient;

// Packets alive in this process; tests count them to find leaks.
int64_t LivePacketCount();

// Signalled once; the side that hands a streaming reply over waits on it until the receiver is done.
class TReleaseLatch {
 public:
  void Release();
  // False on time-out.
  bool Wait(uint32_t timeoutMs = INFINITE);
  bool Released();

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FReleased = false;
};

class TXMLPacket {
 public:
  TXMLPacket();
  virtual ~TXMLPacket();
  TXMLPacket(const TXMLPacket&) = delete;
  TXMLPacket& operator=(const TXMLPacket&) = delete;

  // Type, subtype, the body (through its text), the streaming list (the same streams) and copies
  // of the attached streams at their positions; nothing else.
  void Assign(const TXMLPacket& Source);
  // Type, subtype, body and attached streams; the rest stays.
  void Clear();

  TXMLClient* Client() const { return FClient; }
  const std::u16string& PacketType() const { return FPacketType; }
  void SetPacketType(std::u16string v) { FPacketType = std::move(v); }
  const std::u16string& PacketSubType() const { return FPacketSubType; }
  void SetPacketSubType(std::u16string v) { FPacketSubType = std::move(v); }
  bool HasStreamingStream() const { return FHasStreamingStream; }
  void SetHasStreamingStream(bool v) { FHasStreamingStream = v; }
  int32_t StreamingStreamCount() const { return FStreamingStreamCount; }
  void SetStreamingStreamCount(int32_t v) { FStreamingStreamCount = v; }
  bool FreeAfterSend() const { return FFreeAfterSend; }
  void SetFreeAfterSend(bool v) { FFreeAfterSend = v; }
  bool FreeAfterProcess() const { return FFreeAfterProcess; }
  void SetFreeAfterProcess(bool v) { FFreeAfterProcess = v; }
  const TStreamEvent& OnStreamProgress() const { return FOnStreamProgress; }
  void SetOnStreamProgress(TStreamEvent e) { FOnStreamProgress = std::move(e); }
  const TGUID& MessageID() const { return FMessageID; }
  void SetMessageID(const TGUID& v) { FMessageID = v; }
  // Sent in place of the body by the next send, which consumes it. Owned by the packet.
  TStream* RawData() const { return FRawData.get(); }
  void SetRawData(std::unique_ptr<TStream> v) { FRawData = std::move(v); }
  std::unique_ptr<TStream> TakeRawData() { return std::move(FRawData); }
  TXMLUnicode& Data() { return *FData; }
  const TXMLUnicode& Data() const { return *FData; }
  // The attached streams, in sending order.
  const std::vector<std::unique_ptr<TStream>>& Streams() const { return FStreams; }
  int32_t StreamCount() const { return static_cast<int32_t>(FStreams.size()); }
  // The streaming streams (not owned); null until the first AddStreamingStream.
  const std::vector<TStream*>* StreamingStreams() const { return FStreamingStreams.get(); }
  bool Success() const { return FPacketSubType == u"1"; }

  // Position >= 0 moves the stream there; below 0 keeps its position. The packet owns it.
  void AddStream(std::unique_ptr<TStream> Stream, int64_t Position);
  // Hand attached streams back unfreed; a bad index raises std::out_of_range.
  std::unique_ptr<TStream> RemoveStream(int32_t Index);
  std::vector<std::unique_ptr<TStream>> RemoveStreams();
  void AddStreamingStream(TStream& Stream);
  void ClearStreamingStreams();
  // Attaches the bitmap as JPEG; the stream (owned by the packet), or null on failure.
  TMemoryStream* AddJPEGStream(const TBitmap24& Bitmap, int32_t Quality);
  // Decodes an attached JPEG from its position (kept); null for a bad index, a stream of 100
  // bytes or less, or data that does not decode.
  std::unique_ptr<TBitmap24> GetBitmap(int32_t StreamIndex);
  void AddBufferRLE(const void* Buffer, uint32_t Size);
  // A new GUID as MessageID and as "msgid" on the body's current element.
  TGUID AddMessageID();
  void AddMessageResponse(const TGUID& MsgID);
  // Signals the sync event of a streaming reply, if any.
  void Release();
  void DoStreamProgress(TStream& Stream, int32_t Count);

 protected:
  TStream* GetStream(int32_t Index) const;

 private:
  friend class TXMLClient;

  TXMLClient* FClient = nullptr;
  bool FFreeAfterSend = true;
  std::u16string FPacketType;
  std::u16string FPacketSubType;
  std::unique_ptr<TXMLUnicode> FData;
  std::vector<std::unique_ptr<TStream>> FStreams;
  std::unique_ptr<std::vector<TStream*>> FStreamingStreams;
  TStreamEvent FOnStreamProgress;
  std::shared_ptr<TReleaseLatch> FSyncEvent;
  bool FHasStreamingStream = false;
  TGUID FMessageID{};
  bool FFreeAfterProcess = true;
  std::unique_ptr<TStream> FRawData;
  int32_t FStreamingStreamCount = 0;
};

// A packet with root "packet", "type" always and "subtype" unless empty; the root stays current.
TXMLPacket* CreateXMLPacket(const std::u16string& PacketType, const std::u16string& PacketSubType);

// ---------------------------------------------------------------------------------------------
// Framing

// One packet framed for TCP, up to its streaming data: header, body, attached streams, the 8-byte
// streaming lengths. The streaming streams follow from their positions.
struct TEncodedPacket {
  std::vector<uint8_t> Head;
  std::vector<TStream*> Streaming;
  int32_t TXSize = 0;  // 8 + XMLSize + the attached streams with their lengths
};

// Prepares the packet as a send does (closes the current element, sets or removes "sc", takes the
// raw body) and frames it. False, with nothing framed, when a size does not fit 32 bits or the
// body cannot be written.
bool EncodePacket(TXMLPacket& Packet, TEncodedPacket& Out);
// The one-datagram form: no "sc", no streaming streams, StreamCount never -1.
bool EncodeDatagram(TXMLPacket& Packet, std::vector<uint8_t>& Out, int32_t& TXSize);

struct TPacketLimits {
  int64_t MaxPacketSize = 64ll * 1024 * 1024;  // TotalSize
  int32_t MaxXMLSize = 1024 * 1024;
};

// The receive side over a byte buffer: bytes go in as they arrive, packets come out. Nothing is
// read outside a packet's TotalSize, and nothing is allocated from a size before the bytes it
// announces are there.
class TPacketDecoder {
 public:
  enum class TResult { NeedMore, Packet, InvalidSize, Malformed };

  explicit TPacketDecoder(TPacketLimits Limits = {}) : FLimits(Limits) {}

  void Append(const uint8_t* Data, size_t Size);
  // Packet: the next packet. InvalidSize: a negative size field (in InvalidSize), skipped.
  // Malformed: inner lengths that do not fit or exceed the limits; the stream cannot be trusted
  // any further. Streaming bytes left unread from the previous packet are skipped first.
  TResult Next(std::unique_ptr<TXMLPacket>& Packet, int32_t& InvalidSize);
  // Received bytes not yet consumed.
  size_t Available() const { return FBuf.size() - FPos; }
  void Reset();

  // The incoming streaming streams of the last packet: their remaining counts, one entry 0 when
  // there are none.
  int32_t StreamingCount() const { return static_cast<int32_t>(FRxStreamSize.size()); }
  int64_t StreamingSize(int32_t Index) const;
  int64_t StreamSize() const { return FRxStreamSize.empty() ? 0 : FRxStreamSize[0]; }
  // Streaming bytes from the buffer; what the caller read straight from the link is counted with
  // ConsumedFromLink.
  int32_t ReadStreaming(void* Buffer, int32_t Size, int32_t Index);
  void ConsumedFromLink(int32_t Index, int32_t Count);
  // No more streaming bytes will be read: the rest is discarded as it arrives.
  void EndStreaming();
  // Ends every stream at once (the link has gone).
  void ZeroStreaming();

 private:
  bool ParseBody(const uint8_t* Body, int32_t Size, TXMLPacket& Packet);

  TPacketLimits FLimits;
  std::vector<uint8_t> FBuf;
  size_t FPos = 0;
  int32_t FRXSize = 0;
  std::vector<int64_t> FRxStreamSize{0};
  int64_t FDiscard = 0;
};

// How often one link writes one kind of log line: the first in each interval is written, those
// after it within the interval are only counted, and the count is handed out with the next line
// written, or when asked for. A peer that floods the link cannot flood the log.
class TLogThrottle {
 public:
  explicit TLogThrottle(uint32_t IntervalMs = 1000) : FInterval(IntervalMs) {}
  // True when a line may be written at the tick Now; Omitted then holds how many were left out
  // since the line written before it.
  bool Admit(uint32_t Now, uint32_t& Omitted);
  // How many were left out since the last line written; the count starts again at 0.
  uint32_t TakeOmitted();

 private:
  std::mutex FLock;
  const uint32_t FInterval;
  bool FWritten = false;
  uint32_t FLastWritten = 0;
  uint32_t FOmitted = 0;
};

// ---------------------------------------------------------------------------------------------
// Packet client

class TProcessThread;
class TSendThread;

// How long destruction lets the processing queue drain.
constexpr uint32_t DefaultProcessDrainMs = 15000;
void SetProcessDrainForTest(uint32_t ms);  // 0 restores the default

// The socket client that carries packets. Final: its threads call its hooks, and no subclass
// could be whole while they run. Events are set before the first connect.
class TXMLClient final : public TSocketClient {
 public:
  using TNotifyEvent = std::function<void(TXMLClient& sender)>;
  using TPacketEvent = std::function<void(TXMLClient& client, TXMLPacket& packet, std::unique_ptr<TXMLPacket>& reply)>;
  using TReplyTarget = std::unique_ptr<TXMLPacket>*;
  using TOnLogEvent = std::function<void(const std::u16string& Msg)>;

  TXMLClient();
  ~TXMLClient() override;

  void SetOnDisconnect(TNotifyEvent e) { FOnDisconnect = std::move(e); }
  void SetOnConnect(TNotifyEvent e) { FOnConnect = std::move(e); }
  void SetOnPacket(TPacketEvent e) { FOnPacket = std::move(e); }
  void SetOnConnectFailure(TNotifyEvent e) { FOnConnectFailure = std::move(e); }
  void SetOnResolveFailure(TNotifyEvent e) { FOnResolveFailure = std::move(e); }
  void SetOnReconnect(TNotifyEvent e) { FOnReconnect = std::move(e); }
  void SetOnStateChanged(TNotifyEvent e) { FOnStateChanged = std::move(e); }
  void SetOnSendTimeout(TNotifyEvent e) { FOnSendTimeout = std::move(e); }
  // Kept for the client's users; no operation of the client fires it.
  const TOnLogEvent& OnDebugLog() const { return FOnDebugLog; }
  void SetOnDebugLog(TOnLogEvent e) { FOnDebugLog = std::move(e); }
  void SetLimits(TPacketLimits limits);

  // Ends a reply wait, the link and any wait on streaming data; the receive state starts afresh.
  void Close() override;
  // From now on every send fails at once; the link is closed. For shut-down.
  void Stop();
  bool Connected() const;

  // The packet belongs to the send, which frees it when FreeAfterSend is set, sent or not.
  bool SendPacket(TXMLPacket* Packet, TReplyTarget Reply = nullptr, int32_t SendTimeout = 0,
                  const std::u16string& ReplyType = u"", uint32_t ReplyTimeout = 10000, int32_t* TXSize = nullptr);
  bool SendPacket(const std::u16string& PacketType, const std::u16string& Command, TReplyTarget Reply,
                  int32_t SendTimeout);
  bool SendPacket(const std::u16string& PacketType, TReplyTarget Reply, int32_t SendTimeout);
  bool SendUDPPacket(TXMLPacket* Packet, int32_t* TXSize = nullptr);
  // False when the send queue refuses the packet (it is then freed per FreeAfterSend).
  bool SendPacketAsync(TXMLPacket* Packet);
  // True only with a packet in hand; a second wait while one is registered is refused.
  bool WaitForPacket(std::unique_ptr<TXMLPacket>& Packet, uint32_t TimeOut);

  static TXMLPacket* CreatePacket(const std::u16string& PacketType, const std::u16string& PacketSubType);
  // "1" or "0". Exactly bool: a text literal must not turn into one.
  template <class B>
    requires std::same_as<B, bool>
  static TXMLPacket* CreatePacket(const std::u16string& PacketType, B PacketSubType) {
    return CreateXMLPacket(PacketType, PacketSubType ? u"1" : u"0");
  }

  // Streaming data of the packet being handled; the caller repeats until
  // GetStreamingStreamSize(index) is 0.
  int32_t ReadStream(void* Buffer, int32_t Size, int32_t StreamIndex);
  int64_t GetStreamingStreamSize(int32_t StreamIndex);
  int64_t StreamSize();

  bool ThreadedProcess() const { return FThreadedProcess; }
  void SetThreadedProcess(bool v) { FThreadedProcess = v; }
  bool ThreadedSend() const;
  void SetThreadedSend(bool v);
  TSendThread* SendThread() const;

  // The processing thread's side.
  void ProcessPacket(TXMLPacket& Packet);
  void ProcessThreadStarted() {}
  void ProcessThreadStopped() {}
  void StreamingProcessed();

 protected:
  void DoDisconnect() override;
  void DoConnectFailure() override;
  void DoResolveFailure() override;
  void DataAvailable() override;
  void DoConnect() override;
  void SendNOOP() override;
  void DoReconnect() override;
  void DoStateChanged() override;
  void DoSendTimeout() override;

 private:
  struct TReplyWait {
    TReplyTarget Target = nullptr;
    std::u16string Type;
    bool Done = false;
    bool Handed = false;
  };

  bool BeginWaitForPacket(TReplyTarget Target, const std::u16string& PacketType);
  // True when a packet was handed over.
  bool EndWaitForPacket(uint32_t Timeout);
  void WithdrawWait();
  std::unique_ptr<TXMLPacket> DoPacket(TXMLPacket& Packet);
  bool WriteEncoded(TXMLPacket& Packet, TEncodedPacket& Encoded);
  // The invalid size fields that the throttle left out of the log, as one line.
  void LogOmittedInvalidSizes(uint32_t Omitted);
  void WaitForStreaming();

  TNotifyEvent FOnDisconnect, FOnConnect, FOnConnectFailure, FOnResolveFailure, FOnReconnect, FOnStateChanged,
      FOnSendTimeout;
  TPacketEvent FOnPacket;
  TOnLogEvent FOnDebugLog;

  // The receive side: the reader's, and the streaming handler's while the reader waits for it.
  std::mutex FRxLock;
  TPacketDecoder FDecoder;
  std::vector<uint8_t> FReadBuffer;
  TLogThrottle FInvalidSizeLog;  // lives as long as the client, across its links

  // The one reply slot.
  std::mutex FWaitLock;
  std::condition_variable FWaitCond;
  TReplyWait* FWait = nullptr;
  std::shared_ptr<TReleaseLatch> FHandOver;  // the latch of a streaming reply being read

  // The reader's wait while a streaming packet is handled.
  std::mutex FStreamLock;
  std::condition_variable FStreamCond;
  bool FStreamPending = false;
  bool FStreamAbort = false;

  std::atomic<bool> FThreadedProcess{true};
  std::atomic<bool> FStopping{false};
  std::unique_ptr<TProcessThread> FProcessThread;
  mutable std::mutex FSendThreadLock;
  std::unique_ptr<TSendThread> FSendThread;
};

class TProcessThread : public TThread {
 public:
  explicit TProcessThread(TXMLClient* Client);
  ~TProcessThread() override;  // drains (bounded), frees what is left, ends the thread
  void AddPacket(std::unique_ptr<TXMLPacket> Packet);
  size_t QueueSize();

 protected:
  void Execute() override;
  void TerminateHook() override;

 private:
  void WaitUntilIdle();
  void ClearQueue();

  TXMLClient* FClient;
  std::mutex FLock;
  std::condition_variable FIdle;
  std::deque<std::unique_ptr<TXMLPacket>> FList;
  bool FBusy = false;
  TEvent FEvent;
};

// Final: it starts from its own constructor, where a descendant's part would not be built yet.
class TSendThread final : public TThread {
 public:
  explicit TSendThread(TXMLClient* Client);  // starts at once
  ~TSendThread() override;  // ends after the send in progress; queued packets are freed unsent
  // False when the queue is full; the packet is then freed per FreeAfterSend.
  bool Enqueue(TXMLPacket* Packet);
  int32_t QueueLimit() const { return FQueueLimit.load(); }
  void SetQueueLimit(int32_t v) { FQueueLimit = v; }
  size_t QueueSize();

 protected:
  void Execute() override;
  void TerminateHook() override { FEvent.SetEvent(); }

 private:
  std::mutex FLock;
  TXMLClient* FClient;
  TEvent FEvent;
  std::deque<TXMLPacket*> FPackets;
  std::atomic<int32_t> FQueueLimit{250};
};
