// The core library's exceptions: a numeric code, a message and the source location of the
// statement that threw, able to describe and log themselves. Thrown only by the core library
// (value misuse, file failures after opening); plain values, safe to copy to any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class IException : public std::exception {
 public:
  IException() = default;
  IException(int32_t code, std::wstring message);
  ~IException() override;

  // "[Exception]<file>(<line>): code:<code> errMsg:<message>".
  virtual std::wstring Describe() const;
  // Hook called by Report with the description; the base accepts it and returns true.
  virtual bool OnReport(const std::wstring& description);
  // Logs the description at ERRO (file and trace loggers), then calls OnReport. Returns true.
  virtual bool Report();

  int32_t code() const { return code_; }
  const std::wstring& message() const { return message_; }
  const std::wstring& file() const { return file_; }
  int32_t line() const { return line_; }

  void set_code(int32_t code) { code_ = code; }
  void set_message(std::wstring message);
  // Records the throw site; |file| is a narrow (UTF-8) source path such as __FILE__.
  void SetLocation(const char* file, int32_t line);

  // The UTF-8 form of the description, for generic std::exception handlers.
  const char* what() const noexcept override;

 private:
  int32_t code_ = 0;
  std::wstring message_;
  std::wstring file_;
  int32_t line_ = 0;
  mutable std::string what_;
};

// Misuse of a ProtoValue: wrong kind, index out of range. Codes: 1 index, 2 key, 3 typed
// accessor, 4 iterator key.
class ProtoValueException : public IException {
 public:
  using IException::IException;
};

// A file operation of CFileEx failed: the code is the system error code of the failed call, or
// kShortWrite when a write stored fewer bytes than asked.
class CFileExException : public IException {
 public:
  static constexpr int32_t kShortWrite = -12;
  using IException::IException;
};

// Builds an exception of |Type| with |code| and |message|, stamps the throw site and throws it.
#define MD_THROW(Type, code, message)            \
  do {                                           \
    Type md_throw_e_((code), (message));         \
    md_throw_e_.SetLocation(__FILE__, __LINE__); \
    throw md_throw_e_;                           \
  } while (0)
