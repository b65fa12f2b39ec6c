#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DateTime.h"
#include "Guid.h"
#include "Streams.h"
#include "TextEncoding.h"
#include "nvXMLBase.h"

class TXMLUnicode;
class TXMLElement;

// Told of a load's progress: the byte total once, then the units parsed so far after each one.
// Progress returning false stops the load.
class IXMLUnicodeProgressNotifier {
 public:
  static constexpr TGUID IID{0x4E004EEE, 0x6092, 0x49E6, {0xAF, 0xDD, 0x4B, 0x32, 0xB7, 0xA8, 0xAB, 0x48}};
  virtual ~IXMLUnicodeProgressNotifier() = default;
  virtual void SetTotal(int64_t Total) = 0;
  virtual bool Progress(int64_t Count) = 0;
};

// Token cuts shared by the reader and the path lookups (positions 1-based).
// Drops leading SPACEs from Source, then cuts Source before Position (when above 0) or before the
// first Separator: Dest gets the text before the cut, and that text and the separator's length
// leave Source. No cut: Dest gets all of Source, which becomes empty.
void ExtractToken(std::u16string& Dest, std::u16string& Source, std::u16string_view Separator, int32_t Position);
// The same cut on a view: returns the token and moves Source past it and its separator.
std::u16string_view ExtractTokenView(std::u16string_view& Source, std::u16string_view Separator,
                                     int32_t Position);
// Dest gets the first Count units of Source, which lose them.
void CutLeft(std::u16string& Dest, std::u16string& Source, int32_t Count);
// The position of the N-th Ch in S from Start on; 0 when there is none.
int32_t NthCharPos(char16_t Ch, std::u16string_view S, int32_t Start, int32_t N);

// Bytes to UTF-16 units for the loaders: UTF-8 unless a byte-order mark at the start names UTF-8
// or UTF-16, or the forced encoding (whose own mark is skipped). A sequence split between two
// calls decodes whole; bytes that are no valid text become U+FFFD.
class TXMLTextDecoder {
 public:
  static constexpr size_t kSlack = 8;
  explicit TXMLTextDecoder(const TEncoding* Forced = nullptr) { Reset(Forced); }
  void Reset(const TEncoding* Forced);
  // Decodes n bytes into Out, which has room for n + kSlack units; the result is the count
  // written. An incomplete sequence at the end waits for the next call.
  size_t Decode(const uint8_t* p, size_t n, char16_t* Out);
  // The end of the input: what still waits becomes U+FFFD (room for kSlack units).
  size_t Finish(char16_t* Out);

 private:
  size_t DecodeBody(const uint8_t* p, size_t n, char16_t* Out, bool Final);
  int HeadState() const;
  size_t EndStart(const uint8_t* p, size_t n, char16_t* Out, bool Final);
  bool FAtStart = true;
  bool FDetect = true;
  TEncoding::TKind FKind = TEncoding::TKind::UTF8;
  uint8_t FPending[4] = {};
  uint8_t FPendingLen = 0;
};

// The kind of value the builder wrote into an element; recorded, never read back.
enum TElementType : uint8_t { etString, etNumber, etBoolean, etArray };

// The one set of number and date formats of every XML text, never the user's locale.
struct TXMLFormatSettings {
  char16_t DecimalSeparator;
  char16_t DateSeparator;
  char16_t TimeSeparator;
  std::u16string_view ShortDateFormat;
  std::u16string_view ShortTimeFormat;
};
inline constexpr TXMLFormatSettings XMLFormatSettings{u'.', u'-', u':', u"dd-mm-yyyy", u"hh:nn:ss"};

inline constexpr TGUID NullGUID{};

// Value text forms shared by the getters, the setters and the builder (all with XMLFormatSettings).
namespace XMLText {
// At most 15 significant digits, trailing zeros dropped; "NAN", "INF", "-INF".
std::u16string FloatToStr(double v);
// Exactly Digits (0 to 18) decimals, rounded half away from zero on 18 significant digits.
std::u16string FloatToStrFixed(double v, int32_t digits);
// Optional blanks, sign, digits with ".", optional exponent, optional blanks; nothing else.
bool TryStrToFloat(std::u16string_view s, double& v);
// "dd-mm-yyyy hh:nn:ss"; the fraction of a second is dropped.
std::u16string DateTimeToStr(TDateTime v);
// Day, month and four-digit year joined by "-", optionally a space and h:n[:s].
bool TryStrToDateTime(std::u16string_view s, TDateTime& v);
// "yyyy-mm-ddThh:nn:ss.zzzZ"; with isUTC false, v is local time and "Z" becomes the local
// offset at that date ("+01:00"), unless that offset is 0.
std::u16string DateTimeToISO8601(TDateTime v, bool isUTC);
// YYYY-MM-DD[Thh:mm[:ss[.f...]]][Z|+hh[:mm]|-hh[:mm]]; a text without a zone is UTC. The result
// is UTC or local time.
bool TryISO8601ToDateTime(std::u16string_view s, bool returnUTC, TDateTime& v);
}  // namespace XMLText

