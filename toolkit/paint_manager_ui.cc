/*
 * Runs one window's control tree. It loads or attaches the root, lays it out on size changes and
 * paints through CRenderer. It also tracks the hot and pushed controls for mouse input, maps
 * per-control timers onto host window timers, caches decoded PNG pictures and sends notifications.
 * Mouse handlers reach controls through FindInteractiveAt, so the nearest interactive ancestor
 * under the point becomes hot, pressed and clicked. Once teardown starts, destroying_ switches off
 * layout, invalidation and notification, and controls report hiding and removal back so that hot_,
 * pushed_ and timers_ drop them.
 */
#include "toolkit/paint_manager_ui.h"

#include <algorithm>
#include <cstring>

#include "toolkit/dialog_builder.h"
#include "toolkit/renderer.h"
#include "toolkit/skin_archive.h"
#include "toolkit/ui_log.h"
#include "toolkit/ui_text.h"

namespace {
// Control timers use window timer ids from here up, clear of the ids windows use themselves.
constexpr uintptr_t kControlTimerBase = 0x10000;

// Cursor over an in-memory PNG for cairo's stream reader; the data must outlive the decode.
struct PngReader {
  const std::string* data;
  size_t offset;
};

cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  // A read past the end fails the decode instead of returning short data.
  if (reader->offset + length > reader->data->size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, reader->data->data() + reader->offset, length);
  reader->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

bool IsAncestorOrSelf(const CControlUI* ancestor, const CControlUI* control) {
  for (const CControlUI* c = control; c; c = c->GetParent()) {
    if (c == ancestor) return true;
  }
  return false;
}

std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}
}  // namespace

// Host ids for control timers start at kControlTimerBase and only grow.
CPaintManagerUI::CPaintManagerUI() : next_timer_id_(kControlTimerBase) {}

CPaintManagerUI::~CPaintManagerUI() {
  // Set first so that controls destroyed with the tree cause no layout, repaint, notification or
  // second StopTimer.
  destroying_ = true;
  for (auto& [id, timer] : timers_) {
    if (timer_host_) timer_host_->StopTimer(id);
  }
  timers_.clear();
  // Cleared before the tree goes, so these fields do not point into destroyed controls.
  hot_ = pushed_ = nullptr;
  root_.reset();
  // Cached entries can be null for pictures that failed to load.
  for (auto& [name, surface] : images_) {
    if (surface) cairo_surface_destroy(surface);
  }
}

bool CPaintManagerUI::LoadLayout(const CSkinArchive& skin, std::string_view file) {
  skin_ = &skin;
  layout_file_ = std::string(file);
  std::unique_ptr<CControlUI> root = CDialogBuilder::Build(skin, file, &info_);
  bool ok = root != nullptr;
  // The root is attached even when null, so a failed load still drops the previous tree.
  AttachRoot(std::move(root));
  return ok;
}

void CPaintManagerUI::AttachRoot(std::unique_ptr<CControlUI> root) {
  hot_ = pushed_ = nullptr;
  root_ = std::move(root);
  if (root_) root_->SetManager(this, nullptr);
  // The layout's window size is used only while no client size has been set.
  if (client_.cx == 0 && client_.cy == 0) client_ = info_.size;
  NeedLayout();
}

CControlUI* CPaintManagerUI::FindControl(std::wstring_view name) const {
  if (!root_ || name.empty()) return nullptr;
  return root_->FindControl(name);
}

void CPaintManagerUI::SetClientSize(int cx, int cy) {
  if (client_.cx == cx && client_.cy == cy) return;
  client_ = {std::max(0, cx), std::max(0, cy)};
  NeedLayout();
}

void CPaintManagerUI::NeedLayout() {
  // in_layout_ turns layout requests raised during DoLayout into no-ops instead of recursing.
  if (!root_ || in_layout_ || destroying_) return;
  in_layout_ = true;
  root_->DoLayout({0, 0, client_.cx, client_.cy});
  in_layout_ = false;
  if (on_layout_) on_layout_();
  Invalidate();
}

