// Load, Parse and Save of a settings file as the console keeps it: the defaults with the values an operator
// changes, and the same file grown to a few hundred lines.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_config.h"
#include "app/file_config.h"
#include "app/text_resource.h"
#include "app/text_utils.h"

namespace velquor {
namespace {

// Builds settings text and times how TFileConfig parses, loads, serialises and saves it.
// RealisticText lays changed values over the defaults and appends the extra sections as raw text,
// so an argument of 15 adds 15 * 22 = 330 lines (a blank, a header and 20 keys per section) and 0
// adds none. Benchmarks that need a file write that text into a BenchFolder before the timed loop,
// so neither building nor writing the input is measured.
std::string RealisticText(int extraSections) {
  TFileConfig config;
  config.Parse(DefaultSettingsText());
  config.SetString(keys::kAutoLoginSite, "860012");
  config.SetString(keys::kAutoLoginUser, "kf07");
  config.SetString(keys::kAutoLoginPass,
                   "enc1:q3Jk0pY1mX2vN8sT4uW6yZ9aB7cD5eF3gH1iJ0kL2mN4oP6qR8sT0uV2wX4yZ6==");
  config.SetString(keys::kSoundNewMsgWav, "/home/operator/声音/新消息.wav");
  config.SetString(keys::kProxyServer, "proxy.example.net");
  config.SetString(keys::kProxyPort, "3128");
  std::string text = "# 设置\r\n" + config.Serialize();
  for (int s = 0; s < extraSections; ++s) {
    text += "\r\n[extra" + std::to_string(s) + "]\r\n";
    for (int k = 0; k < 20; ++k)
      text += "Key" + std::to_string(k) + " = value number " + std::to_string(s * 100 + k) + "\r\n";
  }
  return text;
}

// Declared ahead of the TFileConfig in each benchmark that uses it, so the config is destroyed
// while the folder still exists.
struct BenchFolder {
  std::string dir;
  BenchFolder() {
    // mkdtemp overwrites the six X's in place, hence a mutable string.
    std::string pattern = TempDirectory() + "velquor_bench_XXXXXX";
    dir = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string Write(const std::string& text) const {
    std::string path = dir + "/velquor.ini";
    // The temporary stream closes at the end of this statement, so the text is flushed before a
    // reader gets the path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

void BM_Parse(benchmark::State& state) {
  std::string text = RealisticText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A new object per pass keeps earlier results out of the parse; its construction and
    // destruction are timed too.
    TFileConfig config;
    config.Parse(text);
    benchmark::DoNotOptimize(config.GetInt(keys::kFontSize));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Parse)->Arg(0)->Arg(15);

void BM_LoadWithDefaults(benchmark::State& state) {
  BenchFolder folder;
  std::string path = folder.Write(RealisticText(static_cast<int>(state.range(0))));
  TFileConfig config;
  config.SetFileName(path);
  config.SetDefaultsResource(kDefaultSettingsResource);
  for (auto _ : state) benchmark::DoNotOptimize(config.Load(true, true));
}
BENCHMARK(BM_LoadWithDefaults)->Arg(0)->Arg(15);

void BM_LoadUnchanged(benchmark::State& state) {
  BenchFolder folder;
  TFileConfig config;
  config.SetFileName(folder.Write(RealisticText(0)));
  config.SetDefaultsResource(kDefaultSettingsResource);
  // This load is untimed; the loop then repeats it on the untouched file with the first argument
  // false.
  config.Load(true, true);
  for (auto _ : state) benchmark::DoNotOptimize(config.Load(false, true));
}
BENCHMARK(BM_LoadUnchanged);

void BM_Serialize(benchmark::State& state) {
  TFileConfig config;
  config.Parse(RealisticText(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(config.Serialize());
}
BENCHMARK(BM_Serialize)->Arg(0)->Arg(15);

// Includes the fsync that makes the rename safe; on most disks that dominates.
void BM_Save(benchmark::State& state) {
  BenchFolder folder;
  TFileConfig config;
  config.SetFileName(folder.Write(RealisticText(static_cast<int>(state.range(0)))));
  config.Load(true, true);
  int n = 0;
  for (auto _ : state) {
    // Runs 0, 1, 2, 0 and so on, so two passes in a row never set the same value, and one digit
    // keeps the text length steady.
    config.SetInt(keys::kFontSize, n++ % 3);
    if (!config.Save()) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_Save)->Arg(0)->Arg(15)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velquor

BENCHMARK_MAIN();
