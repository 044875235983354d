// The GTK 3 backend of toolkit windows: an undecorated toplevel (RGBA with shadow and rounded
// corners when a compositor is there), one drawing area painted by the renderer, native
// entries over the edit controls, caption dragging, hover / press / click and tooltips.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "toolkit/container_ui.h"
#include "toolkit/edit_ui.h"
#include "toolkit/offscreen_render.h"
#include "toolkit/paint_manager_ui.h"
#include "toolkit/ui_text.h"
#include "toolkit/window_backend.h"

namespace {

// Set only when gtk_init_check succeeds; without it no backend is created.
bool g_has_display = false;

class GtkEntryHost;

// One undecorated toplevel per toolkit window. fixed_ holds the drawing area at its origin and,
// put after it, one native entry per edit control. Pointer events arrive on the drawing area in
// window coordinates, and the handlers subtract border_ to turn them into client coordinates for
// the paint manager.
class GtkWindowBackend : public IWindowBackend {
 public:
  GtkWindowBackend(IWindowBackendHost& host, GtkWindowBackend* parent, const std::wstring& title,
                   const std::wstring& class_name);
  ~GtkWindowBackend() override;

  void SetGeometry(const UiRect& client) override;
  void Show(bool show, bool take_focus) override;
  void SetModal(bool modal) override { gtk_window_set_modal(GTK_WINDOW(window_), modal); }
  void Minimize() override { gtk_window_iconify(GTK_WINDOW(window_)); }
  void Invalidate() override {
    if (area_) gtk_widget_queue_draw(area_);
  }
  UiRect MonitorWorkArea() const override;
  void SyncChildren() override;

  GtkWidget* window() const { return window_; }

 private:
  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean OnPress(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean OnRelease(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer self);
  static gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer self);
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self);
  // Returning TRUE keeps GTK from destroying the window when the window manager asks to close it.
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer) {
    return TRUE;
  }  // closes by its own logic
  static gboolean OnQueryTooltip(GtkWidget*, gint x, gint y, gboolean, GtkTooltip* tip,
                                 gpointer self);

  void CollectEdits(CControlUI* control, std::vector<CEditUI*>* out);

  IWindowBackendHost& host_;
  CPaintManagerUI& manager_;
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* area_ = nullptr;
  UiRect border_;  // shadow around the client (zero without a compositor)
  // Client rectangle in screen coordinates, without the border; kept in step by SetGeometry, drags
  // and configure events.
  UiRect client_;
  bool shown_ = false;
  // While true, motion moves the window instead of reaching the paint manager, and the next left
  // release only ends the drag.
  bool dragging_ = false;
  double drag_root_x_ = 0, drag_root_y_ = 0;
  // Window position at the press; during a drag the new position is this plus the pointer's travel
  // since drag_root_x_/drag_root_y_.
  int drag_win_x_ = 0, drag_win_y_ = 0;
  // One host per edit control now in the tree, keyed by the control; SyncChildren adds and drops
  // them.
  std::map<CEditUI*, std::unique_ptr<GtkEntryHost>> entries_;
};