void CPaintManagerUI::Invalidate() {
  if (on_invalidate_ && !destroying_) on_invalidate_();
}

void CPaintManagerUI::Paint(cairo_t* cr, const UiRect& clip) {
  if (!root_) return;
  // The clip is cut to the client area before CRenderer gets it.
  CRenderer renderer(cr, *this, clip.Intersect({0, 0, client_.cx, client_.cy}));
  root_->DoPaint(renderer);
}

CControlUI* CPaintManagerUI::FindInteractiveAt(int x, int y) const {
  if (!root_) return nullptr;
  // Starts at the deepest control at the point and walks up to the first interactive one.
  for (CControlUI* c = root_->FindControlAt(x, y); c; c = c->GetParent()) {
    if (c->IsInteractive()) return c;
  }
  return nullptr;
}

std::wstring CPaintManagerUI::GetToolTipAt(int x, int y) const {
  if (!root_) return L"";
  for (CControlUI* c = root_->FindControlAt(x, y); c; c = c->GetParent()) {
    if (!c->GetToolTip().empty()) return c->GetToolTip();
  }
  return L"";
}

void CPaintManagerUI::OnMouseMove(int x, int y) {
  CControlUI* over = FindInteractiveAt(x, y);
  if (pushed_) {
    // While pressed, only the pressed control can be hot.
    if (over != pushed_) over = nullptr;
  }
  // Example: pressing button A and then moving onto B leaves hot_ null until the mouse returns to
  // A.
  if (over == hot_) return;
  if (hot_) hot_->SetHot(false);
  hot_ = over;
  if (hot_) hot_->SetHot(true);
}

void CPaintManagerUI::OnMouseLeave() {
  if (hot_) hot_->SetHot(false);
  hot_ = nullptr;
}

bool CPaintManagerUI::OnButtonDown(int x, int y) {
  CControlUI* target = FindInteractiveAt(x, y);
  if (!target) return false;
  pushed_ = target;
  pushed_->SetPushed(true);
  // Updates hot_ so that the pressed control is also hot.
  OnMouseMove(x, y);
  return true;
}

void CPaintManagerUI::OnButtonUp(int x, int y) {
  CControlUI* target = pushed_;
  // Cleared before any callback, so OnMouseMove below treats the mouse as free.
  pushed_ = nullptr;
  if (!target) return;
  target->SetPushed(false);
  // A release clicks only if the control is still visible, enabled and under the point, and is the
  // top interactive control there.
  bool inside = target->IsVisibleOnScreen() && target->IsEnabled() &&
                target->GetPos().Contains(x, y) && FindInteractiveAt(x, y) == target;
  OnMouseMove(x, y);
  if (!inside) return;
  // OnClick runs before the "click" notification, so handlers already see an option's new state.
  target->OnClick();
  SendNotify(target, L"click");
}

bool CPaintManagerUI::IsCaptionAt(int x, int y) const {
  const UiRect& c = info_.caption;
  // right is measured from the client's right edge, while bottom is absolute. Caption 0,0,100,30
  // in a 400-wide client covers x 0..299 and y 0..29.
  bool in_caption = x >= c.left && x < client_.cx - c.right && y >= c.top && y < c.bottom;
  return in_caption && FindInteractiveAt(x, y) == nullptr;
}

void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  if (std::find(notifiers_.begin(), notifiers_.end(), notifier) == notifiers_.end())
    notifiers_.push_back(notifier);
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
  notifiers_.erase(std::remove(notifiers_.begin(), notifiers_.end(), notifier), notifiers_.end());
}

void CPaintManagerUI::SendNotify(CControlUI* sender, std::wstring_view type, uintptr_t wparam,
                                 intptr_t lparam) {
  if (destroying_) return;
  TNotifyUI msg{std::wstring(type), sender, wparam, lparam};
  // Iterates over a copy and rechecks membership, so a notifier removed by an earlier handler is
  // not called.
  std::vector<INotifyUI*> targets = notifiers_;  // a handler may unregister
  for (INotifyUI* n : targets) {
    if (std::find(notifiers_.begin(), notifiers_.end(), n) != notifiers_.end()) n->Notify(msg);
  }
}

