/*
 * Each Add* call turns an object value into an event, fills in fixed and common columns, and
 * passes it to AddEvent. AddEvent stamps the time, writes a tab-separated line, enciphers it with
 * the DES schedule and hex-encodes the result into an envelope appended to pending_. Send posts
 * the whole queue through one reused CHttpCommand and sets busy_. StatisticsDone routes the reply
 * to OnStatisticsDone, which clears busy_. busy_ is what lets the next Send or a Flush proceed,
 * and Release and ResetForTesting reset the same three pieces of state.
 */
#include "reporting/big_data_log.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include <json/writer.h>

#include "http/http_command.h"
#include "logger/log.h"
#include "nettool/host_identity.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/message_loop.h"
#include "platform/text.h"
#include "util/deployment.h"
#include "util/text_util.h"

const std::vector<std::wstring> kPlatformEventColumns = {
    L"ftime",    L"server",      L"logname",   L"event_type", L"info_version",
    L"uid",      L"platform",    L"device_id", L"network",    L"stats_obj",
    L"event_id", L"event_label", L"context",   L"stats_col"};

const std::vector<std::wstring> kDownloadInstallColumns = {
    L"ftime",      L"logic_sevice_id", L"logname", L"title", L"version",
    L"mac",        L"package_id",      L"gate",    L"os",    L"count_dimension",
    L"count_value"};

