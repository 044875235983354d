// Builds a control tree and the window attributes from a layout XML file of the skin. The
// vocabulary: <Window> (size, mininfo, maxinfo, caption, bktrans, shadowimage, shadowcorner,
// roundcorner) with <Font id name size bold italic underline default> and one root control;
// controls <Control> <Label> <Button> <Option> <Edit> <Progress> and containers
// <VerticalLayout> <HorizontalLayout> <TabLayout>. Anything wrong is logged as
// "<file>:<line>: <what>" and skipped; the rest is built. Main thread.
#pragma once

#include <memory>
#include <string_view>

#include "toolkit/control_ui.h"

class CSkinArchive;
struct UiWindowInfo;

class CDialogBuilder {
 public:
  // The root control of `file` in `skin`, with the window attributes written into *info.
  // Null when the file is missing or holds no control at all.
  static std::unique_ptr<CControlUI> Build(const CSkinArchive& skin, std::string_view file,
                                           UiWindowInfo* info);
  // The same from layout text already in memory; `file` names it in log lines.
  static std::unique_ptr<CControlUI> BuildFromText(std::string_view xml, std::string_view file,
                                                   UiWindowInfo* info);
  // A new control of the element name ("Button"), or null for an unknown name.
  static std::unique_ptr<CControlUI> CreateControl(std::string_view element);
};
