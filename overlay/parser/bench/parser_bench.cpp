// Parse throughput of the Power.log parser, measured against a bare line splitter over the same
// bytes so that the ratio says how much the parser costs on top of reading the lines at all.
//
// Inputs, each loaded into memory before any timing:
//   generated   the log named by QLM_BENCH_LOG (tools/run-bench.sh writes a 50 MB one);
//   real_bg     every bg-*.log of the real logs the build unpacks, concatenated
//               (and written to a temporary file for the follow variant).
// Also the follow loop's idle poll over a Logs folder of many session folders, with the folder's
// listing kept between polls and listed on every poll.
// A missing input is reported and skipped. On a shared machine run it with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true: the ratios then use
// the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "parser/parser.h"
#include "parser/watch.h"

namespace {

namespace fs = std::filesystem;

struct Input {
  std::string name;
  std::string bytes;
  fs::path file;  // the same bytes on disk, for the follow loop's reader
};

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<Input> generated_input() {
  const char* path = std::getenv("QLM_BENCH_LOG");
  if (path == nullptr || *path == '\0') {
    std::fprintf(stderr, "parser_bench: QLM_BENCH_LOG is not set; skipping the generated log\n");
    return std::nullopt;
  }
  std::optional<std::string> bytes = read_file(path);
  if (!bytes) {
    std::fprintf(stderr, "parser_bench: cannot read %s; skipping the generated log\n", path);
    return std::nullopt;
  }
  return Input{"generated", std::move(*bytes), path};
}

std::optional<Input> real_bg_input() {
  const fs::path dir = QLM_REAL_LOGS_DIR;
  std::vector<fs::path> files;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("bg-") && name.ends_with(".log")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  Input input{"real_bg", {}, {}};
  for (const fs::path& file : files) {
    std::optional<std::string> bytes = read_file(file);
    if (!bytes) continue;
    input.bytes += *bytes;
    // A file without a final line feed must not run into the next file's first line.
    if (!input.bytes.empty() && input.bytes.back() != '\n') input.bytes.push_back('\n');
  }
  if (input.bytes.empty()) {
    std::fprintf(stderr, "parser_bench: no bg-*.log in %s; skipping the real logs\n", dir.c_str());
    return std::nullopt;
  }
  input.file = fs::temp_directory_path() / ("parser-bench-real-bg-" + std::to_string(::getpid()) + ".log");
  std::ofstream(input.file, std::ios::binary) << input.bytes;
  return input;
}

// Calls `on_line` with every line of `bytes`, line feed included, as the follow loop cuts them.
template <typename OnLine>
inline void for_each_line(std::string_view bytes, OnLine&& on_line) {
  const char* pos = bytes.data();
  const char* const end = pos + bytes.size();
  while (pos < end) {
    const void* feed = std::memchr(pos, '\n', static_cast<std::size_t>(end - pos));
    const char* next = feed != nullptr ? static_cast<const char*>(feed) + 1 : end;
    on_line(std::string_view(pos, static_cast<std::size_t>(next - pos)));
    pos = next;
  }
}

// Baseline: find the lines and touch nothing else.
void split_only(benchmark::State& state, const Input* input) {
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    for_each_line(input->bytes, [&](std::string_view line) {
      benchmark::DoNotOptimize(line.data());
      ++lines;
    });
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->bytes.size()));
  state.counters["lines"] = static_cast<double>(lines);
}

// The parser: one fresh Parser per pass, fed every line in order.
void parse(benchmark::State& state, const Input* input) {
  std::size_t events = 0;
  for (auto _ : state) {
    qlm::parser::Parser parser;
    for_each_line(input->bytes, [&](std::string_view line) { parser.process_line(line); });
    events = parser.events().size();
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->bytes.size()));
  state.counters["events"] = static_cast<double>(events);
}

// The follow loop's own way: the file read through its LineReader (8 KiB reads, lines held
// across reads, the UTF-8 check) into the parser. The file sits in the page cache.
void follow(benchmark::State& state, const Input* input) {
  std::size_t events = 0;
  for (auto _ : state) {
    qlm::parser::Parser parser;
    qlm::parser::LineReader reader;
    if (reader.open(input->file) || reader.read_lines([&](std::string_view line) { parser.process_line(line); })) {
      state.SkipWithError(("cannot read " + input->file.string()).c_str());
      return;
    }
    events = parser.events().size();
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->bytes.size()));
  state.counters["events"] = static_cast<double>(events);
}

