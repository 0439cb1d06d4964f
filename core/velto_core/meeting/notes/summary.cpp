/*
 * Plans a notes pass by measuring prompts, then sends the planned requests in order and turns the
 * answers into one NotesAnswer. run fixes the deadline, lets plan_pass choose the route, records
 * it, and hands one PassBudget by reference to run_summary and then run_actions. Each request goes
 * through prelude and then watched, so both the count and the stop checks depend on that order.
 * The first failure is returned as it is and the partial results are dropped. The route and the
 * token counters live on the runner, so they can still be read after a failed pass.
 */
#include "velto_core/meeting/notes/summary.hpp"
#include "velto_base/sync/mutex.hpp"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/thread/thread.hpp"

namespace velto_core::meeting::notes {

namespace {

namespace logging = velto_base::logging;
using llm::meeting_prompts::notes_output_budget;
using llm::meeting_prompts::prompt_version_of;

constexpr std::string_view kSummaryLog = "velto_core::meeting::notes::summary";
constexpr std::uint64_t kTemplateSlack = 270;

// Subtraction that stops at 0, so a context smaller than its reserves leaves no room instead of
// wrapping to a huge number.
std::uint64_t sub0(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
// Sticks at the largest 32-bit value instead of wrapping, which would make the progress counts
// jump back.
std::uint32_t add_u32(std::uint32_t a, std::uint64_t b) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + b, std::numeric_limits<std::uint32_t>::max()));
}

// Tokens left for the prompt once the kind's answer and the slack are set aside. With a context of
// 4200 and an output budget of 1000, this would be 4200 - 1000 - 270 = 2930.
std::uint64_t available_tokens(const ModelNotesRunner& runner, MeetingPromptKind kind) {
  return sub0(sub0(runner.settings().context_tokens, notes_output_budget(kind)), kTemplateSlack);
}

// The pass's budget: its deadline, the cancel flag, and the requests started of those planned.
struct PassBudget {
  velto_base::clock::MonoTime deadline;
  CancelFlag cancel;
  std::uint32_t started = 0;
  std::uint32_t planned = 0;
};

// The cancel flag is looked at first, so a pass that is both cancelled and out of time reports the
// cancel. A null flag means the pass cannot be cancelled, and reaching the deadline exactly counts
// as used up.
std::optional<NotesFailure> check_pass_budget(const ModelNotesRunner& runner, const PassBudget& budget) {
  if (budget.cancel && budget.cancel->load()) return NotesFailure::failed("the notes pass was cancelled: a capture started", "cancelled");
  if (runner.settings().clock->monotonic() >= budget.deadline) {
    return NotesFailure::failed("the notes pass used its whole 45 minute budget", "budget_exhausted");
  }
  return std::nullopt;
}

// Before every request: the budget, the progress, the count.
std::optional<NotesFailure> prelude(const ModelNotesRunner& runner, PassBudget& budget) {
  if (auto stop = check_pass_budget(runner, budget)) return stop;
  // Progress is told the count before this request is added: a pass of two requests reports 0 of
  // 2, then 1 of 2, and never 2 of 2.
  if (runner.settings().progress) runner.settings().progress(budget.started, budget.planned);
  budget.started = add_u32(budget.started, 1);
  return std::nullopt;
}

