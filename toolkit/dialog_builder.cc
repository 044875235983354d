/*
 * Turns layout XML into a control tree plus window settings, logging each problem as file:line and
 * building whatever still makes sense. BuildFromText parses with pugixml and requires a top-level
 * <Window>. ReadWindow reads the window's attributes into *info, ReadFont reads each <Font> child,
 * and the first other child that builds becomes the root through BuildControl. BuildControl
 * recurses with a depth counter and uses CreateControl to map element names to controls.
 * BuildContext pairs the file name with a view of the source text so each log line can name the
 * line of the offending node.
 */
#include "toolkit/dialog_builder.h"

#include <pugixml.hpp>

#include <algorithm>
#include <string>

#include "toolkit/container_ui.h"
#include "toolkit/edit_ui.h"
#include "toolkit/label_ui.h"
#include "toolkit/paint_manager_ui.h"
#include "toolkit/progress_ui.h"
#include "toolkit/skin_archive.h"
#include "toolkit/ui_log.h"
#include "toolkit/ui_text.h"

namespace {

// Deeper trees than this are not layouts but damage (or an attack on the stack): cut there.
constexpr int kMaxDepth = 64;
// A window side beyond this is a typo, not a window.
constexpr int kMaxWindowSide = 8192;

// Holds what error lines need; text_ only views the caller's layout text, so a context must not
// outlive that text, as in BuildFromText where both live in the same call.
class BuildContext {
 public:
  BuildContext(std::string_view file, std::string_view text) : file_(file), text_(text) {}

  int LineOf(ptrdiff_t offset) const {
    if (offset < 0) return 0;
    size_t end = std::min(static_cast<size_t>(offset), text_.size());
    return 1 + static_cast<int>(
                   std::count(text_.begin(), text_.begin() + static_cast<ptrdiff_t>(end), '\n'));
  }

  void Error(const pugi::xml_node& node, const std::string& what) const {
    UiLogError(UiFromUtf8(file_ + ":" + std::to_string(LineOf(node.offset_debug())) + ": " + what));
  }

  void Error(ptrdiff_t offset, const std::string& what) const {
    UiLogError(UiFromUtf8(file_ + ":" + std::to_string(LineOf(offset)) + ": " + what));
  }

 private:
  std::string file_;
  std::string_view text_;
};

// Yields e.g. <Button name='ok'>, or just <Label> when there is no name attribute.
std::string Describe(const pugi::xml_node& node) {
  std::string d = std::string("<") + node.name();
  if (pugi::xml_attribute name = node.attribute("name"))
    d += std::string(" name='") + name.value() + "'";
  return d + ">";
}

// A font without an id attribute takes the count of fonts already in info->fonts as its id;
// unknown attributes and bad values are logged but never stop the font from being stored.
void ReadFont(const BuildContext& ctx, const pugi::xml_node& node, UiWindowInfo* info) {
  UiFont font;
  int id = static_cast<int>(info->fonts.size());
  bool is_default = false;
  for (pugi::xml_attribute a : node.attributes()) {
    std::string_view name = a.name();
    std::string_view value = a.value();
    bool ok = true;
    if (name == "id") ok = ParseUiInt(value, &id) && id >= 0;
    else if (name == "name") font.family = value;
    else if (name == "size") ok = ParseUiInt(value, &font.size) && font.size > 0;
    else if (name == "bold") ok = ParseUiBool(value, &font.bold);
    else if (name == "italic") ok = ParseUiBool(value, &font.italic);
    else if (name == "underline") ok = ParseUiBool(value, &font.underline);
    else if (name == "default") ok = ParseUiBool(value, &is_default);
    else {
      ctx.Error(node, "unknown attribute '" + std::string(name) + "' on <Font>");
      continue;
    }
    if (!ok)
      ctx.Error(node, "bad value " + std::string(name) + "='" + std::string(value) + "' on <Font>");
  }
  // A size that ends up zero or negative here still yields a usable font.
  if (font.size <= 0) font.size = 12;
  // A repeated id replaces the earlier font, and the last <Font> marked default decides the
  // default.
  info->fonts[id] = font;
  if (is_default) info->default_font = id;
}

// Only size is range-checked before it reaches info: both sides must lie in 1..kMaxWindowSide, so
// a 0 by 600 size is logged and the earlier size kept. The other attributes are parsed straight
// into info's fields.
void ReadWindow(const BuildContext& ctx, const pugi::xml_node& node, UiWindowInfo* info) {
  for (pugi::xml_attribute a : node.attributes()) {
    std::string_view name = a.name();
    std::string_view value = a.value();
    bool ok = true;
    if (name == "size") {
      UiSize size;
      ok = ParseUiSize(value, &size) && size.cx > 0 && size.cy > 0 && size.cx <= kMaxWindowSide &&
           size.cy <= kMaxWindowSide;
      if (ok) info->size = size;
    } else if (name == "mininfo") ok = ParseUiSize(value, &info->min_size);
    else if (name == "maxinfo") ok = ParseUiSize(value, &info->max_size);
    else if (name == "caption") ok = ParseUiRect(value, &info->caption);
    else if (name == "bktrans") ok = ParseUiBool(value, &info->bk_trans);
    else if (name == "shadowimage") info->shadow_image = UiFromUtf8(value);
    else if (name == "shadowcorner") ok = ParseUiRect(value, &info->shadow_corner);
    else if (name == "roundcorner") ok = ParseUiSize(value, &info->round_corner);
    else {
      ctx.Error(node, "unknown attribute '" + std::string(name) + "' on <Window>");
      continue;
    }
    if (!ok)
      ctx.Error(node,
                "bad value " + std::string(name) + "='" + std::string(value) + "' on <Window>");
  }
}

std::unique_ptr<CControlUI> BuildControl(const BuildContext& ctx, const pugi::xml_node& node,
                                         int depth) {
  // The root arrives with depth 1, so kMaxDepth levels can be built; an element at level 65 is
  // dropped along with its whole subtree.
  if (depth > kMaxDepth) {
    ctx.Error(node, "controls nested deeper than " + std::to_string(kMaxDepth) + "; " +
                        Describe(node) + " skipped");
    return nullptr;
  }
  std::unique_ptr<CControlUI> control = CDialogBuilder::CreateControl(node.name());
  if (!control) {
    ctx.Error(node, "unknown control " + Describe(node) + " skipped");
    return nullptr;
  }
  // Each attribute is judged by the control's own SetAttribute in document order; a failure is
  // logged and the rest still apply.
  for (pugi::xml_attribute a : node.attributes()) {
    if (!control->SetAttribute(a.name(), a.value())) {
      ctx.Error(node, "unknown attribute or bad value " + std::string(a.name()) + "='" + a.value() +
                          "' on " + Describe(node));
    }
  }
  // Only containers take children; non-element nodes are passed over, and a child that fails to
  // build is left out while its siblings are still added.
  auto* container = dynamic_cast<CContainerUI*>(control.get());
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (!container) {
      ctx.Error(child, Describe(node) + " cannot hold children; " + Describe(child) + " skipped");
      continue;
    }
    if (auto built = BuildControl(ctx, child, depth + 1)) container->Add(std::move(built));
  }
  // Checked after the children are added, because attributes, a selection among them, are applied
  // before any page exists; a TabLayout with two pages and a selection of 5 shows page 0, while
  // one with no pages is left alone.
  if (auto* tab = dynamic_cast<CTabLayoutUI*>(control.get())) {
    if (tab->GetCurSel() >= tab->GetCount() && tab->GetCount() > 0) {
      ctx.Error(node, "selectedid beyond the pages of " + Describe(node) + "; page 0 shown");
      tab->SelectItem(0);
    }
  }
  return control;
}

}  // namespace

