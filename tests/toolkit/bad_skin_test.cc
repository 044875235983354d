// Bad skins: malformed layouts, unknown controls and attributes, missing pictures and damaged
// archives give one clear line naming the file and the place; the rest is built and drawn.
#include <gtest/gtest.h>

#include <zip.h>

#include "tests/toolkit/toolkit_test_util.h"
#include "toolkit/image_attribute.h"
#include "toolkit/offscreen_render.h"
#include "toolkit/paint_manager_ui.h"
#include "toolkit/ui_types.h"

namespace {

using toolkit_test::ErrorLines;
using toolkit_test::FixtureSkin;

// This is opaque red, the same value as bkcolor="#FFFF0000" on the valid control in each layout.
constexpr uint32_t kRed = 0xFFFF0000;

// Each case pairs a faulty layout with the text fragments its logged error is checked for using
// ErrorLines::Has.
struct BadLayout {
  const char* label;
  const char* xml;
  std::initializer_list<std::wstring> expected_line;
  bool red_box_drawn;  // the valid control before / beside the fault still draws
};

TEST(BadSkin, LayoutFaultsAreLoggedWithFileAndLineAndTheRestDraws) {
  const BadLayout cases[] = {
      {"unknown control",
       "<Window size=\"40,40\">\n<VerticalLayout>\n<Control name=\"red\" float=\"true\" "
       "pos=\"0,0,10,10\" "
       "bkcolor=\"#FFFF0000\"/>\n<Slider name=\"s\"/>\n</VerticalLayout>\n</Window>",
       {L"bad.xml:4:", L"unknown control", L"Slider"},
       true},
      {"unknown attribute",
       "<Window size=\"40,40\">\n<VerticalLayout>\n<Control name=\"red\" float=\"true\" "
       "pos=\"0,0,10,10\" "
       "bkcolor=\"#FFFF0000\" sparkle=\"yes\"/>\n</VerticalLayout>\n</Window>",
       {L"bad.xml:3:", L"sparkle", L"red"},
       true},
      {"bad value",
       "<Window size=\"40,40\">\n<VerticalLayout>\n<Control name=\"red\" float=\"true\" "
       "pos=\"0,0,10,10\" "
       "bkcolor=\"#FFFF0000\" width=\"wide\"/>\n</VerticalLayout>\n</Window>",
       {L"bad.xml:3:", L"width='wide'"},
       true},
      {"malformed xml",
       "<Window size=\"40,40\">\n<VerticalLayout>\n<Control name=\"red\" float=\"true\" "
       "pos=\"0,0,10,10\" "
       "bkcolor=\"#FFFF0000\"/>\n<Label text=\"unclosed>\n</VerticalLayout>\n",
       {L"bad.xml:", L"malformed layout"},
       true},
      {"missing picture",
       "<Window size=\"40,40\">\n<VerticalLayout>\n<Control name=\"red\" float=\"true\" "
       "pos=\"0,0,10,10\" "
       "bkcolor=\"#FFFF0000\"/>\n<Control name=\"pic\" "
       "bkimage=\"gone.png\"/>\n</VerticalLayout>\n</Window>",
       {L"bad.xml", L"missing picture 'gone.png'", L"pic"},
       true},
      {"bad picture string",
       "<Window size=\"40,40\">\n<VerticalLayout>\n<Control name=\"red\" float=\"true\" "
       "pos=\"0,0,10,10\" "
       "bkcolor=\"#FFFF0000\"/>\n<Control name=\"pic\" float=\"true\" pos=\"20,20,30,30\" "
       "bkimage=\"file='p.png' dest='1,2'\"/>\n</VerticalLayout>\n"
       "</Window>",
       {L"bad.xml", L"pic", L"bad rectangle dest='1,2'"},
       true},
      {"no window element", "<Dialog/>", {L"bad.xml:", L"no <Window>"}, false},
  };
  // Only the "no window element" case fails to build. In every other case the control at pos
  // 0,0,10,10 still paints pixel (5,5) red.
  for (const BadLayout& c : cases) {
    SCOPED_TRACE(c.label);
    FixtureSkin skin;
    // The green p.png lets the "bad picture string" case resolve its file. Its only fault is
    // dest='1,2', which has two numbers instead of four.
    skin.AddPicture("p.png", 4, 4, [](int, int) { return 0xFF00FF00u; });
    skin.AddText("bad.xml", c.xml);
    auto archive = skin.Open();
    // The collector is created before the load and checked only after rendering, so messages from
    // both steps are candidates.
    ErrorLines errors;
    CPaintManagerUI m;
    bool built = m.LoadLayout(*archive, "bad.xml");
    // The render runs even when the load failed, so drawing after a bad layout is exercised in
    // every case.
    auto img = RenderWindow(m, false);
    EXPECT_TRUE(errors.Has(c.expected_line)) << errors.Dump();
    EXPECT_EQ(built, c.red_box_drawn);
    if (c.red_box_drawn) {
      EXPECT_EQ(PixelAt(img.get(), 5, 5), kRed);
    }
  }
}

TEST(BadSkin, AbsurdNestingAndSizesAreCutNotFollowed) {
  std::string deep = "<Window size=\"99999,20\">\n<VerticalLayout bkcolor=\"#FFFF0000\">";
  for (int i = 0; i < 100000; ++i) deep += "<HorizontalLayout>";
  for (int i = 0; i < 100000; ++i) deep += "</HorizontalLayout>";
  deep += "</VerticalLayout></Window>";
  FixtureSkin skin;
  skin.AddText("deep.xml", deep);
  auto archive = skin.Open();
  ErrorLines errors;
  CPaintManagerUI m;
  ASSERT_TRUE(m.LoadLayout(*archive, "deep.xml"));
  EXPECT_TRUE(errors.Has({L"deep.xml:2:", L"nested deeper"})) << errors.Dump();
  EXPECT_TRUE(errors.Has({L"deep.xml:1:", L"size='99999,20'"})) << errors.Dump();
  // The rejected size is not clamped; the window keeps the default 400,300.
  EXPECT_EQ(m.info().size, (UiSize{400, 300}));  // the default size stays
  auto img = RenderWindow(m, false);
  EXPECT_EQ(PixelAt(img.get(), 5, 5), kRed);
}

// Numbers beyond int (or at its ends, where widths and sums overflow) are clamped to the
// layout range instead of wrapping or being refused.
TEST(BadSkin, HugeNumbersAreClampedToTheLayoutRange) {
  const struct {
    const char* text;
    int expected;
  } numbers[] = {
      {"2147483647", kUiNumberLimit},
      {"-2147483648", -kUiNumberLimit},
      {"99999999999999999999", kUiNumberLimit},
      {"-99999999999999999999", -kUiNumberLimit},
      {"+100001", kUiNumberLimit},
      {" 640 ", 640},
  };
  // Every text must parse. Values past the limit in either direction, including both int extremes,
  // come back as ±kUiNumberLimit, and surrounding spaces are ignored.
  for (const auto& n : numbers) {
    int v = 0;
    EXPECT_TRUE(ParseUiInt(n.text, &v)) << n.text;
    EXPECT_EQ(v, n.expected) << n.text;
  }

  FixtureSkin skin;
  // Used raw, these values would overflow int: a pos spanning both int ends, two int-max widths
  // summed in one row, and a full-range progress. No error may name huge.xml, so the clamping is
  // silent.
  skin.AddText(
      "huge.xml",
      "<Window size=\"40,40\" caption=\"0,0,2147483647,-2147483648\">\n"
      "<HorizontalLayout>\n"
      "<Control name=\"wide\" float=\"true\" pos=\"-2147483648,0,2147483647,0\"/>\n"
      "<Control name=\"a\" width=\"2147483647\"/><Control name=\"b\" width=\"2147483647\"/>\n"
      "<Progress name=\"p\" min=\"-2147483648\" max=\"2147483647\" value=\"5\" "
      "foreimage=\"p.png\"/>\n"
      "</HorizontalLayout>\n</Window>");
  skin.AddPicture("p.png", 4, 4, [](int, int) { return 0xFF00FF00u; });
  auto archive = skin.Open();
  ErrorLines errors;
  CPaintManagerUI m;
  ASSERT_TRUE(m.LoadLayout(*archive, "huge.xml"));
  RenderWindow(m, true);
  // Each end of pos is clamped on its own, giving a width of 2 * kUiNumberLimit.
  EXPECT_EQ(m.FindControl(L"wide")->GetPos().width(), 2 * kUiNumberLimit);
  // b sits right after a, whose width is clamped to kUiNumberLimit.
  EXPECT_EQ(m.FindControl(L"b")->GetPos().left, kUiNumberLimit);
  EXPECT_EQ(m.info().caption, (UiRect{0, 0, kUiNumberLimit, -kUiNumberLimit}));
  EXPECT_FALSE(errors.Has({L"huge.xml"})) << errors.Dump();
}

TEST(BadSkin, MissingLayoutFileIsLoggedAndBuildsNothing) {
  FixtureSkin skin;
  auto archive = skin.Open();
  ErrorLines errors;
  CPaintManagerUI m;
  // A missing layout file returns false and leaves no root, so lookups give null and the render
  // below has nothing to draw.
  EXPECT_FALSE(m.LoadLayout(*archive, "Nowhere.xml"));
  EXPECT_EQ(m.GetRoot(), nullptr);
  EXPECT_EQ(m.FindControl(L"x"), nullptr);
  auto img = RenderWindow(m, false);  // draws nothing, no crash
  EXPECT_TRUE(errors.Has({L"Nowhere.xml", L"not found"})) << errors.Dump();
}

TEST(BadSkin, DamagedPictureIsLoggedOnce) {
  FixtureSkin skin;
  skin.AddText("junk.png", "this is not a png");
  skin.AddText("l.xml",
               "<Window size=\"20,20\"><Control name=\"c\" bkimage=\"junk.png\"/></Window>");
  auto archive = skin.Open();
  ErrorLines errors;
  CPaintManagerUI m;
  ASSERT_TRUE(m.LoadLayout(*archive, "l.xml"));
  RenderWindow(m, false);
  // The window is rendered twice but exactly one line is logged in total. The unreadable picture
  // is reported once, not on every paint.
  RenderWindow(m, false);
  EXPECT_EQ(errors.lines().size(), 1u) << errors.Dump();
  EXPECT_TRUE(errors.Has({L"l.xml", L"junk.png", L"not a readable PNG"})) << errors.Dump();
}

// This builds a zip archive in memory with libzip. The entry buffers point into the caller's
// strings and must outlive zip_close, which writes the archive into the empty buffer source; the
// bytes are then read back from the start.
std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& files) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // Without this extra reference, zip_close would free the source along with the archive, leaving
  // nothing to read back.
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (const auto& [name, data] : files) {
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
  }
  zip_close(z);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<size_t>(size), '\0');
  zip_source_read(out, bytes.data(), size);
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

