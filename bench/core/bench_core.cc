// Throughput of the core library's hot paths against the libraries people would reach for:
// MD5 of a 64 MiB buffer against OpenSSL's MD5, and encoding plus decoding a value shaped like a
// download's resume metadata against jsoncpp writing and parsing the same data as JSON.
//
//   bench_core --benchmark_min_time=2   (compare bytes_per_second / items_per_second pairwise)
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <openssl/evp.h>

#include "core/md5.h"
#include "core/proto_value_codec.h"

namespace {

// 67108864 bytes, built once and hashed whole by both MD5 benchmarks.
constexpr size_t kMd5Bytes = 64u << 20;
// Both metadata builders use these counts so the two encoders see the same data.
constexpr int kGapRanges = 4000;
constexpr int kLogLines = 300;
constexpr int64_t kBlockSize = 1310720;

// Filled by a fixed linear congruential sequence seeded with 12345, each byte the top 8 bits of
// the state, so every run hashes identical input. The first call happens before the timed loop, so
// building the buffer is never measured.
const std::string& Md5Input() {
  static const std::string input = [] {
    std::string s(kMd5Bytes, '\0');
    uint32_t x = 12345;
    for (char& c : s) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    return s;
  }();
  return input;
}

// Bytes processed are iterations times the buffer size, making bytes_per_second directly
// comparable with the OpenSSL run; DoNotOptimize keeps the digest from being discarded.
void BM_Md5Ours(benchmark::State& state) {
  const std::string& input = Md5Input();
  for (auto _ : state) {
    MD5 md5(input.data(), input.size());
    benchmark::DoNotOptimize(md5.raw_digest());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * input.size());
}
BENCHMARK(BM_Md5Ours)->Unit(benchmark::kMillisecond);

// The digest buffer is reused each iteration, and the null engine argument selects OpenSSL's
// default MD5.
void BM_Md5OpenSsl(benchmark::State& state) {
  const std::string& input = Md5Input();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * input.size());
}
BENCHMARK(BM_Md5OpenSsl)->Unit(benchmark::kMillisecond);

// The shape of resume metadata: file facts, a few thousand gap ranges, a few hundred log lines.
ProtoValue ResumeMetadata() {
  ProtoValue v;
  v[L"url"] = L"http://127.0.0.1:8080/packages/kxinstaller_3.2.1.exe";
  v[L"file_size"] = int64_t{5242880000};
  v[L"md5"] = L"0cc175b9c0f1b6a831c399e269772661";
  v[L"block_size"] = kBlockSize;
  ProtoValue& gaps = v[L"gaps"];
  for (int i = 0; i < kGapRanges; ++i) {
    ProtoValue range;
    // Range i runs from i*2*kBlockSize to that plus kBlockSize-1-i: i=0 gives 0..1310719 and i=1
    // gives 2621440..3932158, so every range has different numbers.
    range.append(int64_t{i} * 2 * kBlockSize);
    range.append(int64_t{i} * 2 * kBlockSize + kBlockSize - 1 - i);
    gaps.append(std::move(range));
  }
  ProtoValue& log = v[L"log"];
  for (int i = 0; i < kLogLines; ++i) {
    log.append(ProtoValue(L"[" + std::to_wstring(1000 + i) + L"] peer 127.0.0.2 block " +
                          std::to_wstring(i) + L" done 1310720 bytes in 412 ms 下载完成"));
  }
  return v;
}

// Mirrors ResumeMetadata key for key and count for count with narrow strings, so the JSON run
// handles the same content.
Json::Value ResumeMetadataJson() {
  Json::Value v;
  v["url"] = "http://127.0.0.1:8080/packages/kxinstaller_3.2.1.exe";
  v["file_size"] = Json::Int64{5242880000};
  v["md5"] = "0cc175b9c0f1b6a831c399e269772661";
  v["block_size"] = Json::Int64{kBlockSize};
  Json::Value& gaps = v["gaps"];
  for (int i = 0; i < kGapRanges; ++i) {
    Json::Value range;
    range.append(Json::Int64{i} * 2 * kBlockSize);
    range.append(Json::Int64{i} * 2 * kBlockSize + kBlockSize - 1 - i);
    gaps.append(range);
  }
  Json::Value& log = v["log"];
  for (int i = 0; i < kLogLines; ++i) {
    log.append("[" + std::to_string(1000 + i) + "] peer 127.0.0.2 block " + std::to_string(i) +
               " done 1310720 bytes in 412 ms 下载完成");
  }
  return v;
}

void BM_ValueEncodeDecode(benchmark::State& state) {
  // Built once outside the loop; each iteration encodes into a fresh string and decodes into a
  // fresh value, so one item is one full round trip.
  const ProtoValue value = ResumeMetadata();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string encoded;
    EncodeProtoValue(value, encoded);
    ProtoValue decoded;
    DecodeProtoValue(decoded, encoded);
    bytes = encoded.size();
    benchmark::DoNotOptimize(decoded);
  }
  // encoded_bytes reports the size of the last encoding, to set beside the JSON text size.
  state.counters["encoded_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValueEncodeDecode)->Unit(benchmark::kMicrosecond);

void BM_JsonWriteParse(benchmark::State& state) {
  const Json::Value value = ResumeMetadataJson();
  size_t bytes = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // FastWriter is deprecated in jsoncpp, so the warning is silenced only for this declaration, and
  // the writer is reused across iterations.
  Json::FastWriter writer;
#pragma GCC diagnostic pop
  for (auto _ : state) {
    const std::string text = writer.write(value);
    Json::Value parsed;
    // A new Reader is made each time, and false skips comment collection while parsing.
    Json::Reader reader;
    reader.parse(text, parsed, false);
    bytes = text.size();
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["encoded_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JsonWriteParse)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main, which parses flags such as --benchmark_min_time.
BENCHMARK_MAIN();
