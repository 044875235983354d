// The single-line edit control. Drawn by the renderer like a label (background picture and
// text) when there is no window system; in a real window the backend lays a native entry over
// it through `IEditHost`. Setting the text, from code or by typing, sends "textchanged".
// Owned by its container; main thread only.
#pragma once

#include "toolkit/label_ui.h"

// What the window backend provides for a native entry bound to an edit control.
class IEditHost {
 public:
  virtual ~IEditHost() = default;
  // Shows `text` in the native entry without reporting it back as typed.
  virtual void SetEntryText(const std::wstring& text) = 0;
};

class CEditUI : public CLabelUI {
 public:
  CEditUI();
  ~CEditUI() override;
  std::wstring_view GetClass() const override { return L"Edit"; }

  // Replaces the text and sends "textchanged" (also when the text is the same).
  void SetText(std::wstring_view text) override;
  // Called by the backend when the user changed the native entry's text.
  void OnTextTyped(std::wstring_view text);

  void SetEditHost(IEditHost* host) { host_ = host; }
  IEditHost* GetEditHost() const { return host_; }
  int GetMaxChar() const { return max_char_; }

  bool IsInteractive() const override { return enabled_; }
  bool SetAttribute(std::string_view name, std::string_view value) override;

 protected:
  void PaintText(CRenderer& renderer) override;

 private:
  IEditHost* host_ = nullptr;  // not owned; the backend clears it before it goes away
  int max_char_ = 255;
};
