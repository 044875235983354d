/*
 * Ties a paint manager, filled from a layout in the default skin, to a platform message window
 * and, when a display exists, to a GTK backend. Close posts kWmClose, and WindowProc turns it into
 * DestroyNow. DestroyNow finishes any pending modal loop with the result, tears down the backend
 * and the handle, and calls OnFinalMessage last. The destroying_ flag keeps later messages and
 * Close calls from re-entering teardown.
 */
#include "toolkit/window_impl_base.h"

#include "toolkit/skin_archive.h"
#include "toolkit/ui_log.h"
#include "toolkit/ui_text.h"

namespace {
// Where a window is centred when there is no display to ask.
constexpr UiRect kNominalWorkArea{0, 0, 1280, 1024};
}  // namespace

WindowImplBase::WindowImplBase() = default;

WindowImplBase::~WindowImplBase() {
  // The manager is detached before the backend goes, so no repaint or layout callback can reach a
  // freed backend.
  manager_.RemoveNotifier(this);
  manager_.SetTimerHost(nullptr);
  manager_.SetInvalidateHandler({});
  manager_.SetLayoutHandler({});
  backend_.reset();
  if (hwnd_) {
    platform::WindowHandle hwnd = hwnd_;
    hwnd_ = nullptr;
    destroying_ = true;
    platform::DestroyWindow(hwnd);
  }
  // Marking the shared modal state done lets a running modal loop's predicate end even though this
  // window is gone.
  if (modal_ && !modal_->done) {
    modal_->done = true;
  }
}

intptr_t WindowImplBase::HandleMessage(uint32_t, uintptr_t, intptr_t, bool& handled) {
  handled = false;
  return 0;
}

void WindowImplBase::Notify(TNotifyUI& msg) {
  if (msg.type == L"click" && msg.sender && msg.sender->GetName() == L"btn_min") Minimize();
}

bool WindowImplBase::Create(WindowImplBase* parent, std::wstring_view title, uint32_t style,
                            uint32_t, int x, int y, int cx, int cy) {
  // A second Create on a live window does nothing and reports success.
  if (hwnd_) return true;
  title_ = title;
  if (!manager_.LoadLayout(CSkinArchive::Default(), UiToUtf8(GetSkinFile()))) {
    UiLogError(L"window '" + GetWindowClassName() + L"': no control could be built from " +
               GetSkinFile());
    return false;
  }
  const UiWindowInfo& info = manager_.info();
  // A size of zero or less falls back to the layout's own size.
  int w = cx > 0 ? cx : info.size.cx;
  int h = cy > 0 ? cy : info.size.cy;
  rect_ = {x, y, x + w, y + h};
  manager_.SetClientSize(w, h);
  manager_.AddNotifier(this);
  manager_.SetTimerHost(this);
  hwnd_ = platform::CreateMessageWindow(
      [this](platform::WindowHandle, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
        return WindowProc(msg, wparam, lparam);
      });
  backend_ = CreateGtkWindowBackend(*this, parent ? parent->backend_.get() : nullptr, title_,
                                    GetWindowClassName());
  // Without a display there is no backend and the window stays model-only, though its geometry is
  // still kept in rect_.
  if (backend_) {
    manager_.SetInvalidateHandler([this] { backend_->Invalidate(); });
    manager_.SetLayoutHandler([this] { backend_->SyncChildren(); });
    backend_->SetGeometry(rect_);
  }
  InitWindow();
  if (style & kWsVisible) ShowWindow(true);
  return true;
}

void WindowImplBase::CenterWindow() {
  UiRect area = backend_ ? backend_->MonitorWorkArea() : kNominalWorkArea;
  int w = rect_.width();
  int h = rect_.height();
  int x = area.left + (area.width() - w) / 2;
  int y = area.top + (area.height() - h) / 2;
  // Example: a 400x300 window in the nominal 1280x1024 area goes to 440,362; a window larger than
  // the area is pinned at the area's top-left instead.
  SetWindowPos(std::max(area.left, x), std::max(area.top, y), w, h);
}

void WindowImplBase::ShowWindow(bool show, bool take_focus) {
  if (!hwnd_) return;
  visible_ = show;
  if (show) minimized_ = false;
  if (backend_) backend_->Show(show, take_focus);
}

int WindowImplBase::ShowModal() {
  if (!hwnd_) return 0;
  // The loop's predicate shares ownership of the state, so the state stays valid even if the
  // window is destroyed during the loop.
  auto state = std::make_shared<ModalState>();
  modal_ = state;
  if (backend_) backend_->SetModal(true);
  ShowWindow(true);
  bool ended_by_close = platform::RunModalLoop([state] { return state->done; });
  if (!ended_by_close && !state->done) {
    // The program is quitting underneath the dialog: close it the way Cancel would.
    Close(2);
    return 2;
  }
  return state->result;
}

bool WindowImplBase::Close(int result) {
  if (!hwnd_ || destroying_) return false;
  return platform::PostMessage(hwnd_, platform::kWmClose, static_cast<uintptr_t>(result), 0);
}

void WindowImplBase::Minimize() {
  minimized_ = true;
  if (backend_) backend_->Minimize();
}

void WindowImplBase::SetWindowPos(int x, int y, int cx, int cy) {
  rect_ = {x, y, x + std::max(0, cx), y + std::max(0, cy)};
  manager_.SetClientSize(rect_.width(), rect_.height());
  if (backend_) backend_->SetGeometry(rect_);
}

intptr_t WindowImplBase::WindowProc(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  // During teardown, only the destroy message still reaches HandleMessage.
  if (destroying_ && msg != platform::kWmDestroy) return 0;
  bool handled = false;
  intptr_t result = HandleMessage(msg, wparam, lparam, handled);
  if (handled) return result;
  switch (msg) {
    case platform::kWmTimer: manager_.OnHostTimer(wparam); return 0;
    case platform::kWmClose: DestroyNow(static_cast<int>(wparam)); return 0;
    default: return 0;
  }
}

void WindowImplBase::DestroyNow(int result) {
  if (destroying_) return;
  destroying_ = true;
  visible_ = false;
  if (modal_) {
    modal_->result = result;
    modal_->done = true;
    // Dropping the state after setting done means the destructor later finds no modal state to
    // touch.
    modal_.reset();
  }
  manager_.SetInvalidateHandler({});
  manager_.SetLayoutHandler({});
  backend_.reset();
  platform::WindowHandle hwnd = hwnd_;
  hwnd_ = nullptr;
  platform::DestroyWindow(hwnd);
  // Last: the window may delete itself here.
  OnFinalMessage();
}

bool WindowImplBase::StartTimer(uintptr_t id, uint32_t elapse_ms) {
  if (!hwnd_) return false;
  return platform::SetTimer(hwnd_, id, elapse_ms) != 0;
}

bool WindowImplBase::StopTimer(uintptr_t id) {
  if (!hwnd_) return false;
  return platform::KillTimer(hwnd_, id);
}

void WindowImplBase::OnBackendMoved(int x, int y) {
  // Only the origin moves and the size stays the same; nothing is sent back to the backend that
  // reported the move.
  rect_ = rect_.Offset(x - rect_.left, y - rect_.top);
}