// A provider request runs while the budget is checked at once and every 100 ms; a stop
// abandons the call in flight. The local server's requests are cancelled through the server.
template <class T, class Call>
NotesCall<T> watched(const ModelNotesRunner& runner, const PassBudget& budget, Call call) {
  // The local call runs on this thread with a token that can never ask for a stop, so no budget
  // check happens until it returns.
  if (runner.local()) return call(std::stop_token{});
  // The progress callback has run since prelude's check and may have taken time, so the budget is
  // checked again before a thread is started.
  if (auto stop = check_pass_budget(runner, budget)) return std::unexpected(*stop);
  std::mutex mu;
  std::condition_variable ended;
  std::optional<NotesCall<T>> result;  // guarded by mu
  std::stop_source abandon;
  // The worker captures this function's locals by reference, so each path that started it must
  // join it before returning.
  auto worker = velto_base::thread::spawn("velto-meeting-notes-call", [&] {
    // This failure stands if the call throws. Without a stored result the loop below would go on
    // until the budget stopped it.
    NotesCall<T> r = std::unexpected(NotesFailure::failed("the notes call stopped unexpectedly", "request_failed"));
    // Whatever happens, the pass hears of the call's end.
    try {
      r = call(abandon.get_token());
    } catch (...) {
    }
    std::lock_guard lk(mu);
    result = std::move(r);
    ended.notify_all();
  });
  // With no thread to be had, the request still runs, here and unwatched, instead of failing the
  // pass.
  if (!worker) return call(std::stop_token{});
  std::unique_lock lk(mu);
  // wait_for gives false when a tick passes with no result, and only then is the budget looked at;
  // a finished call wakes the wait without delay.
  while (!ended.wait_for(lk, kWatchTick, [&] { return result.has_value(); })) {
    // The lock is released for the check and the join: the worker needs it to store its result, so
    // joining while holding it would deadlock.
    lk.unlock();
    if (auto stop = check_pass_budget(runner, budget)) {
      // The join lasts until the call gives way to the token. A result that arrives in the
      // meantime is discarded and the stop reason is returned.
      abandon.request_stop();
      (void)worker->join();
      return std::unexpected(*stop);
    }
    lk.lock();
  }
  lk.unlock();
  (void)worker->join();
  // The worker has ended, so the result can be moved out without the lock.
  return std::move(*result);
}

void warn_unusable(MeetingPromptKind kind, std::size_t part, std::size_t parts, const NotesFailure& f) {
  logging::warn(kSummaryLog, "a notes call answered nothing usable",
                {{"version", prompt_version_of(kind)}, {"part", part}, {"parts", parts}, {"reason", notes_failure_text(f, true)}});
}

// Any form but Failed is treated as an answer that came but could not be used. This only decides
// whether a warning is logged, since both sorts end the pass.
bool unusable(const NotesFailure& f) { return f.form != NotesFailure::Form::Failed; }

// Works on a copy, so one base input can serve all the parts and both kinds of request.
MeetingPromptInput with_lines(const MeetingPromptInput& base, std::vector<std::string> lines) {
  MeetingPromptInput in = base;
  in.transcript_lines = std::move(lines);
  return in;
}

// The route and the request lists must agree: a Whole summary has exactly one request, which
// run_summary takes with front(), while a Kept route has no action requests.
struct Plan {
  trace::NotesRoute route;
  std::vector<MeetingPromptInput> summary_requests;
  std::vector<MeetingPromptInput> action_requests;
};