// A native entry laid over one edit control.
class GtkEntryHost : public IEditHost {
 public:
  // Styles the entry to blend into the drawn edit: no frame, a transparent background, the
  // control's font and its left and right text padding. The color is read as ARGB, so 0x80FF0000
  // becomes rgba(255,0,0,0.502).
  GtkEntryHost(CEditUI* edit, GtkWidget* fixed, CPaintManagerUI& manager)
      : edit_(edit), fixed_(fixed) {
    entry_ = gtk_entry_new();
    gtk_entry_set_has_frame(GTK_ENTRY(entry_), FALSE);
    gtk_entry_set_max_length(GTK_ENTRY(entry_), edit->GetMaxChar());
    const UiFont& font = manager.GetFont(edit->GetFont());
    uint32_t c = edit->GetTextColor();
    char css[512];
    std::snprintf(
        css, sizeof(css),
        "entry { background: transparent; border: none; box-shadow: none; outline: none;"
        " min-height: 0; padding: 0 %dpx 0 %dpx; font-family: \"%s\", \"WenQuanYi Micro Hei\";"
        " font-size: %dpx; color: rgba(%u,%u,%u,%.3f); }",
        edit->GetTextPadding().right, edit->GetTextPadding().left, font.family.c_str(), font.size,
        (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, ((c >> 24) & 0xFF) / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(entry_),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps its own reference to the provider.
    g_object_unref(provider);
    gtk_fixed_put(GTK_FIXED(fixed_), entry_, 0, 0);
    // Filled before the changed handler is connected, so the initial text is never reported as
    // typed.
    SetEntryText(edit->GetText());
    g_signal_connect(entry_, "changed", G_CALLBACK(OnChanged), this);
    edit_->SetEditHost(this);
  }
  // Clears the edit's pointer and disconnects the handler so neither side calls into a destroyed
  // host; the entry widget itself stays in the fixed container.
  ~GtkEntryHost() override {
    edit_->SetEditHost(nullptr);
    g_signal_handlers_disconnect_by_data(entry_, this);
  }

  // Equal text is skipped, so no changed signal fires. Otherwise setting_ makes OnChanged ignore
  // the signal that gtk_entry_set_text raises, so text set by code never comes back through
  // OnTextTyped.
  void SetEntryText(const std::wstring& text) override {
    std::string utf8 = UiToUtf8(text);
    if (utf8 == gtk_entry_get_text(GTK_ENTRY(entry_))) return;
    setting_ = true;
    gtk_entry_set_text(GTK_ENTRY(entry_), utf8.c_str());
    setting_ = false;
  }

  // rc is in fixed coordinates, i.e. the client position shifted by the border; a hidden control
  // or an empty rect hides the entry.
  void Place(const UiRect& rc, bool visible) {
    if (visible && !rc.IsEmpty()) {
      gtk_fixed_move(GTK_FIXED(fixed_), entry_, rc.left, rc.top);
      gtk_widget_set_size_request(entry_, rc.width(), rc.height());
      gtk_widget_show(entry_);
    } else {
      gtk_widget_hide(entry_);
    }
  }

 private:
  static void OnChanged(GtkEditable*, gpointer self) {
    auto* host = static_cast<GtkEntryHost*>(self);
    if (host->setting_) return;
    host->edit_->OnTextTyped(UiFromUtf8(gtk_entry_get_text(GTK_ENTRY(host->entry_))));
  }

  CEditUI* edit_;
  GtkWidget* fixed_;
  GtkWidget* entry_ = nullptr;  // owned by the fixed container
  bool setting_ = false;
};

// ref_sink gives the backend its own reference to the toplevel, which the destructor drops after
// destroying it.
GtkWindowBackend::GtkWindowBackend(IWindowBackendHost& host, GtkWindowBackend* parent,
                                   const std::wstring& title, const std::wstring& class_name)
    : host_(host), manager_(host.BackendManager()) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), UiToUtf8(title).c_str());
  std::string wm_class = UiToUtf8(class_name);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(GTK_WINDOW(window_), wm_class.c_str(), wm_class.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_widget_set_app_paintable(window_, TRUE);
  // An RGBA visual is used only on a composited screen; only then, and only with a shadow image,
  // does border_ take the shadow corner.
  GdkScreen* screen = gtk_widget_get_screen(window_);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
      rgba && gdk_screen_is_composited(screen)) {
    gtk_widget_set_visual(window_, rgba);
    border_ = manager_.info().shadow_image.empty() ? UiRect{} : manager_.info().shadow_corner;
  }
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(parent->window()));
  fixed_ = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window_), fixed_);
  area_ = gtk_drawing_area_new();
  // A drawing area gets none of these pointer events unless it asks for them.
  gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                   GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
  gtk_widget_set_has_tooltip(area_, TRUE);
  gtk_fixed_put(GTK_FIXED(fixed_), area_, 0, 0);
  g_signal_connect(area_, "draw", G_CALLBACK(OnDraw), this);
  g_signal_connect(area_, "button-press-event", G_CALLBACK(OnPress), this);
  g_signal_connect(area_, "button-release-event", G_CALLBACK(OnRelease), this);
  g_signal_connect(area_, "motion-notify-event", G_CALLBACK(OnMotion), this);
  g_signal_connect(area_, "leave-notify-event", G_CALLBACK(OnLeave), this);
  g_signal_connect(area_, "query-tooltip", G_CALLBACK(OnQueryTooltip), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(OnConfigure), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  gtk_widget_show(fixed_);
  gtk_widget_show(area_);
  SyncChildren();
}