TEST(BadSkin, ArchivesWholeTruncatedAndGarbage) {
  std::string layout =
      "<Window size=\"20,20\"><Control name=\"c\" bkcolor=\"#FFFF0000\"/></Window>";
  std::string good = ZipOf({{"Skin/One.xml", layout}, {"two.txt", "2"}});
  {
    ErrorLines errors;
    auto archive = CSkinArchive::FromZip(good, "test archive");
    // Lookup ignores case and accepts backslashes: "skin\\one.XML" reads the entry stored as
    // "Skin/One.xml".
    EXPECT_EQ(archive->Read("skin\\one.XML"), layout);
    EXPECT_EQ(archive->Read("two.txt"), "2");
    EXPECT_TRUE(errors.lines().empty()) << errors.Dump();
  }
  // The three damaged inputs are the four signature bytes a zip file starts with followed by text,
  // the first half of the good archive, and no bytes at all.
  const std::pair<const char*, std::string> damaged[] = {
      {"garbage", std::string("PK\x03\x04") + " definitely not a zip archive"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"empty", std::string()},
  };
  for (const auto& [label, bytes] : damaged) {
    SCOPED_TRACE(label);
    ErrorLines errors;
    auto archive = CSkinArchive::FromZip(bytes, "test archive");
    // FromZip still returns an archive for damaged bytes. Its reads give an empty optional, and
    // the layout load fails instead of crashing.
    EXPECT_FALSE(archive->Read("Skin/One.xml").has_value());
    EXPECT_TRUE(errors.Has({L"test archive"})) << errors.Dump();
    CPaintManagerUI m;
    EXPECT_FALSE(m.LoadLayout(*archive, "Skin/One.xml"));
  }
}

