// The base of every toolkit window: a concrete window names its class and skin file, sets
// itself up in InitWindow, sees window messages in HandleMessage and control notifications in
// Notify, and is told in OnFinalMessage that it is gone (where it may delete itself). The
// window is a message target of the platform's message loop (timers, posted messages) and,
// once the display is initialised, a real GTK window; without a display (silent runs) it is
// a model with the same geometry. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/message_loop.h"
#include "toolkit/notify_ui.h"
#include "toolkit/paint_manager_ui.h"
#include "toolkit/window_backend.h"

// Window style bits understood by Create.
inline constexpr uint32_t kWsPopup = 0x80000000u;
inline constexpr uint32_t kWsVisible = 0x10000000u;

class WindowImplBase : public INotifyUI, private ITimerHost, private IWindowBackendHost {
 public:
  WindowImplBase();
  ~WindowImplBase() override;
  WindowImplBase(const WindowImplBase&) = delete;
  WindowImplBase& operator=(const WindowImplBase&) = delete;

  // --- what a concrete window provides ---
  virtual std::wstring GetWindowClassName() const = 0;
  // Folder of the skin on disk; unused (layouts come from the skin archive).
  virtual std::wstring GetSkinFolder() const { return L""; }
  virtual std::wstring GetSkinFile() const = 0;
  // Called once at the end of Create, with the controls built.
  virtual void InitWindow() {}
  // Sees every window message first. Set `handled` to keep the toolkit's default handling
  // (timers of controls, kWmClose destroying the window) from running.
  virtual intptr_t HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam, bool& handled);
  // Control notifications. The default handling minimises for a click on `btn_min`; windows
  // that override it call WindowImplBase::Notify for what they do not handle.
  void Notify(TNotifyUI& msg) override;
  // Called after the window is destroyed; the object may delete itself here and must not be
  // touched by the toolkit afterwards.
  virtual void OnFinalMessage() {}

  // --- window operations ---
  // Builds the controls from the skin file and creates the window, hidden unless `style` has
  // kWsVisible; `parent` (may be null) owns it. A zero size takes the layout's size. False
  // when the layout yields no control at all (logged); the window then does not exist.
  bool Create(WindowImplBase* parent, std::wstring_view title, uint32_t style = kWsPopup,
              uint32_t ex_style = 0, int x = 0, int y = 0, int cx = 0, int cy = 0);
  bool IsCreated() const { return hwnd_ != nullptr; }
  // Centres the window on its monitor's work area.
  void CenterWindow();
  void ShowWindow(bool show = true, bool take_focus = true);
  bool IsWindowVisible() const { return visible_; }
  // Shows the window and runs a nested loop (timers and posted messages keep flowing) until
  // it is closed; returns the close result. The object may already be deleted when this
  // returns (see OnFinalMessage): the result is kept outside it.
  int ShowModal();
  // Asks the window to close with `result`: posts kWmClose(result). Returns false when the
  // window no longer exists.
  bool Close(int result = 1);
  void Minimize();
  bool IsMinimized() const { return minimized_; }
  // The client area in screen coordinates.
  UiRect GetWindowRect() const { return rect_; }
  // Moves and sizes the client area (screen coordinates); the tree is laid out again.
  void SetWindowPos(int x, int y, int cx, int cy);
  platform::WindowHandle GetHWND() const { return hwnd_; }
  CPaintManagerUI& GetPaintManager() { return manager_; }
  CControlUI* FindControl(std::wstring_view name) const { return manager_.FindControl(name); }
  const std::wstring& GetTitle() const { return title_; }

 protected:
  CPaintManagerUI manager_;

 private:
  struct ModalState {
    bool done = false;
    int result = 0;
  };

  intptr_t WindowProc(uint32_t msg, uintptr_t wparam, intptr_t lparam);
  void DestroyNow(int result);

  bool StartTimer(uintptr_t id, uint32_t elapse_ms) override;
  bool StopTimer(uintptr_t id) override;
  CPaintManagerUI& BackendManager() override { return manager_; }
  void OnBackendMoved(int x, int y) override;

  platform::WindowHandle hwnd_ = nullptr;
  std::unique_ptr<IWindowBackend> backend_;
  std::shared_ptr<ModalState> modal_;
  std::wstring title_;
  UiRect rect_;
  bool visible_ = false;
  bool minimized_ = false;
  bool destroying_ = false;
};