bool CPaintManagerUI::SetTimer(CControlUI* control, uintptr_t id, uint32_t elapse_ms) {
  if (!control || !timer_host_) return false;
  uintptr_t host_id = 0;
  // Reuses the host id of an existing timer for the same control and id, so setting it again
  // restarts that timer instead of adding one.
  for (auto& [hid, timer] : timers_) {
    if (timer.control == control && timer.id == id) host_id = hid;
  }
  if (!host_id) host_id = next_timer_id_++;
  // If the host refuses, any existing entry for this pair is dropped as well.
  if (!timer_host_->StartTimer(host_id, elapse_ms)) {
    timers_.erase(host_id);
    return false;
  }
  timers_[host_id] = {control, id};
  return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, uintptr_t id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.control == control && it->second.id == id) {
      if (timer_host_) timer_host_->StopTimer(it->first);
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

bool CPaintManagerUI::OnHostTimer(uintptr_t host_id) {
  auto it = timers_.find(host_id);
  // Unknown ids at or above the base are still claimed as control timers; lower ids are left to
  // the window.
  if (it == timers_.end()) return host_id >= kControlTimerBase;
  // Copied because a notification handler may kill the timer and erase the entry.
  ControlTimer timer = it->second;
  SendNotify(timer.control, L"timer", timer.id);
  return true;
}

cairo_surface_t* CPaintManagerUI::GetImage(const std::string& file, const CControlUI* user) {
  // The lower-cased ASCII key makes names that differ only in case share one cache entry; the skin
  // is still read with the name as given.
  std::string key = LowerAscii(file);
  auto it = images_.find(key);
  if (it != images_.end()) return it->second;
  cairo_surface_t* surface = nullptr;
  std::optional<std::string> data = skin_ ? skin_->Read(file) : std::nullopt;
  if (!data) {
    ReportControlError(user, "missing picture '" + file + "'");
  } else {
    PngReader reader{&*data, 0};
    surface = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      surface = nullptr;
      ReportControlError(user, "picture '" + file + "' is not a readable PNG");
    }
  }
  // Failures are cached as null too, so a bad picture is read and logged only once.
  images_[key] = surface;
  return surface;
}

const UiFont& CPaintManagerUI::GetFont(int index) const {
  // Returned when neither the index nor the default font exists.
  static const UiFont kFallback;
  auto it = info_.fonts.find(index);
  if (it != info_.fonts.end()) return it->second;
  it = info_.fonts.find(info_.default_font);
  if (it != info_.fonts.end()) return it->second;
  return kFallback;
}

void CPaintManagerUI::ReportControlError(const CControlUI* control, const std::string& what) {
  std::wstring line =
      UiFromUtf8(layout_file_.empty() ? std::string("(no layout)") : layout_file_) + L": ";
  if (control) {
    line += L"control '" + control->GetName() + L"' (" + std::wstring(control->GetClass()) + L"): ";
  }
  line += UiFromUtf8(what);
  ReportOnce(line);
}

void CPaintManagerUI::ReportOnce(const std::wstring& line) {
  // insert reports false for a line that was already logged.
  if (!reported_.insert(line).second) return;
  UiLogError(line);
}

void CPaintManagerUI::OnControlHidden(CControlUI* control) {
  // Hiding an ancestor also hides the hot or pushed control, so the whole chain of parents is
  // checked.
  if (hot_ && IsAncestorOrSelf(control, hot_)) {
    hot_->SetHot(false);
    hot_ = nullptr;
  }
  if (pushed_ && IsAncestorOrSelf(control, pushed_)) {
    pushed_->SetPushed(false);
    pushed_ = nullptr;
  }
}

void CPaintManagerUI::OnControlRemoved(CControlUI* control) {
  // Only exact matches are cleared here.
  if (hot_ == control) hot_ = nullptr;
  if (pushed_ == control) pushed_ = nullptr;
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->second.control == control) {
      // During teardown the destructor has already stopped the host timers.
      if (timer_host_ && !destroying_) timer_host_->StopTimer(it->first);
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}