// Settles the route by trying the fullest input first and falling back only when it does not fit.
// Nothing but token counting happens here, so the number of requests is known before the first is
// sent.
std::expected<Plan, NotesFailure> plan_pass(ModelNotesRunner& runner, const NotesTranscriptIndex& transcript, const MeetingPromptInput& base) {
  Plan plan;
  const auto lines = render_notes_lines(transcript.turns, false);
  MeetingPromptInput whole = with_lines(base, lines);
  auto fits = prompt_fits_context(runner, whole, MeetingPromptKind::SummaryV4);
  if (!fits) return std::unexpected(std::move(fits.error()));
  if (*fits) {
    plan.route.summary = {trace::NotesRoute::Summary::Kind::Whole, 0};
    plan.summary_requests.push_back(std::move(whole));
  } else {
    // Parts are sized for the chunk prompt, the one run_summary sends for them, as instructions
    // and answer room differ by kind.
    auto parts = plan_notes_parts(runner, lines, base, MeetingPromptKind::ChunkV3);
    if (!parts) return std::unexpected(std::move(parts.error()));
    plan.route.summary = {trace::NotesRoute::Summary::Kind::Parts, parts->size()};
    plan.summary_requests = std::move(*parts);
  }
  // Decided before any action prompt is rendered or counted. Kept tells this case apart from a
  // pass that looked for items and found none.
  if (runner.settings().notes_scope_summary_only) {
    plan.route.actions = {trace::NotesRoute::Actions::Kind::Kept, 0};
    return plan;
  }
  // The action request uses another rendering of the turns and another prompt kind, so the fit
  // found for the summary says nothing about it and is measured anew.
  MeetingPromptInput numbered = with_lines(base, render_notes_lines(transcript.turns, true));
  fits = prompt_fits_context(runner, numbered, MeetingPromptKind::ActionsV4);
  if (!fits) return std::unexpected(std::move(fits.error()));
  if (*fits) {
    plan.route.actions = {trace::NotesRoute::Actions::Kind::Whole, 0};
    plan.action_requests.push_back(std::move(numbered));
    return plan;
  }
  const auto filtered = render_notes_lines(filter_action_turns(transcript.turns), true);
  // No turn is left to ask about, so the pass goes on with an empty action list and spends no
  // request on it.
  if (filtered.empty()) {
    plan.route.actions = {trace::NotesRoute::Actions::Kind::Filtered, 0};
    return plan;
  }
  MeetingPromptInput filtered_input = with_lines(base, filtered);
  fits = prompt_fits_context(runner, filtered_input, MeetingPromptKind::ActionsV4);
  if (!fits) return std::unexpected(std::move(fits.error()));
  if (*fits) {
    plan.route.actions = {trace::NotesRoute::Actions::Kind::Filtered, 0};
    plan.action_requests.push_back(std::move(filtered_input));
    return plan;
  }
  // Even the filtered lines are too long, so they are split; the parts are cut from the filtered
  // lines, not from the whole transcript.
  auto parts = plan_notes_parts(runner, filtered, base, MeetingPromptKind::ActionsV4);
  if (!parts) return std::unexpected(std::move(parts.error()));
  plan.route.actions = {trace::NotesRoute::Actions::Kind::FilteredParts, parts->size()};
  plan.action_requests = std::move(*parts);
  return plan;
}

NotesSummary summary_of(const NotesCallResult<SummaryAnswer>& r) {
  return {r.answer.title, r.answer.tldr, r.answer.details, std::string(prompt_version_of(MeetingPromptKind::SummaryV4)), r.model};
}

// The whole or merge summary request. An answer with nothing usable in it ends the pass like a
// failed request: a pass that stored no summary would take the meeting's notes and action items
// away from it.
std::expected<NotesSummary, NotesFailure> one_summary(ModelNotesRunner& runner, PassBudget& budget, const MeetingPromptInput& input) {
  if (auto stop = prelude(runner, budget)) return std::unexpected(*stop);
  auto r = watched<SummaryAnswer>(runner, budget, [&](std::stop_token stop) { return request_summary(runner, input, stop); });
  if (r) return summary_of(*r);
  if (unusable(r.error())) warn_unusable(MeetingPromptKind::SummaryV4, 1, 1, r.error());
  return std::unexpected(std::move(r.error()));
}

// Sends the single summary request, or the parts in transcript order followed by a merge over
// their notes. One failed part ends it, so a summary is never built from only some of the parts.
std::expected<NotesSummary, NotesFailure> run_summary(ModelNotesRunner& runner, PassBudget& budget, const Plan& plan,
                                                      const MeetingPromptInput& base) {
  if (plan.route.summary.kind == trace::NotesRoute::Summary::Kind::Whole) return one_summary(runner, budget, plan.summary_requests.front());
  const std::size_t parts = plan.summary_requests.size();
  std::vector<std::string> merge_lines;
  for (std::size_t i = 0; i < parts; ++i) {
    if (auto stop = prelude(runner, budget)) return std::unexpected(*stop);
    const auto& input = plan.summary_requests[i];
    auto r = watched<ChunkNotes>(runner, budget, [&](std::stop_token stop) { return request_chunk_notes(runner, input, stop); });
    if (!r) {
      if (unusable(r.error())) warn_unusable(MeetingPromptKind::ChunkV3, i + 1, parts, r.error());
      return std::unexpected(std::move(r.error()));
    }
    // The heading keeps the parts apart in the merge prompt and counts from 1, like the part
    // number in the warning.
    merge_lines.push_back("Part " + std::to_string(i + 1) + ":");
    for (auto& line : render_part_notes(r->answer)) merge_lines.push_back(std::move(line));
  }
  // The merge starts from the base input and carries the parts' notes, not the transcript lines
  // that were too long for one request.
  MeetingPromptInput merge = base;
  merge.part_notes_lines = std::move(merge_lines);
  // This fit can only be measured now, because the length of the notes is unknown until the parts
  // have answered.
  auto fits = prompt_fits_context(runner, merge, MeetingPromptKind::SummaryV4);
  if (!fits) return std::unexpected(std::move(fits.error()));
  if (!*fits) {
    logging::warn(kSummaryLog, "the parts' notes do not fit one reduce call; the pass writes no summary", {{"parts", parts}});
    return std::unexpected(NotesFailure::failed(
        fmt::format("the meeting is too long for the model's context: the notes of its {} parts do not fit one request", parts),
        "context_exceeded"));
  }
  return one_summary(runner, budget, merge);
}

