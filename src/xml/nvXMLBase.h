#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "DateTime.h"
#include "Guid.h"
#include "Streams.h"

// Text in the system ANSI code page (Windows-1252). A type of its own, so that an 8-bit string
// never competes with the UTF-16, Boolean and numeric overloads of the writers.
struct AnsiString {
  std::string Bytes;
  AnsiString() = default;
  explicit AnsiString(std::string bytes) : Bytes(std::move(bytes)) {}
};

// The abstract XML writing interface. The order of the pure virtual operations is part of the
// interface. Overriders that declare some of an overload set bring the rest in with
// `using TXMLBase::AddAttrib;` and `using TXMLBase::WriteElement;`.
class TXMLBase {
 public:
  virtual ~TXMLBase();

  virtual void AddAttrib(const std::u16string& Name, const std::u16string& Value) = 0;
  virtual void AddAttrib(const std::u16string& Name, bool Value) = 0;
  virtual void AddAttrib(const std::u16string& Name, int32_t Value) = 0;
  virtual void AddAttrib(const std::u16string& Name, double Value) = 0;
  virtual void AddAttrib(const std::u16string& Name, double Value, int32_t Digits) = 0;
  virtual void AddAttrib(const std::u16string& Name, int64_t Value) = 0;
  virtual void AddAttrib(const std::u16string& Name, const TGUID& Value) = 0;
  // Value is a colour with red in the lowest byte.
  virtual void AddAttribColor(const std::u16string& Name, uint32_t Value) = 0;
  virtual void AddAttribHex(const std::u16string& Name, int32_t Value) = 0;
  virtual void CreateElement(const std::u16string& Name, const std::u16string& Value) = 0;
  virtual void CloseElement() = 0;
  virtual void WriteElement(const std::u16string& Name, const std::u16string& Value) = 0;
  virtual void WriteElement(const std::u16string& Name, const AnsiString& Value) = 0;
  virtual void WriteElement(const std::u16string& Name, int32_t Value) = 0;
  virtual void WriteElement(const std::u16string& Name, int64_t Value) = 0;
  virtual void WriteElement(const std::u16string& Name, uint32_t Value) = 0;
  virtual void WriteElement(const std::u16string& Name, double Value) = 0;
  virtual void WriteElement(const std::u16string& Name, bool Value) = 0;
  virtual void WriteElement(const std::u16string& Name, uint16_t Value) = 0;
  virtual void WriteElement(const std::u16string& Name, const TGUID& Value) = 0;
  virtual void WriteHex(const std::u16string& Name, uint32_t Value) = 0;
  virtual void WriteHex(const std::u16string& Name, int64_t Value) = 0;
  virtual void WriteDateTime(const std::u16string& Name, TDateTime Value) = 0;
  virtual bool SaveToStream(TStream& Stream, bool IncludeCRLF) = 0;

  // A string literal would otherwise convert to bool: AddAttrib(u"type", u"remote") must write
  // "remote". Narrow literals are refused outright; ANSI text goes through AnsiString.
  void AddAttrib(const std::u16string& Name, const char16_t* Value) {
    AddAttrib(Name, std::u16string(Value ? Value : u""));
  }
  void AddAttrib(const std::u16string& Name, const char* Value) = delete;
  void WriteElement(const std::u16string& Name, const char16_t* Value) {
    WriteElement(Name, std::u16string(Value ? Value : u""));
  }
  void WriteElement(const std::u16string& Name, const char* Value) = delete;
};
