/*
 * Judges action drafts against the transcript they cite. Drafts become views, the configured
 * checks run over the views and yield one flat list of findings, and ground_action_drafts then
 * drops each draft, keeps it as it is, or keeps it with a flag built from its first finding.
 * Findings point back by index, so views and drafts must stay in the same order. The assignee,
 * overlap and duplicate checks share content_words, so a change to its splitting or stop words
 * shifts the results of those three together.
 */
#include "velto_core/meeting/notes/grounding.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "velto_base/text/utf8.hpp"

namespace velto_core::meeting::notes {

namespace {

namespace text = velto_base::text;

// Must stay sorted, because is_stop_word does a binary search. The size must match too: with an
// entry removed and the 90 left, an empty view would sit at the end and break the order.
constexpr std::array<std::string_view, 90> kStopWords = {
    "about", "after", "all", "also", "and", "any", "are", "as", "at", "be", "been", "before", "being", "but", "by",
    "can", "could", "did", "do", "does", "for", "from", "had", "has", "have", "he", "her", "here", "him", "his",
    "how", "if", "in", "into", "is", "it", "its", "just", "me", "might", "more", "most", "must", "my", "no",
    "not", "of", "okay", "on", "only", "or", "other", "our", "out", "over", "shall", "she", "should", "so", "some",
    "than", "that", "the", "their", "them", "then", "there", "these", "they", "this", "those", "to", "up", "us", "very",
    "was", "we", "were", "what", "when", "where", "which", "while", "who", "why", "will", "with", "would", "you", "your"};

bool is_stop_word(std::string_view w) { return std::binary_search(kStopWords.begin(), kStopWords.end(), w); }

// A quoted string: double quotes around it, quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// The whole must not be zero; the callers leave early when the word set they divide by is empty.
float ratio(std::size_t part, std::size_t whole) { return static_cast<float>(part) / static_cast<float>(whole); }

std::size_t common(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::size_t n = 0;
  for (const auto& w : a) n += b.count(w);
  return n;
}

}  // namespace

std::string_view grounding_check_name(GroundingCheckKind kind) {
  switch (kind) {
    case GroundingCheckKind::EvidenceInWindow: return "evidence_in_window";
    case GroundingCheckKind::SaidByPresent: return "said_by_present";
    case GroundingCheckKind::AssigneeGrounded: return "assignee_grounded";
    case GroundingCheckKind::ContentWordOverlap: return "content_word_overlap";
    case GroundingCheckKind::DuplicateMerge: return "duplicate_merge";
  }
  return {};
}

std::vector<GroundingCheck> meeting_notes_grounding_checks() {
  // The order decides which finding becomes a draft's flag. DuplicateMerge comes last so that a
  // repeat with another failing check is flagged by that other check. The first three checks never
  // read their threshold.
  return {{GroundingCheckKind::EvidenceInWindow, 0.0f},
          {GroundingCheckKind::SaidByPresent, 0.0f},
          {GroundingCheckKind::AssigneeGrounded, 0.0f},
          {GroundingCheckKind::ContentWordOverlap, 0.4f},
          {GroundingCheckKind::DuplicateMerge, 0.7f}};
}

GroundingView grounding_view_of(const ActionDraft& draft) { return {draft.text, draft.evidence, draft.assignee, draft.said_by}; }

std::vector<std::string> content_words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  std::size_t chars = 0;
  auto flush = [&](std::size_t end) {
    // The count is in code points, not bytes, so a single accented letter is still too short.
    // "Don't" gives "don" and a lone "t", which is dropped here.
    if (chars >= 2) {
      std::string w = text::lower(s.substr(start, end - start));
      if (!is_stop_word(w)) out.push_back(std::move(w));
    }
    chars = 0;
  };
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    const char32_t c = text::code_point_at(s, i, &len);
    // A step of zero bytes would keep the loop on the same position for ever.
    if (len == 0) len = 1;
    if (text::is_alphabetic(c) || text::is_numeric(c)) {
      if (chars == 0) start = i;
      ++chars;
    } else {
      flush(i);
    }
    i += len;
  }
  // A word that runs to the end of the text has no separator after it to close it.
  flush(s.size());
  return out;
}

std::set<std::string> content_word_set(std::string_view s) {
  auto words = content_words(s);
  return {std::make_move_iterator(words.begin()), std::make_move_iterator(words.end())};
}

bool assignee_in_transcript(std::string_view assignee, const NotesTranscriptIndex& index) {
  const auto& names = index.known_names();
  // A known name must match exactly, case included; only the word test below ignores case.
  if (std::find(names.begin(), names.end(), assignee) != names.end()) return true;
  const auto w = content_word_set(assignee);
  // Without this, all_of over an empty set would be true and an assignee made only of stop words
  // would count as grounded.
  if (w.empty()) return false;
  const auto& s = index.word_set();
  if (w.size() > s.size()) return false;
  return std::all_of(w.begin(), w.end(), [&](const std::string& word) { return s.contains(word); });
}