// What an element's text and an attribute share: the value, and the getters and setters that read
// and write it alike on both.
class TXMLValue {
 public:
  const std::u16string& Value() const { return FValue; }
  void SetValue(std::u16string v) { FValue = std::move(v); }

  // Default when the value is empty; no trim.
  std::u16string AsWideString(const std::u16string& Default) const;
  // Trims the value and keeps the trimmed text, also when it fails.
  int64_t AsInt64(int64_t Default);
  bool AsBool(bool Default) const;
  double AsFloat(double Default) const;
  TGUID AsGUID(const TGUID* DefGUID) const;

  void Update(int32_t Value);
  void Update(double Value);
  void Update(bool Value);
  void Update(const std::u16string& Value);
  void Update(const char16_t* Value) { Update(std::u16string(Value ? Value : u"")); }
  void Update(const char* Value) = delete;

 protected:
  TXMLValue() = default;
  explicit TXMLValue(std::u16string value) : FValue(std::move(value)) {}
  ~TXMLValue() = default;

  // The integer getters differ only in these: the forms they read, in this order, and the width.
  enum class TIntForms : uint8_t { Integer, IntegerThenHex, Hex };
  int64_t ReadInteger(TIntForms Forms, int Bits, int64_t Default) const;
  // Trims the value in place.
  void TrimStored();

  std::u16string FValue;
};

// The text value of an element.
class TXMLText : public TXMLValue {
 public:
  using TXMLValue::AsGUID;

  std::u16string AsString(const std::u16string& Default) const;
  std::string AsAnsiString(const std::string& Default) const;
  const char16_t* AsPChar(const char16_t* Default) const;
  // The integer getters trim the value and keep the trimmed text, also when they fail.
  int32_t AsInteger(int32_t Default);
  uint32_t AsDWORD(uint32_t Default);
  uint32_t AsDWORDHex(uint32_t Default);
  TDateTime AsDateTime(TDateTime Default) const;
  std::u16string AsBase64String(const std::u16string& Default) const;
  // False, and GUID left as it was, when the value is no braced GUID.
  bool AsGUID(TGUID& GUID) const;

  void Add(std::u16string_view Value) { FValue.append(Value); }
};

class TXMLNamedObject {
 public:
  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string name) { FName = std::move(name); }
  TElementType ElementType() const { return FElementType; }
  void SetElementType(TElementType t) { FElementType = t; }

 protected:
  TXMLNamedObject() = default;
  explicit TXMLNamedObject(std::u16string name) : FName(std::move(name)) {}
  ~TXMLNamedObject() = default;

  std::u16string FName;
  TElementType FElementType = etString;
};

class TXMLAttribute : public TXMLNamedObject, public TXMLValue {
 public:
  TXMLAttribute() = default;
  TXMLAttribute(std::u16string name, std::u16string value)
      : TXMLNamedObject(std::move(name)), TXMLValue(std::move(value)) {}

  // Default only when empty: white space is a value.
  std::u16string AsString(const std::u16string& Default) const { return AsWideString(Default); }
  // No trim: "42 " is no integer.
  int32_t AsInteger(int32_t Default) const;
  // These trim the value and keep the trimmed text.
  uint32_t AsDWORD(uint32_t Default);
  uint32_t AsDWORDHex(uint32_t Default);
  float AsSingle(float Default) const;
  // 0 when the value is no ISO 8601 date-time.
  TDateTime AsISODateTime(bool ReturnUTC) const;
};