// All or nothing: the drafts of the parts are joined in order, and one failed request discards
// them. With no requests planned it succeeds with an empty list.
std::expected<std::vector<ActionDraft>, NotesFailure> run_actions(ModelNotesRunner& runner, PassBudget& budget, const Plan& plan) {
  std::vector<ActionDraft> drafts;
  const std::size_t inputs = plan.action_requests.size();
  for (std::size_t i = 0; i < inputs; ++i) {
    if (auto stop = prelude(runner, budget)) return std::unexpected(*stop);
    const auto& input = plan.action_requests[i];
    auto r = watched<ActionsAnswer>(runner, budget, [&](std::stop_token stop) { return request_action_items(runner, input, stop); });
    if (!r) {
      // Replacing the meeting's items with what the other parts gave would lose the rest.
      if (unusable(r.error())) warn_unusable(MeetingPromptKind::ActionsV4, i + 1, inputs, r.error());
      return std::unexpected(std::move(r.error()));
    }
    for (auto& d : r->answer.items) drafts.push_back(std::move(d));
  }
  return drafts;
}

}  // namespace

// Shares the measured total among the lines by their size in bytes, then fills ranges greedily
// towards an even target. The ranges cover all the lines in order, without gaps. Estimates of 10,
// 20, 30 and 40 with a budget of 60 need 2 parts, so the target is 50: the first three lines reach
// 60 and close a range, and the fourth stands alone.
std::vector<std::pair<std::size_t, std::size_t>> split_lines_by_tokens(const std::vector<std::string>& lines, std::uint64_t total,
                                                                       std::uint64_t budget) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  const std::size_t n = lines.size();
  if (n == 0) return ranges;
  std::uint64_t weight_sum = 0;
  bool overflow = false;
  for (const auto& l : lines) {
    // The extra 1 gives an empty line some weight too.
    const std::uint64_t w = l.size() + 1;
    if (weight_sum > UINT64_MAX - w) overflow = true;
    weight_sum += w;
  }
  // Each line counts as 1 token unless a share can be worked out, so an overflowing weight sum
  // falls back to splitting by line count.
  std::vector<std::uint64_t> e(n, 1);
  if (!overflow && weight_sum != 0) {
    __extension__ using u128 = unsigned __int128;
    for (std::size_t k = 0; k < n; ++k) {
      // The product of two 64-bit numbers may not fit in 64 bits, so it is taken in 128 and capped
      // before the division.
      const u128 product = static_cast<u128>(lines[k].size() + 1) * total;
      const std::uint64_t capped = product > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(product);
      e[k] = std::max<std::uint64_t>(capped / weight_sum, 1);
    }
  }
  std::uint64_t c = 0;
  for (const auto v : e) c = c > UINT64_MAX - v ? UINT64_MAX : c + v;
  // Only the divisions use this raised value, to avoid dividing by 0; the test in the loop keeps
  // the real budget.
  const std::uint64_t b = std::max<std::uint64_t>(budget, 1);
  // Both divisions round up. A total of 100 with a budget of 45 gives 3 parts and a target of 34.
  const std::uint64_t parts = std::max<std::uint64_t>(c / b + (c % b != 0 ? 1 : 0), 1);
  const std::uint64_t target = c / parts + (c % parts != 0 ? 1 : 0);
  std::size_t s = 0;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t with = sum > UINT64_MAX - e[i] ? UINT64_MAX : sum + e[i];
    // The range closes before a line that would pass the budget. The i > s test lets a line
    // heavier than the budget stand alone instead of closing an empty range.
    if (i > s && with > budget) {
      ranges.emplace_back(s, i);
      s = i;
      sum = 0;
    }
    sum = sum > UINT64_MAX - e[i] ? UINT64_MAX : sum + e[i];
    // The last line never closes a range here; the step after the loop does, so no empty range can
    // follow it.
    if (sum >= target && i + 1 < n) {
      ranges.emplace_back(s, i + 1);
      s = i + 1;
      sum = 0;
    }
  }
  if (s < n) ranges.emplace_back(s, n);
  return ranges;
}

