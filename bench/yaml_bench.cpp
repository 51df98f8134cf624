// Decoding link files of 1,000 and 100,000 links in block layout (the shape
// the README shows), and the same links in flow layout. Reports bytes per
// second. Run by hand: configure with -DLP_BENCH=ON
// -DCMAKE_BUILD_TYPE=Release, then build/DIR/bench/yaml_bench
#include <benchmark/benchmark.h>

#include <string>

#include "main/link_file.h"

namespace {

std::string BlockFile(int links) {
  std::string out;
  for (int i = 0; i < links; ++i) {
    out += "- text: Link number " + std::to_string(i) + " to <b>somewhere</b>\n";
    out += "  url: https://www.example.org/section/page-" + std::to_string(i) + ".html\n";
  }
  return out;
}

std::string FlowFile(int links) {
  std::string out = "[\n";
  for (int i = 0; i < links; ++i)
    out += "  {text: \"Link number " + std::to_string(i) +
           "\", url: \"https://www.example.org/page-" + std::to_string(i) + ".html\"},\n";
  return out + "]\n";
}

void Decode(benchmark::State& state, const std::string& file) {
  for (auto _ : state) {
    linkpage::LinkList links;
    base::Error err = linkpage::DecodeLinks(file, links);
    if (err || links.size() != size_t(state.range(0))) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(links.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void BM_DecodeBlockLayout(benchmark::State& state) {
  Decode(state, BlockFile(int(state.range(0))));
}
void BM_DecodeFlowLayout(benchmark::State& state) { Decode(state, FlowFile(int(state.range(0)))); }

BENCHMARK(BM_DecodeBlockLayout)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFlowLayout)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
