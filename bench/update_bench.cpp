// Peak memory of the self-update while it fetches and verifies an installer from a loopback server. The
// installer streams through a private file and the hash, so the peak should not grow with its size: the
// 16 MB run is the anchor for the larger one. Run by hand:
//   build/main/bench/update_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sodium.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app/file_config.h"
#include "net/auto_update.h"
#include "net/update_signature.h"
#include "support/test_invoker.h"

namespace {

constexpr size_t kPiece = 64 * 1024;
// The longest one update may take here before the run gives up waiting.
constexpr int kUpdateWaitMs = 10 * 60 * 1000;

// The installer's bytes, made up piece by piece so that the server never holds them whole either.
std::string Piece(size_t offset) {
  std::string piece(kPiece, '\0');
  for (size_t i = 0; i < kPiece; ++i) piece[i] = static_cast<char>((offset + i) * 2654435761u >> 13);
  return piece;
}

long long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  return -1;
}

void BM_FetchAndVerifyInstaller(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  if (sodium_init() < 0) state.SkipWithError("libsodium");
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  velquor::Sha256Stream hash;
  for (size_t offset = 0; offset < size; offset += kPiece) hash.Add(Piece(offset));
  velquor::UpdateStatement statement{"setup.bin", "9.0.0.0", static_cast<long long>(size), hash.Finish()};
  std::string text = statement.Text();
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size(), sk);

  httplib::Server server;
  std::string reply;
  server.Get("/update",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(reply, "text/plain"); });
  server.Get("/setup.bin", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size, "application/octet-stream",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               std::string piece = Piece(offset);
                               return sink.write(piece.data(), piece.size());
                             });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  reply =
      "[velquor]\r\nversion=9.0.0.0\r\nmajor_version=9\r\nminor_version=0\r\nrelease_version=0\r\n"
      "build_version=0\r\nurl_download=" +
      base + "/setup.bin\r\nfilename=setup.bin\r\nfilesize=" + std::to_string(size) +
      "\r\nsha256=" + velquor::EncodeHex(statement.sha256) + "\r\nsignature=" + velquor::EncodeHex(sig) +
      "\r\n";

  char pattern[] = "/tmp/velquor-update-bench-XXXXXX";
  std::string folder = mkdtemp(pattern);
  velquor::TFileConfig config;
  config.SetFileName(folder + "/velquor.ini");
  velquor::UpdateSettings settings;
  settings.programFolder = settings.workingFolder = folder;
  settings.replyPath = folder + "/velquor.up.ini";
  settings.runningVersion = "1.0.0.0";
  settings.publicKey = std::string(reinterpret_cast<char*>(pk), sizeof pk);
  settings.config = &config;
  velquor::test::TestInvoker invoker;

  long long growth = 0;
  for (auto _ : state) {
    std::filesystem::remove(folder + "/setup.bin");
    config.RemoveValue("update/ExeFile");
    // Resets the peak to the present size, so that each run measures its own.
    std::ofstream("/proc/self/clear_refs") << "5";
    long long before = PeakRssKb();
    velquor::AutoUpdate updater(invoker, settings);
    updater.CheckUpdate(base + "/update");
    invoker.PumpUntil([&] { return !updater.Busy(); }, kUpdateWaitMs);
    if (!updater.Ready()) state.SkipWithError("installer not accepted");
    growth = PeakRssKb() - before;
  }
  state.counters["peak_growth_MB"] = static_cast<double>(growth) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  server.stop();
  serving.join();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FetchAndVerifyInstaller)->Arg(16)->Arg(200)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
