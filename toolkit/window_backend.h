// The window-system side of a toolkit window, behind a small interface so the rest of the
// toolkit (and silent runs) never touch GTK. One backend per shown window, owned by its
// WindowImplBase; main thread only.
#pragma once

#include <memory>
#include <string>

#include "toolkit/ui_types.h"

class CPaintManagerUI;

// What a backend reports back to its window.
class IWindowBackendHost {
 public:
  virtual ~IWindowBackendHost() = default;
  virtual CPaintManagerUI& BackendManager() = 0;
  // The user moved the window: the client's new top-left corner on screen.
  virtual void OnBackendMoved(int x, int y) = 0;
};

class IWindowBackend {
 public:
  virtual ~IWindowBackend() = default;
  // Places the client area at `client` (screen coordinates) and sizes it.
  virtual void SetGeometry(const UiRect& client) = 0;
  virtual void Show(bool show, bool take_focus) = 0;
  virtual void SetModal(bool modal) = 0;
  virtual void Minimize() = 0;
  virtual void Invalidate() = 0;
  // The usable area of the monitor the window is on.
  virtual UiRect MonitorWorkArea() const = 0;
  // Native children (edit entries) follow a new layout.
  virtual void SyncChildren() = 0;
};

// True once InitToolkitDisplay succeeded: windows get a real backend.
bool ToolkitHasDisplay();
// Connects to the display (GTK). False when there is none; windows then stay model-only.
// Silent runs never call it.
bool InitToolkitDisplay();

// A GTK window for `host`; `parent` (may be null) is the owner window's backend.
std::unique_ptr<IWindowBackend> CreateGtkWindowBackend(IWindowBackendHost& host,
                                                       IWindowBackend* parent,
                                                       const std::wstring& title,
                                                       const std::wstring& class_name);
