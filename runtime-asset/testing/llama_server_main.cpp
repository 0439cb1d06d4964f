// A small stand-in for llama.cpp's llama-server with the interface the application relies on:
// the device listing, the version answer, the serving arguments, the "listening on " line, load-figure lines,
// /health, /v1/chat/completions, /apply-template and /tokenize behind the LLAMA_API_KEY Bearer
// key, /v1/models and /props. It answers a chat by returning the user text tidied (first letter
// upper case, a final full stop), and a chat that asks for structured meeting notes with notes
// made from the prompt's transcript. Failure modes come from VELTO_STANDIN_MODE or, since the application hands its server
// only a few environment variables, from a file "standin.mode" beside the executable; both hold
// comma-separated words (the file is read again at each chat, so that a test can change the
// answers of a server the application keeps running):
//   no-port            never print the listening line
//   exit-early         exit with status 2 before listening
//   close-output       close both output streams before the listening line
//   unhealthy          /health answers 503 forever
//   hang               /health never answers
//   invalid-utf8       a line of invalid UTF-8 on standard output first
//   chatter            more than 40 output lines before the listening line
//   ignore-sigterm     SIGTERM does nothing
//   exit-after=<ms>    exit with status 3 that long after listening
//   slow-start=<ms>    wait that long before listening
//   warm-up=<ms>       /health answers 503 for that long after listening
//   no-devices         the device listing names no device
//   build=<n>          --version names build n (7001 otherwise)
//   list-hang          the device listing never ends
//   notes-invalid-json notes answers wrapped in a code fence (not JSON)
//   notes-invalid-once only the first notes answer is wrapped so
//   notes-off-schema   notes answers with a key their schema does not have
//   notes-5xx          every chat request answers 500
//   notes-slow=<ms>    every chat answer waits that long first
//   notes-every-item   every transcript line is an action item (a recogniser that writes
//                      no promises still gets some)
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>

#include "llama_server_answers.hpp"

