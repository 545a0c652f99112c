// The map's shading on one core: the sixteen 256 x 256 tiles of a pyramid level that a
// 4096² landscape shows in a window (level 2), without water and with water at sea level.
// What a Preview spends on its picture, apart from the drawing.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <QImage>
#include <cmath>
#include <random>
#include <vector>

#include "host/render/shading.h"

namespace {

void BM_ShadeTiles(benchmark::State& state) {
  constexpr int32_t kSide = 1024, kTile = 256;
  std::vector<float> heights(static_cast<size_t>(kSide) * kSide);
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 5.0f);
  for (size_t i = 0; i < heights.size(); ++i) {
    const double x = static_cast<double>(i % kSide) / kSide,
                 y = static_cast<double>(i / kSide) / kSide;
    heights[i] = static_cast<float>(600.0 * std::sin(9 * x) * std::cos(7 * y)) + noise(rng);
  }
  const host::HeightGrid grid{heights.data(), nullptr, kSide, kSide, 4};
  host::Shading shading;
  shading.lo = -700.0;
  shading.hi = 700.0;
  shading.zFactor = 4096 * 0.2 / (shading.hi - shading.lo);
  if (state.range(0)) shading.waterLevel = 0.0;
  QImage tile(kTile, kTile, QImage::Format_RGB32);
  for (auto _ : state) {
    for (int32_t y = 0; y < kSide; y += kTile)
      for (int32_t x = 0; x < kSide; x += kTile)
        host::ShadeArea(grid, shading, {x, y, x + kTile, y + kTile}, tile);
    benchmark::DoNotOptimize(tile.bits());
  }
}
BENCHMARK(BM_ShadeTiles)->ArgName("water")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const tbb::global_control oneCore(tbb::global_control::max_allowed_parallelism, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