namespace {

constexpr const wchar_t* kPlatformLogName = L"d_event_qiulan_5.2";
constexpr const wchar_t* kPlatformId = L"3";
constexpr const wchar_t* kNetworkType = L"5";
constexpr int64_t kDefaultEventType = 1;
constexpr int64_t kStatsObject = 2;
constexpr const wchar_t* kInstallEventId = L"qv_install";
constexpr int64_t kInstallEventLabel = 1;
constexpr int64_t kInstallClientType = 1;
// How often a final flush looks at the post in flight.
constexpr uint32_t kFlushWakeMs = 20;

// A real cut towards zero, kept inside the 64-bit range (NaN gives 0).
int64_t TruncateReal(double value) {
  // NaN has no integer value, so it maps to 0 instead of hitting an undefined cast.
  if (std::isnan(value)) return 0;
  // As a double this constant rounds to 2^63, so any value at or past the int64 range clamps
  // before the cast, which would otherwise be undefined; for example 3.9 gives 3 and -3.9 gives
  // -3.
  if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// "key:value," for each member of an object in key order, the last comma removed, in the
// system code page. Members of other kinds than string, integer and real are skipped.
std::string ObjectField(const ProtoValue& value) {
  std::wstring text;
  // A value that is not an object yields an empty field, which is how BuildEventLine renders null
  // members.
  if (const ProtoValue::Object* object = value.asObject()) {
    for (const auto& [key, member] : *object) {
      switch (member.kind()) {
        case ProtoValue::kString: text += platform::FormatW(L"%s:%s,", key, member.string()); break;
        case ProtoValue::kInteger:
          text += platform::FormatW(L"%s:%lld,", key, member.integer());
          break;
        case ProtoValue::kReal:
          // Reals are written as truncated integers, so a member {b: 2.7} becomes "b:2".
          text += platform::FormatW(L"%s:%lld,", key, TruncateReal(member.real()));
          break;
        default: break;
      }
    }
  }
  // Drops the trailing comma, so {a:"x", b:2.7} gives "a:x,b:2".
  if (!text.empty() && text.back() == L',') text.pop_back();
  return util::WideToAnsi(text);
}

std::wstring NowText() {
  const platform::SystemTime t = platform::GetLocalTime();
  return platform::FormatW(L"%d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                           t.wMinute, t.wSecond);
}

// Post completion callback; user_data is unused because the result always goes to the single
// instance.
void StatisticsDone(void* /*user_data*/, const std::string& body, ErrorPair result) {
  BigDataLog::GetInstance()->OnStatisticsDone(result, body);
}

std::string WriteCompact(const Json::Value& value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::FastWriter writer;
  return writer.write(value);
#pragma GCC diagnostic pop
}

}  // namespace

// The key schedule is built once here and only read by later AddEvent calls.
BigDataLog::BigDataLog() : cipher_(kBigDataDesKey) { LoadFreshState(); }

void BigDataLog::LoadFreshState() {
  url_ = util::GetDeployment().analytics_url;
  pending_ = Json::Value();
  common_ = ProtoValue(ProtoValue::kObject);
  // device_id is the only common field; AddEvent copies it into events whose columns include
  // device_id and that lack it.
  common_[L"device_id"] = nettool::GetMacAddress();
}

BigDataLog::~BigDataLog() = default;

std::string BigDataLog::BuildEventLine(const ProtoValue& record,
                                       const std::vector<std::wstring>& columns) {
  std::string line;
  bool first = true;
  // One field per column, with tabs between fields, so the field count never depends on the
  // record: columns {a,b,c} with {a:"x", c:5} give "x\t\t5".
  for (const std::wstring& column : columns) {
    if (!first) line.push_back('\t');
    first = false;
    const ProtoValue& member =
        record.kind() == ProtoValue::kObject ? record[column] : ProtoValue::nullValue();
    switch (member.kind()) {
      case ProtoValue::kString: line += platform::WideToUtf8(member.string()); break;
      case ProtoValue::kInteger: line += platform::FormatA("%lld", member.integer()); break;
      case ProtoValue::kNull:
      // Null members become empty fields through ObjectField; object members become its
      // "key:value" list.
      case ProtoValue::kObject: line += ObjectField(member); break;
      default: break;  // real, binary, array: an empty field
    }
  }
  return line;
}

bool BigDataLog::AddEvent(const ProtoValue& record, const std::vector<std::wstring>& columns) {
  if (url_.empty()) return false;
  // Without a URL nothing is queued, so a disabled service never accumulates events.
  if (record.kind() != ProtoValue::kNull && record.kind() != ProtoValue::kObject) return false;

  ProtoValue event =
      record.kind() == ProtoValue::kObject ? record : ProtoValue(ProtoValue::kObject);
  for (const std::wstring& column : columns) {
    // Through the const overload, so looking up a column never changes common_.
    const ProtoValue& common = std::as_const(common_)[column];
    if (common.kind() != ProtoValue::kString && common.kind() != ProtoValue::kInteger) continue;
    // Only absent columns are filled; a value supplied by the record wins over the common one.
    if (!event.hasKey(column)) event[column] = common;
  }
  // Always overwritten with the current local time, even when the record had its own ftime.
  event[L"ftime"] = NowText();

  const std::string line = BuildEventLine(event, columns);
  Json::Value envelope(Json::objectValue);
  // PKCS #7 padding then hex doubles the size: a 20-byte line pads to 24 bytes and becomes 48 hex
  // characters.
  envelope["body"] = HexUpper(cipher_.EncryptEcbPkcs7(line));
  envelope["headers"] = Json::Value(Json::objectValue);
  // pending_ is null after a Send or reset; it becomes an array only on the first append.
  if (!pending_.isArray()) pending_ = Json::Value(Json::arrayValue);
  pending_.append(std::move(envelope));
  LOG_INFO(L"统计数据 %s", line);
  return true;
}

// Modifies the caller's record in place: a null record becomes an object, and the fixed members
// overwrite any the caller set.
bool BigDataLog::AddPlatformEvent(ProtoValue& record) {
  if (record.kind() != ProtoValue::kObject) {
    if (record.kind() != ProtoValue::kNull) return false;
    record = ProtoValue(ProtoValue::kObject);
  }
  record[L"logname"] = kPlatformLogName;
  record[L"platform"] = kPlatformId;
  if (!record.hasKey(L"event_type")) record[L"event_type"] = kDefaultEventType;
  record[L"server"] = L"";
  record[L"network"] = kNetworkType;
  record[L"stats_obj"] = kStatsObject;
  record[L"context"] = L"";
  record[L"uid"] = int64_t{0};
  return AddEvent(record, kPlatformEventColumns);
}

bool BigDataLog::AddInstallEvent(const ProtoValue& record) {
  if (record.kind() != ProtoValue::kObject && record.kind() != ProtoValue::kNull) return false;
  ProtoValue event =
      record.kind() == ProtoValue::kObject ? record : ProtoValue(ProtoValue::kObject);
  event[L"event_id"] = kInstallEventId;
  // A stats_col that is not an object is replaced, so client_type can always be set; {} ends up as
  // the field "client_type:1".
  if (event[L"stats_col"].kind() != ProtoValue::kObject)
    event[L"stats_col"] = ProtoValue(ProtoValue::kObject);
  event[L"stats_col"][L"client_type"] = kInstallClientType;
  event[L"event_label"] = kInstallEventLabel;
  return AddPlatformEvent(event);
}

bool BigDataLog::Send() {
  // Only one post at a time; events keep queuing until OnStatisticsDone clears busy_.
  if (busy_) return false;
  if (!pending_.isArray() || pending_.empty() || url_.empty()) return false;

  const std::string document = WriteCompact(pending_);
  // The request object is created once and reused for every later post until Release drops it.
  if (!request_) request_ = std::make_unique<CHttpCommand>();
  request_->mutable_options().header_lines = {kBigDataContentType};
  const bool started = request_->Post(document, url_, &StatisticsDone);
  LOG_INFO(L"开始统计 url:%s data:%s", url_, document);
  if (started) busy_ = true;
  // Events whose post did not start are dropped with the rest.
  pending_ = Json::Value();
  // Returns true even when Post did not start, since the queue was consumed either way.
  return true;
}

void BigDataLog::OnStatisticsDone(ErrorPair result, const std::string& body) {
  TraceLogger::GetInstance()->Log(LOG_LEVEL_INFO, L"统计结果 %d:%d %s", result.et, result.ec,
                                  platform::Utf8ToWide(body));
  LOG_INFO(L"OnStatisticsDone et:%d ec:%d", result.et, result.ec);
  // Clearing busy_ is what lets the next Send, or a waiting Flush, post the events queued
  // meanwhile.
  busy_ = false;
}

bool BigDataLog::Flush(uint32_t max_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  auto settled = [this] {
    // Each check retries Send once the post in flight has ended, so events queued behind it go out
    // within the same flush.
    if (!busy_) Send();
    return !busy_ && (!pending_.isArray() || pending_.empty());
  };
  if (settled()) return true;
  // The nested loop checks its condition after every event; a timer keeps events coming.
  const uintptr_t wake = platform::SetTimer(nullptr, 0, kFlushWakeMs, [](uintptr_t) {});
  // The loop ends once everything is settled or the deadline passes; a zero max_ms makes the loop
  // exit at its first check.
  platform::RunModalLoop([&] { return settled() || std::chrono::steady_clock::now() >= deadline; });
  platform::KillTimer(nullptr, wake);
  // This final check can still start a post for events queued late; that post is then in flight
  // and the result is false.
  const bool done = settled();
  if (!done) LOG_INFO(L"统计未完成 %u ms", max_ms);
  return done;
}

void BigDataLog::Release() {
  // A post still in flight is abandoned with its request, and busy_ is cleared so a later Send is
  // not blocked.
  request_.reset();
  busy_ = false;
}

// Release comes first so no old request or busy flag survives into the fresh state.
void BigDataLog::ResetForTesting() {
  Release();
  LoadFreshState();
}
