// The hand-off with the program's real services: the package downloaded by the update module
// from nginx on loopback, installed by the stand-in package, and the two analytics events
// posted by the analytics service to a loopback receiver.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/value.h>
#include <cstring>
#include <filesystem>

#include "Updater/game_event_listener.h"
#include "Updater/update_module.h"
#include "core/md5.h"
#include "download/download_module.h"
#include "download/download_task_queue.h"
#include "http/http_mgr.h"
#include "http/http_pair.h"
#include "platform/clock.h"
#include "platform/world.h"
#include "reporting/big_data_log.h"
#include "tests/handoff/handoff_fixture.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/post_receiver.h"
#include "tests/support/temp_dir.h"
#include "ui/installer_handoff.h"
#include "ui/installer_services.h"
#include "util/path_util.h"
#include "util/text_util.h"

namespace handoff_test {
namespace {

namespace fs = std::filesystem;

// The analytics lines are enciphered with this key (DES-ECB, PKCS #7); deciphered here with
// OpenSSL, independently of the program's own cipher.
constexpr const char* kAnalyticsKey = "fenwa314";

std::string Decipher(const std::string& hex) {
  std::string cipher;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    cipher.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  DES_cblock key;
  std::memcpy(key, kAnalyticsKey, 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&key, &schedule);
  std::string plain(cipher.size(), '\0');
  for (size_t i = 0; i + 8 <= cipher.size(); i += 8) {
    DES_cblock in, out;
    std::memcpy(in, cipher.data() + i, 8);
    DES_ecb_encrypt(&in, &out, &schedule, DES_DECRYPT);
    std::memcpy(plain.data() + i, out, 8);
  }
  const size_t pad = plain.empty() ? 0 : static_cast<unsigned char>(plain.back());
  return pad >= 1 && pad <= 8 && pad <= plain.size() ? plain.substr(0, plain.size() - pad) : "";
}

std::vector<std::string> Tabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
    fields.push_back(line.substr(at, tab - at));
  fields.push_back(line.substr(at));
  return fields;
}

// The deciphered event lines of one analytics post.
std::vector<std::string> EventLines(const mdtest::ReceivedPost& post) {
  Json::Value document;
  EXPECT_TRUE(Json::Reader().parse(post.body, document)) << post.body;
  std::vector<std::string> lines;
  for (const Json::Value& envelope : document)
    lines.push_back(Decipher(envelope["body"].asString()));
  return lines;
}

// Stands in for the window's listener part: configuration values into the state, a finished
// download starts the digest check.
class WindowListener : public IGameEventListener {
 public:
  WindowListener(InstallState& state, CInstallerHandoff*& handoff)
      : state_(state), handoff_(handoff) {}
  void OnConfigReady(ErrorPair result, const std::wstring& version,
                     const std::wstring& md5) override {
    config_error = !result.ok();
    state_.remote_version = version;
    state_.expected_md5 = md5;
  }
  void OnDownloadFinished(ErrorPair result, const std::wstring&) override {
    download_error = !result.ok();
    this->et = result.et;
    this->ec = result.ec;
    if (!download_error) handoff_->CalcMd5();
  }
  bool config_error = false;
  bool download_error = false;
  int32_t et = 0, ec = 0;

 private:
  InstallState& state_;
  CInstallerHandoff*& handoff_;
};

int IgnoreInstallerStop(std::wstring_view) { return 0; }

class HandoffServicesTest : public HandoffFixture {
 protected:
  void SetUp() override {
    // Real time: the download engine's source time-outs stay as they are.
    platform::SetTimeScaleForTesting(1);
    // The executable lives in C:\setup, where the local configuration is looked for.
    platform::SetModuleFileNameForTesting(L"C:\\setup\\mini_downloader.exe");
    // Never end other programs' installers while testing.
    CUpdateModule::SetInstallerStopperForTesting(&IgnoreInstallerStop);
    ASSERT_TRUE(InitGeneralHttp());
    ASSERT_TRUE(InitDownloadModule());
    timer_ = platform::SetTimer(nullptr, 0, 500, [this](uintptr_t) {
      HttpSchedulersOnTimer(tick_++, DownloadHttpMgr(), GeneralHttpMgr());
    });
  }
  void TearDown() override {
    BigDataLog::GetInstance()->Release();
    CDownloadTaskQueue::GetInstance()->ClearForTesting();
    platform::KillTimer(nullptr, timer_);
    UninitDownloadModule();
    UninitGeneralHttp();
    CUpdateModule::SetInstallerStopperForTesting(nullptr);
  }