// The attributes of one element, in document order; names may repeat.
class TXMLAttributes {
 public:
  TXMLAttribute& Add(const std::u16string& Name, const std::u16string& Value);
  TXMLAttribute& Add(std::u16string&& Name, std::u16string&& Value);
  // The first attribute named Name, or null.
  TXMLAttribute* Find(std::u16string_view Name) const;
  // By name, in the linguistic order of the user locale (stable).
  void Sort();
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Index 0 to Count-1; anything else raises std::out_of_range.
  TXMLAttribute& GetValue(int32_t Index) const;

 private:
  friend class TXMLElement;
  friend class TXMLUnicode;
  // Attributes are boxed: callers keep references while more are added.
  std::vector<std::unique_ptr<TXMLAttribute>> FItems;
};

// The text writer of one save, with the buffer in which the writer assembles each piece.
class TXMLStreamWriter : public TStreamWriter {
 private:
  std::u16string FOwnPiece;
  bool FBorrowed = false;

 public:
  TXMLStreamWriter(TStream& Stream, const TEncoding& Encoding, bool WritePreamble);
  ~TXMLStreamWriter() override;
  std::u16string& Piece;
};

class TXMLElement : public TXMLNamedObject {
 public:
  TXMLElement(const TXMLElement&) = delete;
  TXMLElement& operator=(const TXMLElement&) = delete;

  TXMLText& Text() { return FText; }
  const TXMLText& Text() const { return FText; }
  int32_t Count() const { return static_cast<int32_t>(FElements.size()); }
  int32_t GetElementCount() const { return Count(); }
  int32_t AttributeCount() const { return FAttributes.Count(); }
  int32_t GetAttributesCount() const { return FAttributes.Count(); }
  TXMLAttributes& Attributes() { return FAttributes; }
  const TXMLAttributes& Attributes() const { return FAttributes; }
  TXMLElement* Parent() const { return FParent; }
  TXMLUnicode* Owner() const { return FOwner; }
  // Position among the parent's children; -1 until added to a parent.
  int32_t Index() const { return FIndex; }

  void AddElement(TXMLElement* Element);
  // Index 0 to Count-1; anything else raises std::out_of_range.
  TXMLElement* GetElement(int32_t Index) const;
  int32_t IndexOf(const TXMLElement* Element) const;
  // Takes Element out of the children (the later ones move down); Element is not freed.
  void RemoveElement(TXMLElement* Element);
  // The first child named Name; with Recursive, depth-first, a child before its subtree.
  TXMLElement* Find(std::u16string_view Name, bool Recursive) const;
  TXMLElement* ByName(std::u16string_view Name) const { return Find(Name, false); }
  int32_t GetElementCountByName(std::u16string_view Name) const;

  // The first attribute named Name, or the document's shared empty attribute.
  TXMLAttribute& Attrib(std::u16string_view Name) const;
  bool AttribExists(std::u16string_view Name) const;
  TXMLAttribute& AddAttribute(const std::u16string& Name, const std::u16string& Value);
  TXMLAttribute& AddOrUpdateAttribute(const std::u16string& Name, const std::u16string& Value);
  void DeleteAttribute(TXMLAttribute* Attrib);
  void DeleteAttributeByName(std::u16string_view Name);

  // The Index-th child named Name, counting from 1; with Wrap an Index beyond their number starts
  // again from the first. Null when there is none.
  TXMLElement* ByNameIndexed(std::u16string_view Name, int32_t Index, bool Wrap) const;
  // Among the children named Name, those that match every field with its value (an attribute of
  // that name decides, else a child of that name by its text, else a dotted path); the
  // SearchIndex-th of them from 1, or the first when SearchIndex is -1. No fields match nothing.
  TXMLElement* ByNameSearch(std::u16string_view Name, const std::vector<std::u16string>& SearchFields,
                            const std::vector<std::u16string>& SearchValues, int32_t SearchIndex) const;

  // Deep-copies Source's children (and, with MergeAttributes, attributes, at every level) into
  // this element as plain elements of this element's document. A Source that is an ancestor of
  // this element is refused.
  void Merge(const TXMLElement* Source, bool MergeAttributes);
  // Deletes every child through the document, the last first.
  void ClearBeforeDestroy();

  // The element's own output steps: its text, and its text with the end tag when it has no
  // children. Both report whether they wrote anything.
  virtual bool WriteText(TXMLStreamWriter& Writer);
  virtual bool WriteTextAndEndTag(TXMLStreamWriter& Writer);

 protected:
  // Joins Parent's children (when given), not the document's element list.
  TXMLElement(TXMLUnicode* Owner, TXMLElement* Parent, std::u16string Name);
  virtual ~TXMLElement();

