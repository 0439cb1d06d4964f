// Gateway overhead of one cleanup call against a loopback provider that answers at once: the
// whole call through the gateway (prompt, key, request body, HTTP with a reused connection,
// answer checks), with the server's own handling time taken out, beside the same exchange made
// by a bare keep-alive HTTP client. Figures in microseconds at p50 and p90.
#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/testing/provider_servers.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Time spent inside the server's handler, so it can be taken out of each call.
struct HandlerClock {
  std::atomic<long long> last_ns{0};
};

void GatewayCleanupCall(benchmark::State& state) {
  velto_core::llm::testing::ProviderServer server;
  HandlerClock handler;
  server.server().set_pre_routing_handler([&](const httplib::Request&, httplib::Response&) {
    handler.last_ns = Clock::now().time_since_epoch().count();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  long long handler_ns = 0;
  server.server().set_post_routing_handler([&](const httplib::Request&, httplib::Response&) {
    handler_ns = Clock::now().time_since_epoch().count() - handler.last_ns.load();
  });
  velto_core::llm::ChatGateway gateway;
  velto_core::llm::CleanupRequest request;
  request.provider.name = "openai";
  request.provider.model = "gpt-5.6-luna";
  request.provider.base_url = server.base_url();
  request.provider.key_source = velto_core::llm::key_source::Secret{velto_core::llm::EphemeralSecret("sk-bench")};
  request.provider.timeout_ms = 5000;
  request.terms = {"Velto", "Henderson"};
  const std::string text = "so um I think we should meet on friday at three to go over the henderson numbers";
  std::vector<double> overhead_us;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto r = gateway.cleanup(text, request);
    const auto total = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (!r) state.SkipWithError(r.error().message().c_str());
    overhead_us.push_back(total - static_cast<double>(handler_ns) / 1000.0);
  }
  state.counters["p50_us"] = percentile(overhead_us, 0.5);
  state.counters["p90_us"] = percentile(overhead_us, 0.9);
}
BENCHMARK(GatewayCleanupCall)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BareKeepAliveClient(benchmark::State& state) {
  velto_core::llm::testing::ProviderServer server;
  httplib::Client client(server.origin());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const std::string body =
      R"({"model":"gpt-5.6-luna","messages":[{"role":"system","content":"Clean up."},{"role":"user","content":"so um hello"}],"temperature":0})";
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto r = client.Post("/v1/chat/completions", {{"Authorization", "Bearer sk-bench"}}, body, "application/json");
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!r || r->status != 200) state.SkipWithError("the bare client failed");
  }
  state.counters["p50_us"] = percentile(us, 0.5);
  state.counters["p90_us"] = percentile(us, 0.9);
}
BENCHMARK(BareKeepAliveClient)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
