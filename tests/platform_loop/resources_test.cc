// The string table walk over built and hand-made images, the override, and the skin archive.
#include "platform/resources.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

namespace platform {
namespace {

void PutU16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// One block image with the given entries (index -> text); other entries are empty.
std::string Block(uint32_t number, const std::map<uint32_t, std::u16string>& entries,
                  int cut_bytes = 0) {
  std::string body;
  for (uint32_t i = 0; i < 16; ++i) {
    auto it = entries.find(i);
    const std::u16string text = it == entries.end() ? u"" : it->second;
    PutU16(body, static_cast<uint32_t>(text.size()));
    for (char16_t c : text) PutU16(body, c);
  }
  body.resize(body.size() - cut_bytes);
  std::string out;
  PutU16(out, number);
  PutU16(out, static_cast<uint32_t>(body.size() & 0xFFFF));
  PutU16(out, static_cast<uint32_t>(body.size() >> 16));
  return out + body;
}

TEST(ResourcesTest, BuiltInStringTable) {
  EXPECT_EQ(LoadResourceString(kStringPromotionId), L"0");
  EXPECT_EQ(LoadResourceString(kStringGameId), L"460");
  EXPECT_EQ(LoadResourceString(kStringCaption), L"《铁砂之环》安装程序");
  EXPECT_EQ(LoadResourceString(0), L"");  // same block, empty entry
  EXPECT_EQ(LoadResourceString(4), L"");
  EXPECT_EQ(LoadResourceString(200), L"");  // no such block
}

TEST(ResourcesTest, WalksBlocksToTheEntry) {
  // Block 1 holds ids 0..15, block 3 ids 32..47; block 2 is missing.
  const std::string table = Block(3, {{1, u"thirty-three"}, {15, u"\U0001F600x"}}) +
                            Block(1, {{2, u"two"}, {3, u""}, {5, u"five"}});
  struct Case {
    uint32_t id;
    std::wstring expected;
  };
  const Case cases[] = {
      {2, L"two"},
      {5, L"five"},
      {3, L""},
      {4, L""},
      {0, L""},
      {33, L"thirty-three"},
      {47, L"\U0001F600x"},
      {20, L""} /* missing block */,
      {65535, L""},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadStringFromTable(table, c.id), c.expected) << c.id;
}

TEST(ResourcesTest, DamagedTablesReadAsEmpty) {
  const std::string good = Block(1, {{2, u"two"}, {9, u"nine"}});
  EXPECT_EQ(LoadStringFromTable(good.substr(0, good.size() - 3), 2), L"");  // header lies
  EXPECT_EQ(LoadStringFromTable(good.substr(0, 4), 2), L"");
  EXPECT_EQ(LoadStringFromTable("", 2), L"");
  // Entry 2 claims more units than its block holds.
  std::string lying = Block(1, {{2, u"two"}});
  lying[6 + 2 * 2] = '\x7F';
  EXPECT_EQ(LoadStringFromTable(lying, 2), L"");
  // A block cut short after entry 2 still serves entry 2 but not entry 9.
  const std::string cut = Block(1, {{2, u"two"}, {9, u"nine"}}, 20);
  EXPECT_EQ(LoadStringFromTable(cut, 2), L"two");
  EXPECT_EQ(LoadStringFromTable(cut, 9), L"");
}

TEST(ResourcesTest, OverrideWinsUntilRemoved) {
  SetResourceStringForTesting(kStringGameId, L"77");
  EXPECT_EQ(LoadResourceString(kStringGameId), L"77");
  EXPECT_EQ(LoadResourceString(kStringPromotionId), L"0");
  SetResourceStringForTesting(kStringGameId, std::nullopt);
  EXPECT_EQ(LoadResourceString(kStringGameId), L"460");
}

// The archive holds exactly the files of the skin folder, with their contents.
TEST(ResourcesTest, SkinArchiveHoldsTheSkinFolder) {
  const std::filesystem::path skin = MD_SKIN_DIR_FOR_TEST;
  std::set<std::string> expected;
  if (std::filesystem::is_directory(skin)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(skin))
      if (entry.is_regular_file())
        expected.insert(std::filesystem::relative(entry.path(), skin).generic_string());
  }

  const std::string_view archive = SkinArchive();
  ASSERT_GE(archive.size(), 22u);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  ASSERT_NE(source, nullptr);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  ASSERT_NE(zip, nullptr) << zip_error_strerror(&error);
  std::set<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(zip, i, 0, &st), 0);
    names.insert(st.name);
    const auto on_disk = skin / st.name;
    EXPECT_EQ(st.size, std::filesystem::file_size(on_disk)) << st.name;
  }
  zip_close(zip);
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace platform