// Names are matched exactly, so <button> gives null and the caller logs it as an unknown control.
std::unique_ptr<CControlUI> CDialogBuilder::CreateControl(std::string_view element) {
  if (element == "Control") return std::make_unique<CControlUI>();
  if (element == "Label" || element == "Text") return std::make_unique<CLabelUI>();
  if (element == "Button") return std::make_unique<CButtonUI>();
  if (element == "Option") return std::make_unique<COptionUI>();
  if (element == "Edit") return std::make_unique<CEditUI>();
  if (element == "Progress") return std::make_unique<CProgressUI>();
  if (element == "VerticalLayout") return std::make_unique<CVerticalLayoutUI>();
  if (element == "HorizontalLayout") return std::make_unique<CHorizontalLayoutUI>();
  if (element == "TabLayout") return std::make_unique<CTabLayoutUI>();
  if (element == "Container") return std::make_unique<CContainerUI>();
  return nullptr;
}

// A file the skin cannot read is logged with the skin's label and returns null without touching
// *info.
std::unique_ptr<CControlUI> CDialogBuilder::Build(const CSkinArchive& skin, std::string_view file,
                                                  UiWindowInfo* info) {
  std::optional<std::string> text = skin.Read(file);
  if (!text) {
    UiLogError(UiFromUtf8(std::string(file) + ": layout not found in " + skin.label()));
    return nullptr;
  }
  return BuildFromText(*text, file, info);
}

std::unique_ptr<CControlUI> CDialogBuilder::BuildFromText(std::string_view xml,
                                                          std::string_view file,
                                                          UiWindowInfo* info) {
  BuildContext ctx(file, xml);
  pugi::xml_document doc;
  pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    // pugixml keeps what it read before the error; build from that.
    ctx.Error(parsed.offset, std::string("malformed layout: ") + parsed.description());
  }
  // Only a <Window> at the top level counts; without one nothing is built and *info is left
  // untouched.
  pugi::xml_node window = doc.child("Window");
  if (!window) {
    ctx.Error(0, "no <Window> element");
    return nullptr;
  }
  ReadWindow(ctx, window, info);
  std::unique_ptr<CControlUI> root;
  // A <Font> is read wherever it sits among the children, even after the root. A control that
  // fails to build leaves root null, so an unknown <Foo> followed by <VerticalLayout> still yields
  // the layout.
  for (pugi::xml_node child : window.children()) {
    if (child.type() != pugi::node_element) continue;
    std::string_view name = child.name();
    if (name == "Font") {
      ReadFont(ctx, child, info);
      continue;
    }
    if (root) {
      ctx.Error(child, "a window has one root control; " + Describe(child) + " skipped");
      continue;
    }
    root = BuildControl(ctx, child, 1);
  }
  if (!root) ctx.Error(window, "the window has no control");
  return root;
}
