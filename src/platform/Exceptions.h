#pragma once
#include <stdexcept>
#include <string>

#include "TextCodec.h"

// The error object of the platform: a message text, readable as UTF-16.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
  explicit Exception(const std::u16string& msg) : std::runtime_error(Utf16ToUtf8(msg)) {}
  std::u16string Message() const { return Utf8ToUtf16(what()); }
};

class EStreamError : public Exception {
  using Exception::Exception;
};
class EFOpenError : public EStreamError {
  using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
  using EStreamError::EStreamError;
};
class EConvertError : public Exception {
  using Exception::Exception;
};

// The message text of any caught exception.
std::u16string ExceptionMessage(const std::exception& e);
