// mini_skin: renders a layout of the installer's skin to PNG without a display, so a designer
// sees a change without running the installer, and redraws the skin's pictures from source.
//
//   mini_skin render LAYOUT OUT.png [--set NAME.ATTR=VALUE]... [--select TAB=INDEX]
//                    [--size W,H] [--skin FOLDER|ARCHIVE.zip] [--shadow]
//   mini_skin paint FOLDER
//
// --set applies any layout attribute to the named control, as the program does at run time
// (e.g. --set "pro_InstallProgress.foreimage=file='progress_fore.png' dest='0,0,200,6'");
// --select shows a page of a tab layout; --size gives the window another client size (the
// installer shrinks on its progress page); --shadow draws the shadow and rounded corners.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/container_ui.h"
#include "toolkit/offscreen_render.h"
#include "toolkit/paint_manager_ui.h"
#include "toolkit/skin_archive.h"
#include "toolkit/ui_text.h"
#include "toolkit/ui_types.h"
#include "tools/mini_skin/skin_painter.h"

namespace {

int Usage() {
  std::fprintf(
      stderr,
      "usage: mini_skin render LAYOUT OUT.png [--set NAME.ATTR=VALUE]... [--select TAB=INDEX]\n"
      "                        [--size W,H] [--skin FOLDER|ARCHIVE.zip] [--shadow]\n"
      "       mini_skin paint FOLDER\n");
  return 2;
}

// The skin named on the command line, else the one linked into the program, else the source
// folder this tool was built from.
std::unique_ptr<CSkinArchive> LoadSkin(const std::string& path) {
  if (!path.empty()) {
    if (path.size() > 4 && path.substr(path.size() - 4) == ".zip") {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      return CSkinArchive::FromZip(bytes.str(), path);
    }
    return CSkinArchive::FromFolder(path);
  }
  return nullptr;
}

int Render(int argc, char** argv) {
  if (argc < 4) return Usage();
  std::string layout = argv[2];
  std::string out = argv[3];
  std::vector<std::string> sets;
  std::vector<std::string> selects;
  std::string skin_path;
  std::string size_text;
  bool shadow = false;
  for (int i = 4; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--set" || arg == "--select" || arg == "--skin" || arg == "--size") &&
        i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--set") sets.push_back(value);
      else if (arg == "--select") selects.push_back(value);
      else if (arg == "--size") size_text = value;
      else skin_path = value;
    } else if (arg == "--shadow") {
      shadow = true;
    } else {
      std::fprintf(stderr, "mini_skin: unknown argument '%s'\n", arg.c_str());
      return Usage();
    }
  }
  std::unique_ptr<CSkinArchive> skin = LoadSkin(skin_path);
  const CSkinArchive* source = skin.get();
  if (!source) {
    source = &CSkinArchive::Default();
    if (!source->Read(layout)) {
      skin = CSkinArchive::FromFolder(MD_SKIN_SOURCE_DIR);
      source = skin.get();
    }
  }
  CPaintManagerUI manager;
  if (!manager.LoadLayout(*source, layout)) {
    std::fprintf(stderr, "mini_skin: no window could be built from '%s'\n", layout.c_str());
    return 1;
  }
  int status = 0;
  if (!size_text.empty()) {
    UiSize size;
    if (!ParseUiSize(size_text, &size) || size.cx <= 0 || size.cy <= 0) {
      std::fprintf(stderr, "mini_skin: --size %s: expected W,H\n", size_text.c_str());
      return Usage();
    }
    manager.SetClientSize(size.cx, size.cy);
  }
  for (const std::string& s : selects) {
    size_t eq = s.find('=');
    int index = -1;
    if (eq != std::string::npos) index = std::atoi(s.c_str() + eq + 1);
    auto* tab = eq == std::string::npos
                    ? nullptr
                    : dynamic_cast<CTabLayoutUI*>(manager.FindControl(UiFromUtf8(s.substr(0, eq))));
    if (!tab || !tab->SelectItem(index)) {
      std::fprintf(stderr, "mini_skin: --select %s: no such tab layout or page\n", s.c_str());
      status = 1;
    }
  }
  for (const std::string& s : sets) {
    size_t dot = s.find('.');
    size_t eq = s.find('=', dot == std::string::npos ? 0 : dot);
    if (dot == std::string::npos || eq == std::string::npos || dot == 0) {
      std::fprintf(stderr, "mini_skin: --set %s: expected NAME.ATTR=VALUE\n", s.c_str());
      status = 1;
      continue;
    }
    CControlUI* control = manager.FindControl(UiFromUtf8(s.substr(0, dot)));
    if (!control) {
      std::fprintf(stderr, "mini_skin: --set %s: no control named '%s'\n", s.c_str(),
                   s.substr(0, dot).c_str());
      status = 1;
      continue;
    }
    if (!control->SetAttribute(s.substr(dot + 1, eq - dot - 1), s.substr(eq + 1))) {
      std::fprintf(stderr, "mini_skin: --set %s: unknown attribute or bad value\n", s.c_str());
      status = 1;
    }
  }
  CairoSurfacePtr image = RenderWindow(manager, shadow);
  if (!WritePng(image.get(), out)) {
    std::fprintf(stderr, "mini_skin: cannot write '%s'\n", out.c_str());
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  if (std::strcmp(argv[1], "render") == 0) return Render(argc, argv);
  if (std::strcmp(argv[1], "paint") == 0 && argc == 3) return PaintSkinPictures(argv[2]) ? 0 : 1;
  return Usage();
}
