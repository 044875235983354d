// Control notifications: what happened ("click", "timer", "textchanged", "selectchanged"),
// to which control, with two message-style parameters (the timer id for "timer"). Delivered
// synchronously on the main thread to the window's notification handler.
#pragma once

#include <cstdint>
#include <string>

class CControlUI;

struct TNotifyUI {
  std::wstring type;
  CControlUI* sender = nullptr;  // valid for the duration of the call
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
};

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};
