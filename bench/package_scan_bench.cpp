// The package scan reads up to 400 MiB of an aircraft's files on a MobiFlight runner's thread:
// its speed in MB/s over script text with an L-var now and then, and over module bytes full of
// words.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acars/aircraft/package_scan.hpp"

namespace {

using namespace acars::aircraft;

constexpr std::size_t kBytes = std::size_t{32} << 20;

// Panel script: code lines, one in eight naming an L-var (fewer names than the scan keeps, so
// every byte is read).
std::string script() {
  std::string out;
  for (int i = 0; out.size() < kBytes; ++i) {
    if (i % 8 == 0) {
      out += "SimVar.SetSimVarValue(\"L:A32NX_OVHD_LIGHT_" + std::to_string(i % 2000) +
             "\", \"number\", value);\n";
    } else {
      out += "    const position = this.readPosition(index + " + std::to_string(i) + ");\n";
    }
  }
  return out;
}

// Module bytes: machine code with import names and strings between.
std::string module() {
  std::string out;
  for (int i = 0; out.size() < kBytes; ++i) {
    out += std::string("\x01\x8b\x45\xfc\x89\x04\x24\xe8\x00\x00", 10);
    out += (i % 4 == 0 ? "XMLVAR_SWITCH_" : "memcpy_") + std::to_string(i % 1000);
    out.push_back('\0');
  }
  return out;
}

void scan(benchmark::State& state, const std::string& bytes, bool is_module) {
  for (auto _ : state) {
    std::size_t at = 0;
    std::vector<std::string> found;
    package_scan::scan_stream(
        [&](char* into, std::size_t size) {
          const std::size_t n = std::min(size, bytes.size() - at);
          std::copy_n(bytes.data() + at, n, into);
          at += n;
          return n;
        },
        is_module, {}, found, 3000, package_scan::ScanLimits{}.chunk);
    benchmark::DoNotOptimize(found.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}

void BM_ScanScript(benchmark::State& state) {
  static const std::string bytes = script();
  scan(state, bytes, false);
}

void BM_ScanModule(benchmark::State& state) {
  static const std::string bytes = module();
  scan(state, bytes, true);
}

}  // namespace

BENCHMARK(BM_ScanScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanModule)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
