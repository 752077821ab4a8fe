// A 480-pixel-wide thumbnail of a 4000 × 3000 JPEG photo, side by side in one run: ours
// (processing::make_thumb: read, DCT-scaled decode, box sampling, JPEG quality 75) against
// `vipsthumbnail` and ImageMagick's `convert -thumbnail` on the same file, each writing a
// quality-75 JPEG. The tools run as processes (that is how they are used), so `process_start`
// shows what starting any program costs here. `ours/threads:8` gives thumbnails per second on
// 8 threads (items_per_second).
//
//   build/release/bench/thumbnail_bench [--photo=path.jpg] [--convert=/usr/bin/convert]
//       [benchmark flags]
//
// Without --photo a photo-like picture (gradients, edges and sensor-like noise) is made and
// encoded at quality 90. The tools are optional: a missing one is reported as skipped.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "camera_photo.h"
#include "library/media/img/processing.h"
#include "processes.h"

namespace {

namespace img = tuvel_library::img;
namespace fs = std::filesystem;

fs::path work_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "tuvel-thumb-bench-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  return dir;
}

std::string& photo_path() {
  static std::string path;
  return path;
}

void make_photo(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = tuvel_bench::camera_photo(7, 6.0f, 90);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

bool on_path(const std::string& tool) {
  if (tool.find('/') != std::string::npos) return ::access(tool.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t at = 0;
  while (at <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    if (::access((dirs.substr(at, end - at) + "/" + tool).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

void BM_ours(benchmark::State& state) {
  for (auto _ : state) {
    auto thumb = img::processing::make_thumb(photo_path(), 480);
    if (!thumb) {
      state.SkipWithError(thumb.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(thumb->second.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void tool(benchmark::State& state, const std::string& name, std::vector<std::string> args) {
  if (!on_path(name)) {
    state.SkipWithError((name + " is not installed").c_str());
    return;
  }
  for (auto _ : state) {
    if (tuvel_bench::run(args) != 0) {
      state.SkipWithError((name + " failed").c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_vipsthumbnail(benchmark::State& state) {
  const std::string out = (work_dir() / "vips.jpg").string();
  tool(state, "vipsthumbnail",
       {"vipsthumbnail", photo_path(), "--size", "480x", "-o", out + "[Q=75]"});
}

std::string& convert_path() {
  static std::string path = "/usr/bin/convert";
  return path;
}

void BM_convert(benchmark::State& state) {
  const std::string out = (work_dir() / "convert.jpg").string();
  tool(state, convert_path(),
       {convert_path(), photo_path(), "-thumbnail", "480x", "-quality", "75", out});
}

void BM_process_start(benchmark::State& state) { tool(state, "true", {"true"}); }

}  // namespace

BENCHMARK(BM_ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ours)
    ->Name("ours/threads:8")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Threads(8)
    ->MinTime(3);
BENCHMARK(BM_vipsthumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_convert)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_process_start)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--photo=", 0) == 0) {
      photo_path() = arg.substr(8);
    } else if (arg.rfind("--convert=", 0) == 0) {
      convert_path() = arg.substr(10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (photo_path().empty()) {
    photo_path() = (work_dir() / "photo.jpg").string();
    make_photo(photo_path());
  }
  std::error_code size_ec;
  std::printf("photo: %s, %ju bytes\n", photo_path().c_str(),
              static_cast<std::uintmax_t>(fs::file_size(photo_path(), size_ec)));
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(work_dir(), ec);
  return 0;
}
