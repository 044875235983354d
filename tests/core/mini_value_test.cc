// The support tool shows binary-encoded values as JSON and encodes JSON documents; bad input is
// a message and a non-zero status.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/proto_value_codec.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using mdtest::ReadFileBytes;
using mdtest::ToolRun;
using mdtest::WriteFileBytes;

class MiniValueTest : public testing::Test {
 protected:
  // The tool with `args`, a shell word list (paths quoted by P()).
  ToolRun Value(const std::string& args) {
    return mdtest::RunTool({"/bin/sh", "-c", std::string("'") + MINI_VALUE_PATH + "' " + args});
  }
  std::string P(const char* name) { return "'" + (dir_.path() / name).string() + "'"; }

  mdtest::TempDir dir_;
};

TEST_F(MiniValueTest, EncodesJsonAndShowsItBack) {
  // Text beyond the basic plane, a backslash followed by "u540d" and a control character check
  // that only escapes of non-ASCII characters turn into the characters themselves.
  WriteFileBytes(
      dir_.path() / "in.json",
      R"({"gaps": [[0, 1310720], [2621440, 5000000]], "名": "值 \ud83d\ude00 \\u540d \u0001"})");
  ToolRun encode = Value("--encode " + P("in.json") + " " + P("meta.kxmt"));
  ASSERT_EQ(encode.exit_code, 0) << encode.err;
  ProtoValue decoded;
  ASSERT_TRUE(DecodeProtoValue(decoded, ReadFileBytes(dir_.path() / "meta.kxmt")));
  EXPECT_EQ(decoded[L"gaps"][1][0].integer(), 2621440);
  EXPECT_EQ(decoded[L"名"].string(), L"值 \U0001F600 \\u540d \x01");

  const std::string layout =
      "{\n   \"gaps\" : [\n      [ 0, 1310720 ],\n      [ 2621440, 5000000 ]\n   ],\n";
  ToolRun show = Value(P("meta.kxmt"));
  ASSERT_EQ(show.exit_code, 0) << show.err;
  EXPECT_EQ(show.out, layout + "   \"名\" : \"值 \xF0\x9F\x98\x80 \\\\u540d \\u0001\"\n}\n");
  ToolRun ascii = Value("--ascii " + P("meta.kxmt"));
  ASSERT_EQ(ascii.exit_code, 0) << ascii.err;
  EXPECT_EQ(ascii.out,
            layout + "   \"\\u540d\" : \"\\u503c \\ud83d\\ude00 \\\\u540d \\u0001\"\n}\n");
}

TEST_F(MiniValueTest, BadInputIsAMessageAndAFailureStatus) {
  WriteFileBytes(dir_.path() / "bad.json", "{\"a\": [1,");
  WriteFileBytes(dir_.path() / "cut.bin", std::string("\x04\x08h\x00", 4));
  WriteFileBytes(dir_.path() / "trailing.bin", std::string("\x01\x01\x00", 3));
  WriteFileBytes(dir_.path() / "empty.bin", "");
  WriteFileBytes(dir_.path() / "deep.json", std::string(5000, '['));
  const struct {
    std::string args;
    int status;
  } cases[] = {
      {"--encode " + P("bad.json") + " " + P("out.bin"), 1},
      {"--encode " + P("missing.json") + " " + P("out.bin"), 1},
      {"--encode " + P("deep.json") + " " + P("out.bin"), 1},
      {P("cut.bin"), 1},
      {P("trailing.bin"), 1},
      {P("empty.bin"), 1},
      {P("missing.bin"), 1},
      {"", 2},
      {"--encode " + P("bad.json"), 2},
  };
  for (const auto& c : cases) {
    ToolRun run = Value(c.args);
    EXPECT_EQ(run.exit_code, c.status) << c.args;
    EXPECT_NE(run.err, "") << c.args;
    EXPECT_EQ(run.out, "") << c.args;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out.bin"));
}

}  // namespace
