#pragma once
// The exception types of the framework layer. Messages are 8-bit code page 949 text,
// as the rest of the console's strings (see ansi_string.h).
#include <exception>
#include <string>

#include "platform/ansi_string.h"

// Base of every failure the framework reports to the operator.
class Exception : public std::exception {
 public:
  explicit Exception(AnsiString message) : message_(std::move(message)) {}
  const AnsiString& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  AnsiString message_;
};

// A field whose text is not an integer.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};
