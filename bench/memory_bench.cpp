// The program's memory in a session like a user's (run under scripts/with_services.sh): the
// program started from its binary in a private X server with a private PulseAudio daemon, a
// profile holding 60 dictations and a library of meetings, and the tiny speech models served by
// a hub of ours. It dictates a few times through its shortcut (speech played into the virtual
// microphone), sits idle, records a meeting through the meeting shortcut, and sits idle again.
// Its meeting has two tracks that each hear their own talker (the microphone a sink of its own,
// the system track the output) and is transcribed live; the bench checks both tracks' words in
// the store afterwards. At each point (idle, during a dictation, during the meeting, after it) it
// sums the resident memory of the program's processes (the program, WebKit's network and web
// processes): RSS, and PSS, which shares a page among the processes that map it.
// VELTO_BENCH_PROGRAM names another build of the program; VELTO_BENCH_DICTATIONS the dictations;
// VELTO_BENCH_SMAPS a folder that receives each process's /proc/<pid>/smaps at each point, to see
// where the memory goes (scripts/smaps_summary.py reads them).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "spawn_program.hpp"
#include "tiny_model_hub.hpp"
#include "velto_app_lib/assistant/testing/assistant_rig.hpp"
#include "velto_asr/testing/speech_clips.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_core/history/disk_store.hpp"
#include "velto_core/meeting/store/database.hpp"
#include "velto_platform/testing/pulse_player.hpp"
// Last: the X headers' macros would break the headers above.
#include "velto_app_lib/dictation/testing/dictation_e2e_desktop.hpp"

namespace {

namespace fs = std::filesystem;
namespace e2e = velto_app_lib::dictation::e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One process of the program's, as /proc tells it.
struct ProcessMemory {
  int pid = 0;
  std::string name;
  double rss_mb = 0;
  double pss_mb = 0;
};

std::optional<std::pair<int, std::string>> parent_and_name(int pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) return std::nullopt;
  // A zombie holds no memory.
  if (line[close + 2] == 'Z') return std::nullopt;
  std::istringstream rest(line.substr(close + 4));
  int parent = 0;
  rest >> parent;
  return std::pair{parent, line.substr(open + 1, close - open - 1)};
}

// The program and every process below it.
std::vector<ProcessMemory> processes_of(int root) {
  std::map<int, std::pair<int, std::string>> all;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string n = e.path().filename().string();
    if (n.empty() || !std::all_of(n.begin(), n.end(), ::isdigit)) continue;
    if (auto p = parent_and_name(std::stoi(n))) all[std::stoi(n)] = *p;
  }
  std::vector<int> ours{root};
  for (std::size_t i = 0; i < ours.size(); ++i) {
    for (const auto& [pid, pn] : all) {
      if (pn.first == ours[i]) ours.push_back(pid);
    }
  }
  std::vector<ProcessMemory> out;
  for (int pid : ours) {
    auto it = all.find(pid);
    if (it == all.end()) continue;
    ProcessMemory m{pid, it->second.second};
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    std::string key;
    double kb = 0;
    std::string unit;
    while (in >> key) {
      if (key == "Rss:" && in >> kb >> unit) m.rss_mb = kb / 1024;
      else if (key == "Pss:" && in >> kb >> unit) m.pss_mb = kb / 1024;
      else in.ignore(1 << 12, '\n');
    }
    out.push_back(m);
  }
  return out;
}