std::optional<float> window_word_overlap(const GroundingView& view, const NotesTranscriptIndex& index) {
  const auto w = content_word_set(view.text);
  // No value means there was nothing to measure, which the caller must not confuse with an overlap
  // of 0.
  if (w.empty()) return std::nullopt;
  std::vector<std::uint32_t> ids = view.evidence;
  if (view.said_by) ids.push_back(*view.said_by);
  std::set<std::string> u;
  bool any = false;
  for (const auto id : ids) {
    for (const auto line : index.window_texts(id, 1)) {
      any = true;
      u.merge(content_word_set(line));
    }
  }
  if (!any) return std::nullopt;
  return ratio(common(w, u), w.size());
}

std::vector<GroundingFinding> run_grounding_checks(const std::vector<GroundingView>& views, const NotesTranscriptIndex& index,
                                                   const std::vector<GroundingCheck>& checks) {
  std::vector<GroundingFinding> out;
  for (std::size_t e = 0; e < views.size(); ++e) {
    const auto& v = views[e];
    for (const auto& check : checks) {
      switch (check.kind) {
        case GroundingCheckKind::EvidenceInWindow:
          for (const auto id : v.evidence) {
            if (!index.line_text(id)) out.push_back({fmt::format("evidence id {} is not in the transcript", id), e, check.kind});
          }
          break;
        case GroundingCheckKind::SaidByPresent:
          if (v.said_by && !index.line_text(*v.said_by)) {
            out.push_back({fmt::format("said_by id {} is not in the transcript", *v.said_by), e, check.kind});
          }
          break;
        case GroundingCheckKind::AssigneeGrounded:
          if (v.assignee && !assignee_in_transcript(*v.assignee, index)) {
            out.push_back({"assignee " + debug_quoted(*v.assignee) + " is not a label or a name this transcript carries", e, check.kind});
          }
          break;
        case GroundingCheckKind::ContentWordOverlap:
          // Strictly below, so exactly 0.40 passes. "Buy a boat with sails" leaves buy, boat and
          // sails; if none is in the cited window the overlap is 0/3 and the draft is flagged.
          if (const auto overlap = window_word_overlap(v, index); overlap && *overlap < check.threshold) {
            out.push_back({fmt::format("content-word overlap {:.2f} is below {:.2f}", *overlap, check.threshold), e, check.kind});
          }
          break;
        case GroundingCheckKind::DuplicateMerge: {
          const auto a = content_word_set(v.text);
          if (a.empty()) break;
          // Only earlier items are compared, so the first of a group of repeats gets no finding.
          // Similarity is shared words over the union: {send, budget, review} against {send,
          // budget, review, friday} is 3 / (3 + 4 - 3) = 0.75, which reaches 0.7.
          for (std::size_t j = 0; j < e; ++j) {
            const auto b = content_word_set(views[j].text);
            float similarity = 0;
            if (!b.empty()) {
              const std::size_t both = common(a, b);
              similarity = ratio(both, a.size() + b.size() - both);
            }
            if (similarity >= check.threshold) {
              out.push_back({fmt::format("duplicates item {} (similarity {:.2f})", j, similarity), e, check.kind});
            }
          }
          break;
        }
      }
    }
  }
  return out;
}

GroundingResult ground_action_drafts(const std::vector<ActionDraft>& drafts, const NotesTranscriptIndex& index,
                                     const std::vector<GroundingCheck>& checks) {
  std::vector<GroundingView> views;
  views.reserve(drafts.size());
  for (const auto& d : drafts) views.push_back(grounding_view_of(d));
  const auto findings = run_grounding_checks(views, index, checks);
  GroundingResult result;
  for (std::size_t e = 0; e < drafts.size(); ++e) {
    const auto& d = drafts[e];
    // One cited id that exists is enough to keep the draft in play; further ids that do not exist
    // only lead to a flag. Empty evidence gives false.
    const bool cites_a_line = std::any_of(d.evidence.begin(), d.evidence.end(), [&](std::uint32_t id) { return index.line_text(id).has_value(); });
    if (text::trim(d.text).empty() || !cites_a_line) {
      ++result.dropped;
      continue;
    }
    std::vector<const GroundingFinding*> mine;
    for (const auto& f : findings) {
      if (f.item == e) mine.push_back(&f);
    }
    if (mine.empty()) {
      result.drafts.push_back({d, std::nullopt});
      continue;
    }
    // A draft whose findings are all duplicates goes away, and nothing of it is copied into the
    // earlier one. The empty case has to be handled before this, as all_of would be true for it.
    if (std::all_of(mine.begin(), mine.end(), [](const GroundingFinding* f) { return f->check == GroundingCheckKind::DuplicateMerge; })) {
      ++result.dropped;
      continue;
    }
    result.drafts.push_back({d, std::string(grounding_check_name(mine.front()->check)) + ": " + mine.front()->message});
  }
  return result;
}

}  // namespace velto_core::meeting::notes