  bool FIsCDATA = false;

 private:
  friend class TXMLUnicode;

  TXMLElement* FParent;
  TXMLAttributes FAttributes;
  std::vector<TXMLElement*> FElements;
  TXMLText FText;
  TXMLUnicode* FOwner;
  int32_t FIndex = -1;
  size_t FListIndex = 0;  // position in the document's element list
};

// A CDATA section: an element named "#CDATA" whose text is the section's content. It is written
// as the section alone: attributes or children given to it are not written.
class TCDATAElement : public TXMLElement {
 public:
  bool WriteText(TXMLStreamWriter& Writer) override;
  bool WriteTextAndEndTag(TXMLStreamWriter& Writer) override;

 protected:
  TCDATAElement(TXMLUnicode* Owner, TXMLElement* Parent);

 private:
  friend class TXMLUnicode;
};

struct TDocType {
  std::u16string dtType;
  std::u16string dtVersion;
  std::u16string dtEncoding;
};
using PDocType = TDocType*;

// One XML document in memory. Not thread-safe: one thread uses a document at a time.
class TXMLUnicode : public TXMLBase {
 public:
  TXMLUnicode();
  ~TXMLUnicode() override;
  TXMLUnicode(const TXMLUnicode&) = delete;
  TXMLUnicode& operator=(const TXMLUnicode&) = delete;

  // Frees every element and resets the reader; keeps the bookmarks (emptied of freed elements),
  // LastError, the settings and the shared empty attribute and text.
  void Clear();
  // Makes this document a copy of xml by writing it and reading it back; null leaves it empty.
  void Assign(TXMLUnicode* xml);

  // Reading returns the message and empties it.
  std::u16string LastError();
  void SetLastError(const std::u16string& Value) { FLastError = Value; }
  PDocType DocType() { return &FDocType; }
  bool WriteDocType() const { return FWriteDocType; }
  void SetWriteDocType(bool Value) { FWriteDocType = Value; }
  const TEncoding* ForcedEncoding() const { return FForcedEncoding; }
  void SetForcedEncoding(const TEncoding* Value) { FForcedEncoding = Value; }
  bool WriteByteMarker() const { return FWriteByteMarker; }
  void SetWriteByteMarker(bool Value) { FWriteByteMarker = Value; }
  int32_t ElementsOpen() const { return FElementsOpen; }
  // Set by the reader when the root has been closed (EOF is a C macro, hence the name).
  bool IsEOF() const { return FEOF; }

  TXMLElement* Elements() const { return FRootElement; }
  TXMLElement* Root() const { return FRootElement; }

  // Current element. An element of another document is refused by both setters.
  TXMLElement* Current() const { return FCurrentElement; }
  void SetCurrent(TXMLElement* Element);
  // Null makes the root current; the first element made current in an empty document is the root.
  void SetCurrentElement(TXMLElement* Element);
  bool SetRoot();
  bool MoveTo(std::u16string_view Name, bool Recursive);
  bool Next(std::u16string_view Name);
  bool Up(uint16_t Levels);
  TXMLText& GetText();
  TXMLText& TextByName(std::u16string_view Name);
  TXMLAttribute& GetAttrib(std::u16string_view Name);
  bool AttribExists(std::u16string_view Name) const;
  bool ElementExists(std::u16string_view Name) const;

  // Backslash paths of child names below Element (below the root when Element is null); null
  // when a segment has no match. The Set forms make the result current, null included.
  TXMLElement* ByPath(const std::u16string& Path, TXMLElement* Element = nullptr);
  TXMLElement* SetPath(const std::u16string& Path);
  // Like ByPath from the root, with a position ("item<3>") or a search ("item<id=7;name=x<2>>")
  // in each segment.
  TXMLElement* ByPathIndexed(const std::u16string& Path, bool Wrap);
  TXMLElement* SetPathIndexed(const std::u16string& Path, bool Wrap);
  // How many children of the named element's parent share its name; 0 when the path leads nowhere.
  int32_t GetElementCountByPath(const std::u16string& Path);

  void PushBookMark();
  void PopBookMark();
  void ClearBookMarks();

  // Frees Element with all its descendants; null, the root and elements of another document
  // are refused.
  void DeleteElement(TXMLElement* Element);