// Entries are cleared first, while their widgets still exist, so each edit's host pointer is
// reset; the handlers are cut so destroying the window calls nothing on this object.
GtkWindowBackend::~GtkWindowBackend() {
  entries_.clear();
  g_signal_handlers_disconnect_by_data(area_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

// The window is the client plus the border on each side: a 400 by 300 client at (100,50) with a
// 10-pixel border gives a 420 by 320 window at (90,40).
void GtkWindowBackend::SetGeometry(const UiRect& client) {
  client_ = client;
  int w = client.width() + border_.left + border_.right;
  int h = client.height() + border_.top + border_.bottom;
  gtk_widget_set_size_request(area_, w, h);
  gtk_widget_set_size_request(fixed_, w, h);
  gtk_window_resize(GTK_WINDOW(window_), w, h);
  gtk_window_move(GTK_WINDOW(window_), client.left - border_.left, client.top - border_.top);
  SyncChildren();
  Invalidate();
}

void GtkWindowBackend::Show(bool show, bool take_focus) {
  shown_ = show;
  if (!show) {
    gtk_widget_hide(window_);
    return;
  }
  gtk_window_set_accept_focus(GTK_WINDOW(window_), take_focus);
  gtk_widget_show(window_);
  gtk_window_move(GTK_WINDOW(window_), client_.left - border_.left, client_.top - border_.top);
  if (take_focus) gtk_window_present(GTK_WINDOW(window_));
  SyncChildren();
}

// Tries the monitor holding the window (once it has a GdkWindow), then the primary, then the
// first; with none it returns a fixed 1024 by 768 rect.
UiRect GtkWindowBackend::MonitorWorkArea() const {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* w = gtk_widget_get_window(window_))
    monitor = gdk_display_get_monitor_at_window(display, w);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {0, 0, 1024, 768};
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  return {r.x, r.y, r.x + r.width, r.y + r.height};
}

void GtkWindowBackend::CollectEdits(CControlUI* control, std::vector<CEditUI*>* out) {
  if (!control) return;
  if (auto* edit = dynamic_cast<CEditUI*>(control)) out->push_back(edit);
  if (auto* container = dynamic_cast<CContainerUI*>(control)) {
    for (int i = 0; i < container->GetCount(); ++i) CollectEdits(container->GetItemAt(i), out);
  }
}

// Hosts of edits that have left the tree are destroyed first. Each remaining edit then gets a host
// if it lacks one and is placed at its current position.
void GtkWindowBackend::SyncChildren() {
  std::vector<CEditUI*> edits;
  CollectEdits(manager_.GetRoot(), &edits);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (std::find(edits.begin(), edits.end(), it->first) == edits.end()) it = entries_.erase(it);
    else ++it;
  }
  for (CEditUI* edit : edits) {
    auto& entry = entries_[edit];
    if (!entry) entry = std::make_unique<GtkEntryHost>(edit, fixed_, manager_);
    entry->Place(edit->GetPos().Offset(border_.left, border_.top), edit->IsVisibleOnScreen());
  }
}

// The SOURCE operator replaces every pixel with full transparency instead of blending, so on an
// RGBA window the shadow area starts see-through on each frame.
gboolean GtkWindowBackend::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* b = static_cast<GtkWindowBackend*>(self);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  PaintWindowFrame(cr, b->manager_, b->border_ != UiRect{});
  return TRUE;
}

gboolean GtkWindowBackend::OnPress(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* b = static_cast<GtkWindowBackend*>(self);
  // Only single left presses count; other buttons and double or triple clicks are swallowed.
  if (e->button != 1 || e->type != GDK_BUTTON_PRESS) return TRUE;
  int x = static_cast<int>(e->x) - b->border_.left;
  int y = static_cast<int>(e->y) - b->border_.top;
  // A control that takes the press wins; a drag starts only on caption area that no control
  // claimed.
  if (b->manager_.OnButtonDown(x, y)) return TRUE;
  if (b->manager_.IsCaptionAt(x, y)) {
    b->dragging_ = true;
    b->drag_root_x_ = e->x_root;
    b->drag_root_y_ = e->y_root;
    gtk_window_get_position(GTK_WINDOW(b->window_), &b->drag_win_x_, &b->drag_win_y_);
  }
  return TRUE;
}