  uintptr_t timer_ = 0;
  uint32_t tick_ = 0;
};

TEST_F(HandoffServicesTest, FromConfigurationToRunningLauncherWithBothEventsPosted) {
  // nginx serves the configuration and the stand-in package on the main address and on the
  // built-in spare addresses, which the download uses as further sources.
  mdtest::NginxServer::Options options;
  options.addresses = {"127.0.0.1", "127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"};
  mdtest::NginxServer server(options);
  server.Start();
  const std::string package = mdtest::ReadFileBytes(fs::path(DEMO_DIR) / "kxinstaller.exe");
  server.WriteFile("pkg/kxinstaller.exe", package);
  server.WriteFile("kxminiinstall.txt", "[Install]\r\nUrl=" + server.Url("/pkg/kxinstaller.exe") +
                                            "\r\nSize=" + std::to_string(package.size()) +
                                            "\r\nMd5=" + Md5Hex(package) +
                                            "\r\nVersion=2.1.800\r\n");
  mdtest::WriteFileBytes(Host(L"C:\\setup\\qvminiinstall.ini"),
                         "[Debug]\r\nUpdateURL=" + server.Url("/kxminiinstall.txt") + "\r\n");

  mdtest::PostReceiver receiver;
  BigDataLog::GetInstance()->SetUrl(util::Utf8ToWide(receiver.Url("/bigdata/collect")));

  state_.install_dir = L"E:\\凯摩网络\\凯摩岚途";
  state_.download_dir = state_.install_dir;
  state_.promotion_id = L"0";
  CInstallerHandoff* handoff_ptr = nullptr;
  WindowListener listener(state_, handoff_ptr);
  CInstallerHandoff handoff(state_, window_, MakeUpdateModuleFactory(&listener),
                            std::make_shared<BigDataEventSink>());
  handoff_ptr = &handoff;
  handoff.StartDownload();
  ASSERT_NE(handoff.updater(), nullptr);
  ASSERT_TRUE(platform::RunUntilForTesting(
      [&] { return closed_ || corrupt_ || listener.config_error || listener.download_error; },
      120000));
  ASSERT_FALSE(listener.config_error);
  ASSERT_FALSE(listener.download_error) << listener.et << "," << listener.ec;
  ASSERT_FALSE(corrupt_);
  EXPECT_EQ(state_.remote_version, L"2.1.800");

  const std::wstring dir = state_.install_dir;
  EXPECT_EQ(WaitForLauncherArguments(dir, 10000), (std::vector<std::string>{"-i", "460", "-d"}));
  EXPECT_TRUE(fs::exists(Host(dir + L"\\qlupdate.ini")));
  EXPECT_FALSE(fs::exists(Host(dir + L"\\kxinstaller.exe")));
  EXPECT_NE(ReadText(L"C:\\ProgramData\\KelmoLaucher.ini")
                .find("InstallPath=E:\\凯摩网络\\凯摩岚途\\KelmoLauncher.exe"),
            std::string::npos);

  // The channel event first, then the install-state event, each in its own post.
  const auto posts = receiver.WaitForPosts(2, 15000);
  ASSERT_EQ(posts.size(), 2u);
  const std::vector<std::string> first = EventLines(posts[0]);
  const std::vector<std::string> second = EventLines(posts[1]);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  const std::vector<std::string> channel = Tabs(first[0]);
  ASSERT_EQ(channel.size(), 14u) << first[0];
  EXPECT_EQ(channel[4], "1.0.2|mini_downloader|GameId:460");  // info_version
  EXPECT_EQ(channel[10], "qv_install");                       // event_id
  EXPECT_EQ(channel[13], "channel_id:460,channel_type:1,client_type:1,edition_type:2.1.800");
  const std::vector<std::string> installed = Tabs(second[0]);
  ASSERT_EQ(installed.size(), 11u) << second[0];
  EXPECT_EQ(installed[2], "c_downInstall_qiulan_5.2");
  EXPECT_EQ(installed[3], "1");  // title: no tg.id
  EXPECT_EQ(installed[4], DEMO_LAUNCHER_VERSION);
  EXPECT_EQ(installed[6], "00000000");  // package_id
  EXPECT_EQ(installed[7], "0");         // gate of 460
  EXPECT_EQ(installed[9], "installqv_state:1");
  EXPECT_EQ(installed[10].rfind("installqv_time:", 0), 0u);
}

TEST_F(HandoffServicesTest, EventQueuedWhileAPostIsInFlightIsSentAfterIt) {
  // Every post is answered after a delay, so the second Send finds the service busy.
  mdtest::MisbehavingServer server;
  BigDataLog::GetInstance()->SetUrl(
      util::Utf8ToWide(server.Url("/delay/stat?delay_ms=700&size=2")));
  auto sink = std::make_shared<BigDataEventSink>();
  ASSERT_TRUE(sink->AddInstallEvent(BuildChannelEvent({L"0", 460, L"2.1.800"})));
  EXPECT_TRUE(sink->Send());
  ASSERT_TRUE(
      sink->AddDownloadInstallEvent(BuildInstallStateEvent({L"E:\\x", 460, 0, 5, true}, L"m")));
  EXPECT_FALSE(sink->Send());
  EXPECT_TRUE(platform::RunUntilForTesting([&] { return server.Requests().size() >= 2; }, 15000));
  platform::RunUntilForTesting([] { return !BigDataLog::GetInstance()->busy(); }, 5000);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_TRUE(BigDataLog::GetInstance()->pending().empty());
}

}  // namespace
}  // namespace handoff_test