std::expected<bool, NotesFailure> prompt_fits_context(ModelNotesRunner& runner, const MeetingPromptInput& input, MeetingPromptKind kind) {
  auto count = count_prompt_tokens(runner, input, kind);
  if (!count) return std::unexpected(std::move(count.error()));
  // A prompt that takes exactly the available tokens still fits.
  return available_tokens(runner, kind) >= *count;
}

// Measures the prompt twice, without and with the lines, and takes the difference as the lines'
// own cost. If the two counts are 1000 and 5000 and 2930 tokens are available, the lines cost 4000
// and each part has 1930 for them, so the split aims at 3 parts.
std::expected<std::vector<MeetingPromptInput>, NotesFailure> plan_notes_parts(ModelNotesRunner& runner, const std::vector<std::string>& lines,
                                                                             const MeetingPromptInput& base, MeetingPromptKind kind) {
  auto overhead = count_prompt_tokens(runner, with_lines(base, {}), kind);
  if (!overhead) return std::unexpected(std::move(overhead.error()));
  auto full = count_prompt_tokens(runner, with_lines(base, lines), kind);
  if (!full) return std::unexpected(std::move(full.error()));
  const std::uint64_t total = sub0(*full, *overhead);
  // The instructions are repeated in each part, so their cost comes off the room of each.
  const std::uint64_t budget = sub0(available_tokens(runner, kind), *overhead);
  // Not even a line fits beside the instructions: no split can help.
  if (budget == 0) {
    return std::unexpected(NotesFailure::failed(
        fmt::format("the model's context of {} tokens is too small for a notes request", runner.settings().context_tokens),
        "context_exceeded"));
  }
  std::vector<MeetingPromptInput> inputs;
  for (const auto& [start, end] : split_lines_by_tokens(lines, total, budget)) {
    inputs.push_back(with_lines(base, {lines.begin() + static_cast<std::ptrdiff_t>(start), lines.begin() + static_cast<std::ptrdiff_t>(end)}));
  }
  return inputs;
}

std::vector<std::string> render_part_notes(const ChunkNotes& notes) {
  std::vector<std::string> out;
  auto bullets = [&](const char* heading, const std::vector<std::string>& items) {
    if (items.empty()) return;
    out.emplace_back(heading);
    for (std::string item : items) {
      // A line break inside an item would start a new merge line without a bullet, so each break
      // character becomes a space.
      std::replace(item.begin(), item.end(), '\n', ' ');
      std::replace(item.begin(), item.end(), '\r', ' ');
      out.push_back("- " + item);
    }
  };
  bullets("Key points:", notes.key_points);
  bullets("Decisions:", notes.decisions);
  return out;
}

// The three counters are read one after another, not as one snapshot. run does not reset them, so
// a second run on the same runner adds to the first.
NotesPassUsage ModelNotesRunner::usage() const { return {tokens_in_.load(), tokens_out_.load(), repairs_.load()}; }

// Empty until a pass has been planned; the copy is taken under the lock that record_route writes
// under.
std::optional<trace::NotesRoute> ModelNotesRunner::route() const {
  velto_base::sync::LockGuard lk(route_mu_);
  return route_;
}

trace::NotesBackend ModelNotesRunner::backend() const {
  if (const auto* p = std::get_if<ProviderRoute>(&s_.endpoint)) return p->backend;
  return trace::NotesBackend::Local;
}