TEST(ImageAttributeText, ParsesTheProgramsForms) {
  // Quoted key='value' pairs with extra spaces between and around them fill file, source and dest
  // without setting error.
  ImageAttribute a =
      ParseImageAttribute(" file='progress_fore.png' source='0,10,470,16'  dest='0,0,120,6' ");
  EXPECT_EQ(a.file, "progress_fore.png");
  EXPECT_EQ(a.source, (UiRect{0, 10, 470, 16}));
  EXPECT_EQ(a.dest, (UiRect{0, 0, 120, 6}));
  EXPECT_TRUE(a.error.empty());
  // A bare name with no key= is taken as the file, with no dest.
  ImageAttribute bare = ParseImageAttribute("bg1.png");
  EXPECT_EQ(bare.file, "bg1.png");
  EXPECT_FALSE(bare.dest.has_value());
  // Double quotes also delimit values, and corner is parsed as a rectangle.
  ImageAttribute corner = ParseImageAttribute("file=\"input.png\" corner='3,3,3,3'");
  EXPECT_EQ(corner.file, "input.png");
  EXPECT_EQ(corner.corner, (UiRect{3, 3, 3, 3}));
  // Each of these forms sets error: a dest with three numbers, an unknown key, an unclosed quote,
  // and an unquoted value.
  for (const char* bad :
       {"file='a.png' dest='1,2,3'", "file='a.png' glow='1'", "file='a.png", "file=a.png"}) {
    EXPECT_FALSE(ParseImageAttribute(bad).error.empty()) << bad;
  }
}

}  // namespace
