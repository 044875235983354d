// The heart of one window: its control tree and window attributes from the layout, its fonts
// and pictures, layout on resize, painting through CRenderer, mouse state (hot, pushed,
// clicks), per-control timers and the notifications that go to the window. Works without any
// window system, so offscreen renders and tests drive it directly. Owned by its window (or a
// tool); main thread only.
#pragma once

#include <cairo.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/control_ui.h"
#include "toolkit/notify_ui.h"
#include "toolkit/ui_types.h"

class CSkinArchive;

struct UiFont {
  std::string family = "宋体";
  int size = 12;  // pixel height of the characters
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

// The window element of a layout.
struct UiWindowInfo {
  UiSize size{400, 300};
  UiSize min_size;
  UiSize max_size;
  // Caption area: left, top, right (distance from the right edge) and bottom (absolute);
  // pressing the mouse there, outside interactive controls, drags the window.
  UiRect caption;
  bool bk_trans = false;
  std::wstring shadow_image;  // picture drawn around the window
  UiRect shadow_corner;       // nine-slice corners of the shadow = its width on each side
  UiSize round_corner;        // ellipse size of the rounded window corners
  std::map<int, UiFont> fonts;
  int default_font = 0;
};

// Starts and stops the window timers behind per-control timers (implemented by the window).
class ITimerHost {
 public:
  virtual ~ITimerHost() = default;
  virtual bool StartTimer(uintptr_t id, uint32_t elapse_ms) = 0;
  virtual bool StopTimer(uintptr_t id) = 0;
};

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // Builds the tree of layout `file` from `skin`. A missing or malformed file is logged; what
  // could be read is kept. False when no control at all could be built.
  bool LoadLayout(const CSkinArchive& skin, std::string_view file);
  // Takes a tree built elsewhere (the skin stays the one given to LoadLayout, if any).
  void AttachRoot(std::unique_ptr<CControlUI> root);
  CControlUI* GetRoot() const { return root_.get(); }
  const UiWindowInfo& info() const { return info_; }
  UiWindowInfo& info() { return info_; }
  const std::string& layout_file() const { return layout_file_; }

  // The control with that name; null when absent.
  CControlUI* FindControl(std::wstring_view name) const;

  // The client size: the root fills it. Lays the tree out again when it changes.
  void SetClientSize(int cx, int cy);
  UiSize GetClientSize() const { return client_; }
  // Lays the whole tree out now (done automatically whenever a control asks for it).
  void NeedLayout();
  void Invalidate();
  // Paints the client area (origin at 0,0) onto `cr`; only `clip` needs to be drawn.
  void Paint(cairo_t* cr, const UiRect& clip);
  // Paints the client area onto `cr` in full (offscreen renders).
  void Paint(cairo_t* cr) { Paint(cr, {0, 0, client_.cx, client_.cy}); }

  // Mouse input in client coordinates. OnButtonDown returns true when an interactive control
  // took the press. A click is a press and release on the same control.
  void OnMouseMove(int x, int y);
  void OnMouseLeave();
  bool OnButtonDown(int x, int y);
  void OnButtonUp(int x, int y);
  // True when a press at (x, y) drags the window: inside the caption area and not on an
  // interactive control.
  bool IsCaptionAt(int x, int y) const;
  // The interactive control under (x, y), or null.
  CControlUI* FindInteractiveAt(int x, int y) const;
  CControlUI* GetHot() const { return hot_; }
  // The tooltip shown at (x, y): that of the deepest control there that has one; empty if none.
  std::wstring GetToolTipAt(int x, int y) const;

  // Notification targets (not owned; they unregister before they go away).
  void AddNotifier(INotifyUI* notifier);
  void RemoveNotifier(INotifyUI* notifier);
  // Sends a notification of `type` from `sender` to every notifier, synchronously.
  void SendNotify(CControlUI* sender, std::wstring_view type, uintptr_t wparam = 0,
                  intptr_t lparam = 0);

  // Per-control timers: every `elapse_ms` the control sends "timer" with `id` as wparam.
  // False without a timer host (no window) or when the host refuses.
  bool SetTimer(CControlUI* control, uintptr_t id, uint32_t elapse_ms);
  bool KillTimer(CControlUI* control, uintptr_t id);
  void SetTimerHost(ITimerHost* host) { timer_host_ = host; }
  // Called by the window for its timer `host_id`; true when it was a control timer.
  bool OnHostTimer(uintptr_t host_id);

  // The picture `file` of the skin, decoded once; null (and one log line naming `user`) when
  // the skin has no such picture or it cannot be decoded. Owned by the manager.
  cairo_surface_t* GetImage(const std::string& file, const CControlUI* user);
  // The font of `index`, the default font for -1 or an unknown index.
  const UiFont& GetFont(int index) const;

  // Logs one line about a control ("<layout>: control 'name' (Kind): what"), once.
  void ReportControlError(const CControlUI* control, const std::string& what);
  // Logs a line once per manager.
  void ReportOnce(const std::wstring& line);

  // Hooks of the window backend: a repaint is needed; the tree was laid out again.
  void SetInvalidateHandler(std::function<void()> handler) { on_invalidate_ = std::move(handler); }
  void SetLayoutHandler(std::function<void()> handler) { on_layout_ = std::move(handler); }

  // Bookkeeping called by controls.
  void OnControlHidden(CControlUI* control);
  void OnControlRemoved(CControlUI* control);

 private:
  struct ControlTimer {
    CControlUI* control;
    uintptr_t id;
  };

  const CSkinArchive* skin_ = nullptr;  // not owned; outlives the window
  std::string layout_file_;
  UiWindowInfo info_;
  std::unique_ptr<CControlUI> root_;
  UiSize client_;
  bool in_layout_ = false;
  CControlUI* hot_ = nullptr;
  CControlUI* pushed_ = nullptr;
  std::vector<INotifyUI*> notifiers_;
  ITimerHost* timer_host_ = nullptr;
  std::map<uintptr_t, ControlTimer> timers_;
  uintptr_t next_timer_id_;
  std::unordered_map<std::string, cairo_surface_t*> images_;
  std::set<std::wstring> reported_;
  std::function<void()> on_invalidate_;
  std::function<void()> on_layout_;
  bool destroying_ = false;
};