gboolean GtkWindowBackend::OnRelease(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* b = static_cast<GtkWindowBackend*>(self);
  if (e->button != 1) return TRUE;
  // The release that ends a drag is not passed on, so dragging by the caption never clicks
  // anything.
  if (b->dragging_) {
    b->dragging_ = false;
    return TRUE;
  }
  b->manager_.OnButtonUp(static_cast<int>(e->x) - b->border_.left,
                         static_cast<int>(e->y) - b->border_.top);
  return TRUE;
}

gboolean GtkWindowBackend::OnMotion(GtkWidget*, GdkEventMotion* e, gpointer self) {
  auto* b = static_cast<GtkWindowBackend*>(self);
  if (b->dragging_) {
    // With the window at (100,80) and the press at root (500,300), a pointer at (530,290) moves
    // the window to (130,70); client_ follows, and the host is told the new client origin.
    int nx = b->drag_win_x_ + static_cast<int>(e->x_root - b->drag_root_x_);
    int ny = b->drag_win_y_ + static_cast<int>(e->y_root - b->drag_root_y_);
    gtk_window_move(GTK_WINDOW(b->window_), nx, ny);
    b->client_ = b->client_.Offset(nx + b->border_.left - b->client_.left,
                                   ny + b->border_.top - b->client_.top);
    b->host_.OnBackendMoved(b->client_.left, b->client_.top);
    return TRUE;
  }
  b->manager_.OnMouseMove(static_cast<int>(e->x) - b->border_.left,
                          static_cast<int>(e->y) - b->border_.top);
  return TRUE;
}

gboolean GtkWindowBackend::OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer self) {
  auto* b = static_cast<GtkWindowBackend*>(self);
  // Crossings caused by grabs are ignored; FALSE lets GTK go on handling the event.
  if (e->mode == GDK_CROSSING_NORMAL) b->manager_.OnMouseLeave();
  return FALSE;
}

gboolean GtkWindowBackend::OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  auto* b = static_cast<GtkWindowBackend*>(self);
  // Adds the border to the outer position to get the client origin; the host hears only of real
  // changes, so a move already recorded by a drag is not reported twice.
  int x = e->x + b->border_.left;
  int y = e->y + b->border_.top;
  if (x != b->client_.left || y != b->client_.top) {
    b->client_ = b->client_.Offset(x - b->client_.left, y - b->client_.top);
    b->host_.OnBackendMoved(x, y);
  }
  return FALSE;
}

gboolean GtkWindowBackend::OnQueryTooltip(GtkWidget*, gint x, gint y, gboolean, GtkTooltip* tip,
                                          gpointer self) {
  auto* b = static_cast<GtkWindowBackend*>(self);
  std::wstring text = b->manager_.GetToolTipAt(x - b->border_.left, y - b->border_.top);
  // An empty text returns FALSE, so no tooltip is shown.
  if (text.empty()) return FALSE;
  gtk_tooltip_set_text(tip, UiToUtf8(text).c_str());
  return TRUE;
}

}  // namespace

bool ToolkitHasDisplay() { return g_has_display; }

bool InitToolkitDisplay() {
  if (g_has_display) return true;
  // After a failure, the next call tries again.
  g_has_display = gtk_init_check(nullptr, nullptr);
  return g_has_display;
}

std::unique_ptr<IWindowBackend> CreateGtkWindowBackend(IWindowBackendHost& host,
                                                       IWindowBackend* parent,
                                                       const std::wstring& title,
                                                       const std::wstring& class_name) {
  // Without a display there is no backend; parent is taken to be a GtkWindowBackend.
  if (!g_has_display) return nullptr;
  return std::make_unique<GtkWindowBackend>(host, static_cast<GtkWindowBackend*>(parent), title,
                                            class_name);
}