void ModelNotesRunner::add_tokens(std::uint64_t in, std::uint64_t out) {
  tokens_in_.fetch_add(in);
  tokens_out_.fetch_add(out);
}

void ModelNotesRunner::record_route(trace::NotesRoute route) {
  velto_base::sync::LockGuard lk(route_mu_);
  route_ = route;
}

// Lets wait_before_retry see the deadline, which is otherwise held in run's own PassBudget; run
// sets it before anything is sent.
void ModelNotesRunner::set_pass_deadline(velto_base::clock::MonoTime deadline) { pass_deadline_.store(deadline); }

// Gives true only after the full wait. It refuses at once when the wait would reach the deadline:
// with 30 seconds left, a wait of 30 is refused and one of 29 begins.
bool ModelNotesRunner::wait_before_retry(std::chrono::milliseconds wait, std::stop_token stop) const {
  const auto now = s_.clock->monotonic();
  const auto deadline = pass_deadline_.load();
  // The first test keeps the subtraction from being made with a deadline already passed.
  if (deadline <= now || wait >= deadline - now) return false;
  const auto until = now + wait;
  if (s_.retry_wait_started) s_.retry_wait_started(wait);
  // Nobody notifies this condition variable; it serves as a sleep that a stop token can interrupt.
  std::mutex mu;
  std::condition_variable_any never;
  std::unique_lock lk(mu);
  // On the pass's clock, looked at as often as the pass looks at its budget; only a stop ends
  // the wait early (the predicate never holds).
  while (s_.clock->monotonic() < until) {
    never.wait_for(lk, stop, kWatchTick, [] { return false; });
    if (stop.stop_requested()) return false;
  }
  return true;
}

std::expected<NotesAnswer, NotesFailure> ModelNotesRunner::run(const std::vector<store::Utterance>& utterances,
                                                                const std::vector<store::SpeakerAssignment>& speakers,
                                                                const CancelFlag& cancel) {
  PassBudget budget{s_.clock->monotonic() + kPassBudget, cancel, 0, 0};
  set_pass_deadline(budget.deadline);
  // Checked before any work, so a flag that is already set leaves the route unrecorded and sends
  // nothing.
  if (auto stop = check_pass_budget(*this, budget)) return std::unexpected(*stop);
  const NotesTranscriptIndex transcript = build_notes_transcript(utterances, speakers, s_.user_name);
  MeetingPromptInput base;
  base.meeting_context = s_.meeting_context;
  base.calendar_invite = s_.calendar_invite;
  base.user_name = s_.user_name;

  auto plan = plan_pass(*this, transcript, base);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // Recorded before the first request, so a pass that fails later still shows which route it took.
  record_route(plan->route);
  const bool merge = plan->route.summary.kind == trace::NotesRoute::Summary::Kind::Parts;
  // The merge is a request of its own: 3 parts, their merge and 1 action request make 5.
  budget.planned = add_u32(0, plan->summary_requests.size() + (merge ? 1 : 0) + plan->action_requests.size());

  auto summary = run_summary(*this, budget, *plan, base);
  if (!summary) return std::unexpected(std::move(summary.error()));
  auto drafts = run_actions(*this, budget, *plan);
  if (!drafts) return std::unexpected(std::move(drafts.error()));

  // Grounding sees the drafts of all the parts together, and the limit is applied to what it
  // leaves. With 7 grounded drafts the first 5 stay and over_limit is 2.
  auto grounded = ground_action_drafts(*drafts, transcript, s_.grounding_checks);
  NotesAnswer answer;
  answer.route = plan->route;
  answer.summary = std::move(*summary);
  answer.dropped = grounded.dropped;
  if (grounded.drafts.size() > kMaxActionItems) {
    answer.over_limit = add_u32(0, grounded.drafts.size() - kMaxActionItems);
    grounded.drafts.resize(kMaxActionItems);
  }
  answer.action_drafts = std::move(grounded.drafts);
  answer.usage = usage();
  return answer;
}

}  // namespace velto_core::meeting::notes