namespace {

struct Mode {
  std::set<std::string> words;
  std::map<std::string, long> numbers;
  bool has(const std::string& w) const { return words.count(w) > 0; }
  long number(const std::string& w) const {
    auto it = numbers.find(w);
    return it == numbers.end() ? -1 : it->second;
  }
};

Mode read_mode() {
  std::string text;
  if (const char* env = std::getenv("VELTO_STANDIN_MODE")) {
    text = env;
  } else {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::ifstream in(exe.parent_path() / "standin.mode");
    std::getline(in, text);
  }
  Mode mode;
  std::stringstream s(text);
  for (std::string word; std::getline(s, word, ',');) {
    while (!word.empty() && std::isspace(static_cast<unsigned char>(word.back()))) word.pop_back();
    while (!word.empty() && std::isspace(static_cast<unsigned char>(word.front()))) word.erase(0, 1);
    if (word.empty()) continue;
    if (auto eq = word.find('='); eq != std::string::npos) {
      mode.numbers[word.substr(0, eq)] = std::atol(word.substr(eq + 1).c_str());
    } else {
      mode.words.insert(word);
    }
  }
  return mode;
}

void err_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

int list_devices(const Mode& mode) {
  if (mode.has("list-hang")) {
    while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::printf("Available devices:\n");
  if (!mode.has("no-devices")) std::printf("  Vulkan0: Standin Graphics (8176 MiB, 7000 MiB free)\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Mode mode = read_mode();
  std::map<std::string, std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--list-devices") return list_devices(mode);
    if (a == "--version") {
      // As llama.cpp's server answers it, on its error stream.
      const long build = mode.number("build");
      std::fprintf(stderr, "version: %ld (5tand1n)\nbuilt with cc for x86_64-linux-gnu\n", build > 0 ? build : 7001);
      return 0;
    }
    if (a.rfind("--", 0) == 0 && i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
      args[a] = argv[++i];
    } else {
      args[a] = "";
    }
  }
  if (mode.has("ignore-sigterm")) ::signal(SIGTERM, SIG_IGN);
  const std::string alias = args.count("--alias") ? args["--alias"] : "standin";
  const long ctx = args.count("--ctx-size") ? std::atol(args["--ctx-size"].c_str()) : 4096;
  const int verbosity = args.count("--log-verbosity") ? std::atoi(args["--log-verbosity"].c_str()) : 3;
  const char* key_env = std::getenv("LLAMA_API_KEY");
  const std::string key = key_env ? key_env : "";

  if (mode.has("exit-early")) {
    err_line("main: error: failed to load model");
    return 2;
  }
  if (mode.has("invalid-utf8")) {
    std::printf("bad \xff\xfe bytes\n");
    std::fflush(stdout);
  }
  if (mode.has("chatter")) {
    for (int i = 0; i < 45; ++i) err_line("common_param: chatter line " + std::to_string(i));
  }
  const std::string model = args.count("--model") ? args["--model"] : "";
  err_line("common_params: model " + model);
  err_line("load_tensors: offloaded 0/33 layers to GPU");
  err_line("load_tensors:   CPU_Mapped model buffer size =   100.40 MiB");
  err_line("load_tensors:          CPU model buffer size =    20.20 MiB");

  httplib::Server server;
  const auto started = std::chrono::steady_clock::now();
  std::atomic<bool> ready{false};
  server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    if (mode.has("hang")) {
      while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const long warm = mode.number("warm-up");
    const bool warming = warm > 0 && std::chrono::steady_clock::now() - started < std::chrono::milliseconds(warm);
    if (mode.has("unhealthy") || warming || !ready) {
      res.status = 503;
      res.set_content(R"({"error":{"code":503,"message":"Loading model"}})", "application/json");
      return;
    }
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  auto authorised = [&](const httplib::Request& req, httplib::Response& res) {
    if (key.empty() || req.get_header_value("Authorization") == "Bearer " + key) return true;
    res.status = 401;
    res.set_content(R"({"error":{"code":401,"message":"Invalid API Key","type":"authentication_error"}})",
                    "application/json");
    return false;
  };
  std::atomic<int> notes_answers{0};
  server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    const Mode now = read_mode();
    if (verbosity >= 4) err_line("srv  log_server_r: request: " + req.body);
    if (const long slow = now.number("notes-slow"); slow > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow));
    if (now.has("notes-5xx")) {
      res.status = 500;
      res.set_content(R"({"error":{"code":500,"message":"the model failed"}})", "application/json");
      return;
    }
    const bool first = notes_answers == 0;
    const bool broken = now.has("notes-invalid-json") || (now.has("notes-invalid-once") && first);
    const std::string notes = standin::notes_answer(req.body, alias, broken, now.has("notes-off-schema"), now.has("notes-every-item"));
    if (!notes.empty()) {
      ++notes_answers;
      res.set_content(notes, "application/json");
      return;
    }
    if (now.has("invalid-utf8")) {
      std::printf("srv  request: bad \xff bytes again\n");
      std::fflush(stdout);
    }
    res.set_content(standin::chat_answer(standin::last_user_message(req.body), alias), "application/json");
  });
  server.Post("/apply-template", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    const std::string answer = standin::apply_template_answer(req.body);
    res.status = answer.empty() ? 400 : 200;
    res.set_content(answer.empty() ? R"({"error":"no messages"})" : answer, "application/json");
  });
  server.Post("/tokenize", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    const std::string answer = standin::tokenize_answer(req.body);
    res.status = answer.empty() ? 400 : 200;
    res.set_content(answer.empty() ? R"({"error":"no content"})" : answer, "application/json");
  });
  server.Get("/v1/models", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    res.set_content(standin::models_answer(alias, ctx), "application/json");
  });
  server.Get("/props", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(standin::props_answer(alias, ctx), "application/json");
  });

  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    err_line("main: error: could not bind");
    return 1;
  }
  if (const long slow = mode.number("slow-start"); slow > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow));
  if (mode.has("close-output")) {
    std::fclose(stdout);
    std::fclose(stderr);
    ::close(1);
    ::close(2);
  } else if (!mode.has("no-port")) {
    err_line("main: server is listening on http://127.0.0.1:" + std::to_string(port) + " - starting the main loop");
  }
  ready = true;
  if (const long after = mode.number("exit-after"); after >= 0) {
    std::thread([after] {
      std::this_thread::sleep_for(std::chrono::milliseconds(after));
      // The whole process at once, as a crash would end it (no sanitizer exit handling).
      ::syscall(SYS_exit_group, 3);
    }).detach();
  }
  server.listen_after_bind();
  return 0;
}