  // Builder.
  TXMLElement* CreateAndReturnElement(const std::u16string& Name, const std::u16string& Value);
  void CreateElement(const std::u16string& Name, const std::u16string& Value) override;
  TXMLElement* CreateArray(const std::u16string& Name, const std::u16string& Value);
  void WriteElement(const std::u16string& Name, const std::u16string& Value, TElementType ElementType);
  void WriteCDATAElement(const std::u16string& Value);
  void CloseElement() override;
  void CloseArray() { CloseElement(); }

  using TXMLBase::AddAttrib;
  using TXMLBase::WriteElement;
  void AddAttrib(const std::u16string& Name, const std::u16string& Value) override;
  void AddAttrib(const std::u16string& Name, bool Value) override;
  void AddAttrib(const std::u16string& Name, int32_t Value) override;
  void AddAttrib(const std::u16string& Name, double Value) override;
  void AddAttrib(const std::u16string& Name, double Value, int32_t Digits) override;
  void AddAttrib(const std::u16string& Name, int64_t Value) override;
  void AddAttrib(const std::u16string& Name, const TGUID& Value) override;
  void AddAttribColor(const std::u16string& Name, uint32_t Value) override;
  void AddAttribHex(const std::u16string& Name, int32_t Value) override;
  void AddAttribISODate(const std::u16string& Name, TDateTime Value, bool IsUTC);
  void WriteElement(const std::u16string& Name, const std::u16string& Value) override;
  void WriteElement(const std::u16string& Name, const AnsiString& Value) override;
  void WriteElement(const std::u16string& Name, int32_t Value) override;
  void WriteElement(const std::u16string& Name, int64_t Value) override;
  void WriteElement(const std::u16string& Name, uint32_t Value) override;
  void WriteElement(const std::u16string& Name, double Value) override;
  void WriteElement(const std::u16string& Name, bool Value) override;
  void WriteElement(const std::u16string& Name, uint16_t Value) override;
  void WriteElement(const std::u16string& Name, const TGUID& Value) override;
  void WriteHex(const std::u16string& Name, uint32_t Value) override;
  void WriteHex(const std::u16string& Name, int64_t Value) override;
  void WriteDateTime(const std::u16string& Name, TDateTime Value) override;
  void WriteElementHex(const std::u16string& Name, uint32_t Value, int32_t Digits);
  void WriteElementBase64(const AnsiString& Name, const AnsiString& Value);

  // Writer. The stream forms write in ForcedEncoding (UTF-8 when none); a file is always UTF-8
  // with line breaks. False with LastError set when writing failed; what was written stays.
  bool SaveToStream(TStream& Stream, bool IncludeCRLF) override;
  // The saved bytes, also when the save failed.
  bool SaveToString(std::string& Value, bool IncludeCRLF);
  // The saved bytes read as UTF-16 little-endian units (a last odd byte dropped).
  bool SaveToWideString(std::u16string& Value, bool IncludeCRLF);
  bool SaveToFile(const std::u16string& Filename);
  // Every piece of output goes through here.
  virtual void WriteString(TXMLStreamWriter& Writer, std::u16string_view S);

  // Reader. Loading never clears the document: what is read joins what is there, and the parse
  // goes on where the last load stopped. Malformed text is no failure.
  // The file's text; false when it cannot be opened or read.
  virtual bool LoadFromFile(const std::u16string& Filename);
  // The stream's text from its position (MaxRead above 0: exactly that many bytes; false, with
  // nothing read, when fewer are left). False on any failure, or when the notifier asks to stop.
  virtual bool LoadFromStream(TStream& Stream, int32_t MaxRead = -1,
                              IXMLUnicodeProgressNotifier* ProgressNotifier = nullptr);
  // Size bytes at Buf (nothing when Size is 0 or below); a failure sets LastError.
  bool LoadFromBuffer(const void* Buf, int32_t Size, IXMLUnicodeProgressNotifier* ProgressNotifier = nullptr);
  // Size bytes from the stream's position (below 0: the rest), which then moves past them; false,
  // with nothing read, when fewer bytes are left.
  bool LoadFromMemoryStream(TMemoryStream& Stream, int32_t Size = -1);
  // One piece of a document that arrives in pieces; nothing once the root has been closed.
  void LoadFromSegment(const void* Buf, int32_t Size);
  bool LoadFromFileInMemory(const std::u16string& Filename);
  void LoadFromString(std::u16string_view Value);
  void LoadFromChar(char16_t Value);
  // Four hexadecimal digits per UTF-16 unit; a group that is not hexadecimal raises EConvertError.
  void LoadFromEncodedString(std::string_view Value);

