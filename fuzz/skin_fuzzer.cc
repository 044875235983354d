// Fuzz target of the skin loader, offscreen: input that starts like a zip archive is opened as
// a skin archive and its two layouts are built; any other input is a layout file placed in a
// copy of the program's skin (so its pictures resolve). The window is laid out, drawn with its
// shadow and hit-tested.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/scratch_dir.h"
#include "toolkit/offscreen_render.h"
#include "toolkit/paint_manager_ui.h"
#include "toolkit/skin_archive.h"
#include "toolkit/ui_log.h"

namespace {

constexpr std::string_view kZipMagic = "PK\x03\x04";
constexpr const char* kLayoutFile = "fuzz.xml";
std::string g_skin_dir;  // copy of the program's skin; the layout under test is added to it

void BuildAndDraw(const CSkinArchive& skin, std::string_view file) {
  CPaintManagerUI manager;
  manager.LoadLayout(skin, file);
  RenderWindow(manager, true);
  const UiSize client = manager.GetClientSize();
  const int x = client.cx / 2;
  const int y = client.cy / 2;
  manager.OnMouseMove(x, y);
  manager.GetToolTipAt(x, y);
  manager.IsCaptionAt(x, y);
  if (manager.OnButtonDown(x, y)) manager.OnButtonUp(x, y);
  manager.OnMouseLeave();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = fuzz::MakeScratchDir("skin");
  setenv("MINI_DOWNLOADER_ROOT", (dir + "/root").c_str(), 1);
  g_skin_dir = dir + "/skin";
  std::filesystem::copy(MD_FUZZ_SKIN_DIR, g_skin_dir);
  // Bad skins are reported line by line; the fuzzer's own output is enough.
  SetUiLogSink([](const std::wstring&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.starts_with(kZipMagic)) {
    std::unique_ptr<CSkinArchive> skin = CSkinArchive::FromZip(bytes);
    BuildAndDraw(*skin, "InstallPackages.xml");
    BuildAndDraw(*skin, "MessageBox.xml");
    return 0;
  }
  const std::string path = g_skin_dir + "/" + kLayoutFile;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  BuildAndDraw(*CSkinArchive::FromFolder(g_skin_dir), kLayoutFile);
  return 0;
}
