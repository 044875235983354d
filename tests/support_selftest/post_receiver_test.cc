/*
 * Checks PostReceiver, a server that records POST requests. curl sends a raw JSON body, a
 * multipart form with a binary file part, and a chunked body. WaitForPosts must then return them
 * in arrival order, with headers, form fields and file names parsed. A GET is answered but not
 * recorded. SetResponse changes the status and body given to later posts, and destroying the
 * receiver must end its process.
 */
#include "tests/support/post_receiver.h"

#include <gtest/gtest.h>

#include "tests/support_selftest/selftest_util.h"

namespace mdtest {
namespace {

TEST(PostReceiverTest, RecordsBodiesFormsAndHeaders) {
  TempDir scratch;
  // The explicit length 6 keeps the embedded zero byte, which a plain C string would cut off.
  WriteFileBytes(scratch / "log.bin", std::string("\x00\x01zip\xff", 6));
  PostReceiver receiver;

  const auto plain = RunCurl(scratch, {"-H", "Content-Type: application/json", "--data-binary",
                                       "[{\"a\":1}]", receiver.Url("/report?v=2")});
  ASSERT_EQ(plain.exit_code, 0) << plain.console;
  EXPECT_EQ(plain.body, "ok");
  RunCurl(scratch, {"-F", "sign=abc123", "-F", "file=@" + (scratch / "log.bin").string(),
                    receiver.Url("/upload")});
  RunCurl(scratch, {"-H", "Transfer-Encoding: chunked", "--data-binary", "chunky",
                    receiver.Url("/chunked")});
  RunCurl(scratch, {receiver.Url("/not-a-post")});  // GET: answered 405, not recorded

  // Blocks until three posts are recorded or the wait runs out. The GET must not be counted among
  // them.
  const auto posts = receiver.WaitForPosts(3, 5000);
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].target, "/report?v=2");
  // Header names are looked up in lower case.
  EXPECT_EQ(posts[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(posts[0].body, "[{\"a\":1}]");
  EXPECT_EQ(posts[1].fields.at("sign"), "abc123");
  EXPECT_EQ(posts[1].fields.at("file"), std::string("\x00\x01zip\xff", 6));
  // filenames holds only file parts, keyed by field name. Its value is the bare file name, not the
  // path curl was given.
  EXPECT_EQ(posts[1].filenames.at("file"), "log.bin");
  EXPECT_EQ(posts[1].filenames.count("sign"), 0u);
  EXPECT_EQ(posts[2].body, "chunky");
}

TEST(PostReceiverTest, AnswersWithTheConfiguredResponseAndStopsCleanly) {
  TempDir scratch;
  auto receiver = std::make_unique<PostReceiver>();
  receiver->SetResponse(503, "busy");
  const auto r = RunCurl(scratch, {"-w", "|%{http_code}", "--data", "x", receiver->Url("/p")});
  EXPECT_EQ(r.body, "busy");
  EXPECT_NE(r.console.find("|503"), std::string::npos);
  // A post answered with an error status is still recorded.
  EXPECT_EQ(receiver->Posts().size(), 1u);

  const int pid = receiver->pid();
  receiver.reset();
  EXPECT_TRUE(ProcessGone(pid));
}

}  // namespace
}  // namespace mdtest
