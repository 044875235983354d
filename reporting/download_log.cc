/*
 * Collects download records as JSON objects and uploads them as a signed form post. Init stores
 * the URL and identity fields and enables collection; until then, and after Release, Add drops
 * records. Each Add merges the caller's value with those fields and calls Send at once. Send posts
 * every waiting record as one styled JSON array, together with an MD5 signature of the key
 * followed by that text. The recursive mutex guards all state and is needed because Add holds it
 * while calling Send. Records added while a post is in flight wait for the next Add, since
 * OnUploadDone only clears busy_.
 */
#include "reporting/download_log.h"

#include <json/reader.h>
#include <json/writer.h>

#include "core/md5.h"
#include "core/proto_value_json.h"
#include "http/http_command.h"
#include "logger/log.h"
#include "nettool/host_identity.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/os_version.h"
#include "platform/text.h"
#include "util/os_info.h"

namespace {

constexpr const char* kUploadPlatform = "PC";

void UploadDone(void* /*user_data*/, const std::string& body, ErrorPair result) {
  DownloadLog::GetInstance()->OnUploadDone(result, body);
}

std::string NowText() {
  const platform::SystemTime t = platform::GetLocalTime();
  return platform::FormatA("%d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                           t.wMinute, t.wSecond);
}

std::string WriteStyled(const Json::Value& value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::StyledWriter writer;
  return writer.write(value);
#pragma GCC diagnostic pop
}

}  // namespace

DownloadLog::DownloadLog() = default;
DownloadLog::~DownloadLog() = default;

bool DownloadLog::Init(std::wstring_view url, std::wstring_view version,
                       std::wstring_view product) {
  // Any empty argument leaves earlier state untouched and returns false.
  if (url.empty() || version.empty() || product.empty()) return false;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  url_ = url;
  version_ = version;
  product_ = product;
  records_ = Json::Value(Json::arrayValue);
  has_records_ = true;
  request_ = std::make_unique<CHttpCommand>();
  // The OS name gets " x64" when IsWow64Process reports true, otherwise " x32".
  os_ = util::OsName() + (platform::IsWow64Process() ? L" x64" : L" x32");
  mac_ = nettool::GetMacAddress();
  login_ip_ = nettool::GetLocalIp();
  return true;
}

Json::Value DownloadLog::Enrich(const ProtoValue& info) const {
  Json::Value record(Json::objectValue);
  std::wstring text;
  // The caller's members form the base only when they convert to text and parse back as an object;
  // otherwise the record starts empty.
  if (ProtoValueJsonConvertor::ToJsonString(info, text)) {
    const std::string utf8 = platform::WideToUtf8(text);
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    if (reader->parse(utf8.data(), utf8.data() + utf8.size(), &parsed, nullptr) &&
        parsed.isObject()) {
      record = std::move(parsed);
    }
  }
  // These identity fields overwrite any same-named members that came from the caller's value.
  record["upload_platform"] = kUploadPlatform;
  record["product_id"] = platform::WideToUtf8(product_);
  record["login_ip"] = login_ip_;
  record["mac"] = platform::WideToUtf8(mac_);
  record["os"] = platform::WideToUtf8(os_);
  record["version"] = platform::WideToUtf8(version_);
  record["id"] = id_;
  record["ftime"] = NowText();
  return record;
}

std::string DownloadLog::Sign(std::string_view data) {
  // The signature is the hex digest of the key bytes followed by the exact data text posted, so
  // the data must not change after signing.
  std::string signed_bytes(kDownloadLogSignKey);
  signed_bytes.append(data);
  return Md5Hex(signed_bytes);
}

void DownloadLog::Add(const ProtoValue& info) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // has_records_ is false before Init and after Release, so records are dropped silently then.
  if (url_.empty() || !has_records_) return;
  records_.append(Enrich(info));
  Send();
}

bool DownloadLog::Send() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!request_ || busy_ || !records_.isArray() || records_.empty()) return false;

  // The styled writer's output is both the signed text and the "data" field, so signature and data
  // always match.
  const std::string data = WriteStyled(records_);
  if (!data.empty()) {
    const std::string sign = Sign(data);
    request_->mutable_options().form_fields = {{"sign", sign}, {"data", data}};
    // The body is empty because the payload travels in the form fields.
    const bool started = request_->Post(std::string(), url_, &UploadDone);
    if (started) busy_ = true;
    LOG_INFO(L"发送网络日志统计 url:%s data:%s sign:%s", url_, data, sign);
  }
  // Records whose upload did not start are dropped with the rest.
  records_ = Json::Value(Json::arrayValue);
  return true;
}

void DownloadLog::OnUploadDone(ErrorPair result, const std::string& body) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  LOG_INFO(L"下载日志统计上传结果 %d:%d %s", result.et, result.ec, platform::Utf8ToWide(body));
  // Does not call Send, so records queued during the upload stay until the next Add.
  busy_ = false;
}

void DownloadLog::Release() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // A null records_ makes Send fail its array check; only a new Init restores collection.
  records_ = Json::Value();
  has_records_ = false;
  request_.reset();
  busy_ = false;
}