// The program with a profile of its own and its output gathered by a thread of ours, so that it
// never blocks on a full pipe.
class Program {
 public:
  explicit Program(const fs::path& home) {
    // PULSE_SERVER, which the program keeps, names the private daemon.
    const auto spawned = velto_bench::spawn_program(VELTO_APP_PATH, home.string());
    pid_ = spawned.pid;
    out_ = spawned.out;
    reader_ = std::thread([this] { gather(); });
  }
  ~Program() {
    if (pid_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // The web processes share the pipe and end a moment after the program.
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (out_ >= 0) ::close(out_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  int pid() const { return pid_; }
  // How often `text` has appeared in the output so far.
  std::size_t count(std::string_view text) {
    velto_base::sync::LockGuard lock(mu_);
    std::size_t n = 0;
    for (auto at = seen_.find(text); at != std::string::npos; at = seen_.find(text, at + text.size())) ++n;
    return n;
  }
  bool wait_for(std::string_view text, std::size_t times, std::chrono::seconds limit) {
    return e2e::wait_for([&] { return count(text) >= times; }, limit);
  }
  std::string output() {
    velto_base::sync::LockGuard lock(mu_);
    return seen_;
  }

 private:
  void gather() {
    char buf[4096];
    const auto limit_after_stop = 20s;
    std::optional<Clock::time_point> stopping;
    for (pollfd p{out_, POLLIN, 0};;) {
      if (stop_ && !stopping) stopping = Clock::now();
      if (stopping && Clock::now() - *stopping > limit_after_stop) break;
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      velto_base::sync::LockGuard lock(mu_);
      seen_.append(buf, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = 0;
  int out_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  velto_base::sync::Mutex mu_;
  std::string seen_ VELTO_GUARDED_BY(mu_);
};

// A profile with history and meetings, as a user has after some weeks.
void write_profile(const fs::path& home) {
  const fs::path data = home / "data" / "ai.velto.app";
  fs::create_directories(data);
  fs::create_directories(home / "config");
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  // Set up, with telemetry off, which would reach beyond this machine.
  std::ofstream(data / "config.json") << "{\"version\":" << velto_core::config::kSchemaVersion
                                      << ",\"setup_step\":null,\"telemetry_enabled\":false,\"launch_at_login\":false}\n";
  auto history = velto_core::history::open_trace_store(data / "history.redb");
  if (!history) return;
  const std::uint64_t day = 86'400'000;
  const std::uint64_t now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  for (int i = 0; i < 60; ++i) {
    velto_core::history::HistoryEntry e;
    e.trace.trace_id = fmt::format("bench-{:04}", i);
    e.trace.build = "bench";
    e.trace.machine.os = "linux";
    e.trace.engine = {"nemotron-streaming", "nemotron-speech-streaming-en-0.6b", "cpu"};
    e.trace.outcome = velto_core::trace::DictationOutcome::Pasted;
    e.trace.timings_ms.e2e = 400;
    e.raw_text = fmt::format("this is what was said in dictation number {} about the plan for the week", i);
    e.cleaned_text = fmt::format("This is what was said in dictation number {} about the plan for the week.", i);
    e.inserted_at_unix_ms = now - static_cast<std::uint64_t>(60 - i) * day / 4;
    (void)history->get()->insert(std::move(e));
  }
  velto_app_lib::assistant::testing::SampleStore sample;
  sample.meetings = 12;
  sample.paragraphs = 60;
  (void)velto_app_lib::assistant::testing::sample_store(data / "meetings", sample);
}

struct Phase {
  std::string name;
  std::vector<ProcessMemory> processes;
};

std::vector<Phase> g_phases;

// The phase's memory, and each process's map when asked for.
Phase measure(std::string name, int root) {
  Phase phase{std::move(name), processes_of(root)};
  if (const char* dir = std::getenv("VELTO_BENCH_SMAPS"); dir != nullptr && *dir != 0) {
    fs::create_directories(dir);
    for (const auto& p : phase.processes) {
      // Read as a stream: /proc reports its files as empty.
      std::ifstream in(fmt::format("/proc/{}/smaps", p.pid));
      std::ofstream(fs::path(dir) / fmt::format("{}-{}-{}.smaps", phase.name, p.name, p.pid)) << in.rdbuf();
    }
  }
  return phase;
}

bool is_web(const ProcessMemory& p) { return p.name.starts_with("WebKitWebProces"); }
bool is_network(const ProcessMemory& p) { return p.name.starts_with("WebKitNetworkPr"); }

void count_phase(benchmark::State& state, const Phase& phase) {
  double app_rss = 0, app_pss = 0, web_rss = 0, web_pss = 0, net_rss = 0, net_pss = 0, rss = 0, pss = 0, webs = 0;
  for (const auto& p : phase.processes) {
    rss += p.rss_mb;
    pss += p.pss_mb;
    if (is_web(p)) {
      web_rss += p.rss_mb;
      web_pss += p.pss_mb;
      ++webs;
    } else if (is_network(p)) {
      net_rss += p.rss_mb;
      net_pss += p.pss_mb;
    } else if (&p == &phase.processes.front()) {
      app_rss = p.rss_mb;
      app_pss = p.pss_mb;
    }
  }
  const std::string& n = phase.name;
  state.counters[n + "_app_rss_mb"] = app_rss;
  state.counters[n + "_app_pss_mb"] = app_pss;
  state.counters[n + "_web_rss_mb"] = web_rss;
  state.counters[n + "_web_pss_mb"] = web_pss;
  state.counters[n + "_web_processes"] = webs;
  state.counters[n + "_network_rss_mb"] = net_rss;
  state.counters[n + "_network_pss_mb"] = net_pss;
  state.counters[n + "_total_rss_mb"] = rss;
  state.counters[n + "_total_pss_mb"] = pss;
}

void print_phases() {
  for (const auto& phase : g_phases) {
    double rss = 0, pss = 0;
    std::printf("\n%s\n  %-8s %-18s %10s %10s\n", phase.name.c_str(), "pid", "process", "RSS (MB)", "PSS (MB)");
    for (const auto& p : phase.processes) {
      std::printf("  %-8d %-18s %10.1f %10.1f\n", p.pid, p.name.c_str(), p.rss_mb, p.pss_mb);
      rss += p.rss_mb;
      pss += p.pss_mb;
    }
    std::printf("  %-27s %10.1f %10.1f\n", "all", rss, pss);
  }
}

void BM_SessionMemory(benchmark::State& state) {
  e2e::PrivateX x;
  e2e::PrivatePulse pulse;
  if (!x.up() || !pulse.started()) return state.SkipWithError("Xvfb or pulseaudio did not start");
  ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
  // Both speech models, as a user has them after setup; HOME is the hub's own folder.
  velto_bench::TinyModelHub hub(velto_bench::TinyModelHub::Models::Both);
  const fs::path home = std::getenv("HOME");
  write_profile(home);
  const char* wanted = std::getenv("VELTO_BENCH_DICTATIONS");
  const int dictations = wanted && *wanted ? std::atoi(wanted) : 8;
  const auto speech = velto_asr::testing::read_speech_clip("phrases.f32");

  // The microphone hears a sink of its own; the output (the system track) another talker.
  if (!pulse.add_microphone("velto_voice", true)) return state.SkipWithError("could not add the microphone's sink");
  // Silence under it all along: a null sink's monitor delivers nothing while nothing plays.
  velto_platform::testing::SpeechPlayer voice_room(pulse.server(), "velto_voice", {}, false);
  const auto other_speech = velto_asr::testing::read_speech_clip("hello.f32");
  // The log's own lines, by target: a trace record may quote a message.
  constexpr std::string_view kStarted = "action=StartCapture", kStopped = "action=StopCapture";
  constexpr std::string_view kComplete = "velto_core::trace: dictation_complete";
  constexpr std::string_view kMeetingTrace = "velto_core::trace: meeting_complete";
  // The notes pass's report, or the reason it did not run.
  constexpr std::array<std::string_view, 3> kNotesEnds{"velto_core::trace: meeting_notes", "the meeting notes pass was not started",
                                                       "the meeting notes pass could not be requested"};
  std::string meeting_id;

  for (auto _ : state) {
    g_phases.clear();
    Program program(home);
    if (!program.pid()) return state.SkipWithError("could not start the program");
    if (!program.wait_for("page loaded window=overlay", 1, 60s) || !program.wait_for("dictation driver running", 1, 60s)) {
      std::fputs(program.output().c_str(), stderr);
      return state.SkipWithError("the program did not start");
    }
    // The included speech model comes from the hub first; a dictation before it is refused.
    (void)program.wait_for("dictation model switched", 1, 60s);
    // Idle after start: what the program holds once it is up and left alone for its first
    // minute, before any use (its first upkeep has run by then).
    std::this_thread::sleep_for(65s);
    g_phases.push_back(measure("idle_after_start", program.pid()));
    // Each dictation starts, hears the speech, stops and completes before the next: the
    // shortcut toggles, so a press the program did not see would turn every later one around.
    // A press that reaches no start (it happens to the odd synthetic press) is made again.
    int done = 0;
    for (int attempt = 0; done < dictations && attempt < 2 * dictations + 2; ++attempt) {
      const std::size_t started = program.count(kStarted), stopped = program.count(kStopped), completed = program.count(kComplete);
      e2e::tap_chord({XK_Control_L, XK_Shift_L, XK_space});
      if (!program.wait_for(kStarted, started + 1, 10s)) continue;
      (void)pulse.play_into("velto_voice", speech);
      // The last one is measured while it records, its speech heard and recognised.
      if (done + 1 == dictations) g_phases.push_back(measure("dictation", program.pid()));
      e2e::tap_chord({XK_Control_L, XK_Shift_L, XK_space});
      if (!program.wait_for(kStopped, stopped + 1, 10s)) return state.SkipWithError("the program missed a dictation's stop");
      if (program.wait_for(kComplete, completed + 1, 60s)) ++done;
    }
    state.counters["dictations"] = done;
    // Idle is what this point measures: the program left alone for a while after its last
    // dictation, as a user leaves it, so the wait is time itself rather than the sign of some
    // work's end (the overlay hides and start-up's background work ends meanwhile).
    std::this_thread::sleep_for(15s);
    g_phases.push_back(measure("idle", program.pid()));

    // A meeting through its shortcut, each track hearing its own talker.
    e2e::tap_chord({XK_Alt_L, XK_Shift_L, XK_m});
    if (!program.wait_for("meeting started", 1, 30s)) {
      std::fputs(program.output().c_str(), stderr);
      return state.SkipWithError("the meeting did not start");
    }
    {
      const std::string out = program.output();
      const auto at = out.find("meeting_id=", out.find("meeting started"));
      if (at != std::string::npos) meeting_id = out.substr(at + 11, out.find_first_of(" \n", at + 11) - at - 11);
    }
    {
      velto_platform::testing::SpeechPlayer microphone(pulse.server(), "velto_voice", speech, false);
      velto_platform::testing::SpeechPlayer system(pulse.server(), "velto_null", other_speech, false);
      // The meeting lasts as long as its talkers: measured once both have been played out.
      const auto spoken = [](const auto& p) { return p.played() || p.failed(); };
      if (!e2e::wait_for([&] { return spoken(microphone) && spoken(system); }, 120s)) {
        return state.SkipWithError("the meeting's speech was not played");
      }
    }
    g_phases.push_back(measure("meeting", program.pid()));
    // Counted from here: a meeting of the profile that the program finished at idle logs the
    // same lines.
    const std::size_t traces_before = program.count(kMeetingTrace);
    std::array<std::size_t, kNotesEnds.size()> notes_before{};
    for (std::size_t i = 0; i < kNotesEnds.size(); ++i) notes_before[i] = program.count(kNotesEnds[i]);
    e2e::tap_chord({XK_Alt_L, XK_Shift_L, XK_m});
    if (!program.wait_for("the meeting is sealed", 1, 120s)) return state.SkipWithError("the meeting did not end");
    // After the meeting once its passes after stop have run (its trace is written when the last
    // has) and its notes pass has ended or been refused.
    if (!program.wait_for(kMeetingTrace, traces_before + 1, 300s)) {
      std::fputs(program.output().c_str(), stderr);
      return state.SkipWithError("the meeting's passes after stop did not end");
    }
    const auto notes_ended = [&] {
      for (std::size_t i = 0; i < kNotesEnds.size(); ++i) {
        if (program.count(kNotesEnds[i]) > notes_before[i]) return true;
      }
      return false;
    };
    if (!e2e::wait_for(notes_ended, 300s)) {
      std::fputs(program.output().c_str(), stderr);
      return state.SkipWithError("the meeting's notes pass did not end");
    }
    g_phases.push_back(measure("after_meeting", program.pid()));
    if (std::getenv("VELTO_BENCH_OUTPUT")) std::fputs(program.output().c_str(), stderr);
  }
  // What the meeting kept: each track's length and its live transcript's utterances.
  if (auto db = velto_core::meeting::store::open_meeting_database(home / "data" / "ai.velto.app" / "meetings"); db && !meeting_id.empty()) {
    if (auto row = (*db)->get_meeting(meeting_id); row && *row) {
      for (const auto& t : (**row).tracks) state.counters[std::string(t.track == velto_core::trace::MeetingTrack::Microphone ? "microphone" : "system") + "_track_s"] = static_cast<double>(t.samples) / 16000.0;
    }
    if (auto rows = (*db)->list_utterances(meeting_id)) {
      double mic = 0, system = 0;
      for (const auto& u : *rows) (u.track == velto_core::trace::MeetingTrack::Microphone ? mic : system) += u.text.empty() ? 0 : 1;
      state.counters["microphone_utterances"] = mic;
      state.counters["system_utterances"] = system;
    }
  }
  for (const auto& phase : g_phases) count_phase(state, phase);
}
BENCHMARK(BM_SessionMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

const int g_registered = [] {
  std::atexit(print_phases);
  return 0;
}();

}  // namespace