// A Logs folder of `count` session folders, the newest holding the Power.log the loop follows,
// all of it older than PowerLogSearch::kSettled. Removed when the process ends.
class SessionFolders {
 public:
  explicit SessionFolders(std::size_t count) {
    std::string pattern = (fs::temp_directory_path() / "quillmoor-bench-logs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    logs_ = root_ / "Logs";
    fs::create_directories(logs_);
    char name[40];
    for (std::size_t i = 0; i < count; ++i) {
      std::snprintf(name, sizeof name, "Hearthstone_%08zu", i);
      fs::create_directory(logs_ / name);
    }
    power_log_ = logs_ / name / "Power.log";
    std::ofstream(power_log_) << "D 12:43:01.5108602 GameState.DebugPrintPower() - CREATE_GAME\n";
    const auto settled = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    fs::last_write_time(logs_, settled);
  }
  ~SessionFolders() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& logs() const { return logs_; }
  const fs::path& power_log() const { return power_log_; }

 private:
  fs::path root_, logs_, power_log_;
};

// One poll of the follow loop at rest, as it runs while nothing changes: the search, the check that
// the open log is still the same, and a read that finds nothing new. `keep_search` false asks each
// poll's search afresh, which lists the Logs folder every time.
void idle_poll(benchmark::State& state, std::size_t count, bool keep_search) {
  const SessionFolders folders(count);
  qlm::parser::PowerLogSearch kept(folders.logs());
  qlm::parser::LineReader reader;
  if (reader.open(folders.power_log()) || reader.read_lines([](std::string_view) {})) {
    state.SkipWithError("cannot read the Power.log");
    return;
  }
  (void)kept.find();  // the first listing, made once when the loop starts
  for (auto _ : state) {
    std::optional<fs::path> found =
        keep_search ? kept.find() : qlm::parser::PowerLogSearch(folders.logs()).find();
    const bool lost = !found || reader.lost_its_file(*found);
    if (lost || reader.read_lines([](std::string_view) {})) {
      state.SkipWithError("the log was lost at rest");
      return;
    }
    benchmark::DoNotOptimize(found);
  }
  if (keep_search) state.counters["listings"] = static_cast<double>(kept.listings());
}

// Prints the usual table and keeps each run's throughput for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(OutputOptions options, std::map<std::string, std::size_t> bytes)
      : ConsoleReporter(options), bytes_(std::move(bytes)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      // With repetitions the median stands for the benchmark; a single run stands for itself.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const std::string name = run.run_name.function_name;
      if (median || (run.run_type == Run::RT_Iteration && !medians_.contains(name))) {
        mib_per_s_[name] = rate->second.value / (1024.0 * 1024.0);
        if (median) medians_.insert(name);
      }
    }
  }

  // One line per input and parser variant: "ratio <variant>/split <input>: R (P MiB/s vs S MiB/s)".
  void print_ratios(const std::vector<std::string>& inputs) const {
    std::printf("\n");
    for (const std::string& input : inputs) {
      const auto base = mib_per_s_.find("split/" + input);
      if (base == mib_per_s_.end()) continue;
      for (const char* variant : {"parse", "follow"}) {
        const auto it = mib_per_s_.find(std::string(variant) + "/" + input);
        if (it == mib_per_s_.end()) continue;
        std::printf("ratio %s/split %s: %.4f (%.1f MiB/s vs %.1f MiB/s, %.1f MiB input)\n", variant,
                    input.c_str(), it->second / base->second, it->second, base->second,
                    static_cast<double>(bytes_.at("split/" + input)) / (1024.0 * 1024.0));
      }
    }
    std::fflush(stdout);
  }

 private:
  std::map<std::string, std::size_t> bytes_;  // benchmark name -> bytes per iteration
  std::map<std::string, double> mib_per_s_;   // benchmark name -> measured throughput
  std::set<std::string> medians_;             // names whose throughput is a median of repetitions
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // Loaded once; the benchmarks hold pointers into this vector, which no longer changes.
  std::vector<Input> inputs;
  if (std::optional<Input> in = generated_input()) inputs.push_back(std::move(*in));
  if (std::optional<Input> in = real_bg_input()) inputs.push_back(std::move(*in));
  if (inputs.empty()) {
    std::fprintf(stderr, "parser_bench: no input to measure\n");
    return 1;
  }

  std::map<std::string, std::size_t> bytes;
  std::vector<std::string> names;
  for (const Input& input : inputs) {
    names.push_back(input.name);
    for (const auto& [variant, fn] :
         {std::pair{"split", &split_only}, std::pair{"parse", &parse}, std::pair{"follow", &follow}}) {
      const std::string name = std::string(variant) + "/" + input.name;
      bytes[name] = input.bytes.size();
      benchmark::RegisterBenchmark(name.c_str(), fn, &input)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5)
          ->UseRealTime();
    }
  }

  // The idle poll with many session folders: kept listing against a listing on every poll.
  for (const std::size_t count : {std::size_t{1000}, std::size_t{100000}}) {
    for (const bool keep : {true, false}) {
      const std::string name = std::string("idle_poll/") + (keep ? "kept_listing/" : "listed_each_poll/") +
                               std::to_string(count) + "_session_folders";
      benchmark::RegisterBenchmark(name.c_str(), idle_poll, count, keep)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
    }
  }

  RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color
                                               : benchmark::ConsoleReporter::OO_None,
                         bytes);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios(names);
  benchmark::Shutdown();
  for (const Input& input : inputs) {
    if (input.name == "real_bg") fs::remove(input.file);
  }
  return 0;
}