 private:
  friend class TXMLElement;
  friend class TCDATAElement;
  // Read-only look at the element list, for the invariant checks of tests and fuzz targets.
  friend struct TXMLUnicodeInspector;

  void AppendToElementList(TXMLElement* Element);
  // A new element in a slot of the document's element storage, not yet in the element list.
  TXMLElement* ConstructElement(TXMLElement* Parent, const std::u16string& Name, bool CData);
  // The same, appended to the element list.
  TXMLElement* NewElement(TXMLElement* Parent, const std::u16string& Name, bool CData = false);
  void FreeElement(TXMLElement* Element);
  void* AllocElementSlot();
  void WriteDocument(TXMLStreamWriter& Writer, bool IncludeCRLF);
  // WriteDocument and the final flush; false with LastError set when a write failed.
  bool WriteAll(TXMLStreamWriter& Writer, bool IncludeCRLF);
  void WriteStartTag(TXMLStreamWriter& Writer, TXMLElement* Element);

  struct TLoadProgress {
    IXMLUnicodeProgressNotifier* Notifier;
    int64_t Count;
  };
  // Decodes and parses bytes; false when the notifier asked to stop.
  bool ParseBytes(TXMLTextDecoder& Decoder, const uint8_t* p, size_t n, TLoadProgress& Progress);
  bool ParseFinish(TXMLTextDecoder& Decoder, TLoadProgress& Progress);
  // Before a load of another kind: bytes of a character cut at the last segment's end read as an
  // incomplete character, as they would in one buffer.
  void EndSegments();
  bool ParseDecoded(const char16_t* p, size_t n, TLoadProgress& Progress);
  // The parser: ParseUnits gives the same result as ParseChar on each unit in turn, but takes
  // the runs that no rule looks into whole.
  void ParseUnits(const char16_t* p, size_t n);
  void ParseChar(char16_t c);
  bool MatchEnd(char16_t c, std::u16string_view Marker, int32_t& Counter);
  void MatchStart(char16_t c, std::u16string_view Marker, bool& Check, int32_t& Counter, bool& Flag);
  void FlushText();
  void EndOfTag();
  void OpenTag();
  void StartElement(std::u16string_view Name, std::u16string_view AttributeText);
  void ParseAttributes(std::u16string_view AttributeText);
  void CloseTag();
  void FinishCData();

  TXMLElement* FRootElement = nullptr;
  TXMLElement* FCurrentElement = nullptr;
  bool FEOF = false;
  int32_t FElementsOpen = 0;
  TDocType FDocType;
  TXMLAttribute FDummyAttrib;
  TXMLText FDummyText;
  std::vector<TXMLElement*> FBookMarks;
  std::u16string FLastError;
  // Every element of the document, the one owner through which elements are freed.
  std::vector<TXMLElement*> FElementList;
  // Element storage: slots carved from blocks that Clear releases together (a document is built
  // and freed as a whole far more often than element by element); a deleted element's slot is
  // used again.
  std::vector<std::unique_ptr<std::byte[]>> FSlotBlocks;
  std::byte* FNextSlot = nullptr;
  size_t FSlotsLeft = 0;
  size_t FNextBlockSlots = 4;
  std::vector<void*> FFreeSlots;
  bool FWriteDocType = true;
  const TEncoding* FForcedEncoding = nullptr;
  bool FWriteByteMarker = false;

  // Reader state. A counter is the 1-based index of the marker unit expected next.
  std::u16string FData;  // text since the last tag, the tag being read, or a section's content
  std::u16string FScratch;
  int32_t FCDataCounter = 1;
  bool FCheckForCData = false;
  bool FInCData = false;
  int32_t FCommentCounter = 1;
  bool FCheckForComment = false;
  bool FInComment = false;
  int32_t FDocTypeCounter = 1;
  bool FCheckForDocType = false;
  bool FInDocType = false;
  bool FInDocTypeData = false;
  bool FInTag = false;
  bool FInQuote = false;
  // LoadFromSegment's decoder: a character split between two segments reads whole; one cut at the
  // end of the last segment is finished by the next load of another kind.
  std::unique_ptr<TXMLTextDecoder> FSegmentDecoder;
};
