/*
 * Works out changes to the speaker store from a snapshot, without touching it: a plan checks its
 * input and returns either an error or a result with the list of changes to make. Merged people
 * form a group whose merged_into links lead to one root, and voiceprint lookups cover the whole
 * group. Voiceprints stay under the person who holds them, while corrections are logged under the
 * root. New numbers come from the snapshot too, so a plan needs one that already includes the
 * changes of the plan before.
 */
#include "velto_core/speaker/store/plans.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velto_base/text/utf8.hpp"

namespace velto_core::speaker::store {

namespace {

// The group must be sorted by bytes, as person_merge_chain returns it; on an unsorted list the
// binary search could miss members.
bool in_group(const std::vector<std::string>& group, std::string_view id) {
  return std::binary_search(group.begin(), group.end(), id, [](std::string_view a, std::string_view b) { return a < b; });
}

// Holds at the maximum instead of wrapping, which would turn the longest clean time into a short
// one.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint32_t one_more(std::uint32_t n) { return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1; }

// The sequence number comes from the snapshot, which does not change while a plan is built: two
// rows made here for one plan would get the same number, so each plan makes at most one.
change::PutCorrection correction_under(const SpeakerStoreSnapshot& s, std::string person, CorrectionSource source,
                                       std::uint64_t at, Correction what) {
  return change::PutCorrection{std::move(person), CorrectionRow{next_correction_seq(s), at, source, std::move(what)}};
}

SpeakerStoreError not_finite_vector() {
  return SpeakerStoreError::encode("the voice vector holds a value that is not finite, so it has no stored form");
}

// The person's root and the voiceprint of that number in the root's group, or the error that
// every voiceprint plan gives for either.
SpeakerResult<std::pair<std::string, const Voiceprint*>> find_group_voiceprint(const SpeakerStoreSnapshot& s, std::string_view id,
                                                                               std::uint32_t number) {
  // Errors name the id the caller gave, not the root; the returned pointer leads into s and is
  // good only while s lives unchanged.
  auto root = merge_root(s.people, id);
  if (!root) return std::unexpected(SpeakerStoreError::no_such_person(std::string(id)));
  const Voiceprint* v = group_voiceprint(s, *root, number);
  if (!v) return std::unexpected(SpeakerStoreError::no_such_voiceprint(std::string(id), number));
  return std::pair<std::string, const Voiceprint*>(std::move(*root), v);
}

}  // namespace

// Follows merged_into up to the person who is not merged. The count of lookups bounds the walk, so
// a ring such as a to b to a ends with no root, as does a link to a person who is not there.
std::optional<std::string> merge_root(const std::map<std::string, Person>& people, std::string_view id) {
  std::string at(id);
  for (int lookups = 0; lookups < kMergeChainLimit; ++lookups) {
    auto it = people.find(at);
    if (it == people.end()) return std::nullopt;
    if (!it->second.merged_into) return at;
    at = *it->second.merged_into;
  }
  return std::nullopt;
}

// Gives the whole group, not just the path upwards: with a and b both merged into c, asking for
// any of them returns a, b, c. People whose own links lead nowhere resolve to no value and so
// never equal the root found here.
std::vector<std::string> person_merge_chain(const std::map<std::string, Person>& people, std::string_view id) {
  const auto root = merge_root(people, id);
  if (!root) return {};
  std::vector<std::string> out;
  for (const auto& [pid, p] : people) {
    if (merge_root(people, pid) == root) out.push_back(pid);
  }
  return out;  // the map's key order is byte order
}

const Voiceprint* group_voiceprint(const SpeakerStoreSnapshot& s, std::string_view id, std::uint32_t number) {
  for (const auto& [key, v] : s.voiceprints) {
    if (key.second != number) continue;
    // The first voiceprint with the number decides, as next_voiceprint_id draws numbers for the
    // whole store and not per person; one held outside the group counts as not found.
    return in_group(person_merge_chain(s.people, id), key.first) ? &v : nullptr;
  }
  return nullptr;
}

std::vector<Voiceprint> group_voiceprints(const SpeakerStoreSnapshot& s, std::string_view id) {
  const auto group = person_merge_chain(s.people, id);
  std::vector<Voiceprint> out;
  if (group.empty()) return out;
  for (const auto& [key, v] : s.voiceprints) {
    if (in_group(group, key.first)) out.push_back(v);
  }
  // Oldest first; person and id break ties, so voiceprints of the same millisecond still come out
  // in a fixed order.
  std::stable_sort(out.begin(), out.end(), [](const Voiceprint& a, const Voiceprint& b) {
    return std::tie(a.created_at_unix_ms, a.person, a.id) < std::tie(b.created_at_unix_ms, b.person, b.id);
  });
  return out;
}

std::vector<const Person*> unmerged_people(const std::map<std::string, Person>& people) {
  std::vector<const Person*> out;
  for (const auto& [id, p] : people) {
    if (!p.merged_into) out.push_back(&p);
  }
  std::stable_sort(out.begin(), out.end(), [](const Person* a, const Person* b) {
    return std::tie(a->created_at_unix_ms, a->id) < std::tie(b->created_at_unix_ms, b->id);
  });
  return out;
}

std::uint64_t next_correction_seq(const SpeakerStoreSnapshot& s) {
  std::uint64_t top = 0;
  for (const auto& [key, row] : s.corrections) top = std::max(top, key.second);
  for (const auto& u : s.unreadable) {
    // A row that no longer reads still occupies its number: with readable rows up to 4 and an
    // unreadable 7, the next is 8. An empty store starts at 1.
    if (u.table == "corrections" && u.number) top = std::max(top, *u.number);
  }
  return top + 1;
}

std::uint32_t next_voiceprint_id(const SpeakerStoreSnapshot& s) {
  std::uint32_t top = 0;
  for (const auto& [key, v] : s.voiceprints) top = std::max(top, key.second);
  for (const auto& u : s.unreadable) {
    if (u.table == "voiceprints" && u.number) top = std::max(top, static_cast<std::uint32_t>(*u.number));
  }
  return top + 1;
}

float cosine(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0.0F;
  float dot = 0.0F, aa = 0.0F, bb = 0.0F;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  const float denom = aa * bb;
  // A vector of zeros has no direction and counts as unlike; written as a negated comparison, the
  // test also catches a NaN product.
  if (!(denom > 0.0F)) return 0.0F;
  return dot / std::sqrt(denom);
}

// ---- people ----

SpeakerResult<Planned<std::string>> plan_create_person(std::string_view name, std::string new_id, std::uint64_t now) {
  const std::string_view trimmed = velto_base::text::trim(name);
  if (trimmed.empty()) return std::unexpected(SpeakerStoreError::name_required());
  // new_id is copied here because the next statement moves it into the row.
  Planned<std::string> out{new_id, {}};
  out.changes.emplace_back(change::PutPerson{Person{std::move(new_id), std::string(trimmed), now, now, std::nullopt}});
  return out;
}

SpeakerResult<Planned<Nothing>> plan_rename(const SpeakerStoreSnapshot& s, std::string_view id, std::string_view name,
                                            std::uint64_t now) {
  auto root = merge_root(s.people, id);
  if (!root) return std::unexpected(SpeakerStoreError::no_such_person(std::string(id)));
  const std::string_view trimmed = velto_base::text::trim(name);
  if (trimmed.empty()) return std::unexpected(SpeakerStoreError::name_required());
  auto it = s.people.find(*root);
  if (it == s.people.end()) return std::unexpected(SpeakerStoreError::no_such_person(std::string(id)));
  Planned<Nothing> out;
  // The same name after trimming is a success with nothing to write, so no correction is logged.
  if (it->second.name == trimmed) return out;
  Person renamed = it->second;
  renamed.name = std::string(trimmed);
  out.changes.emplace_back(change::PutPerson{renamed});
  out.changes.emplace_back(
      correction_under(s, *root, CorrectionSource::Human, now, correction::Renamed{it->second.name, renamed.name}));
  return out;
}

SpeakerResult<Planned<Nothing>> plan_merge(const SpeakerStoreSnapshot& s, std::string_view a, std::string_view b, std::uint64_t now) {
  auto it = s.people.find(std::string(a));
  if (it == s.people.end()) return std::unexpected(SpeakerStoreError::no_such_person(std::string(a)));
  if (it->second.merged_into) return std::unexpected(SpeakerStoreError::already_merged(std::string(a), *it->second.merged_into));
  auto rb = merge_root(s.people, b);
  if (!rb) return std::unexpected(SpeakerStoreError::no_such_person(std::string(b)));
  // Catches b being a itself and also b already merged, directly or through others, into a:
  // linking a below its own group would close a ring that merge_root cannot resolve.
  if (*rb == a) return std::unexpected(SpeakerStoreError::self_merge(std::string(a)));
  Planned<Nothing> out;
  Person merged = it->second;
  // Only a's own link changes. People merged into a earlier follow along through it, and a's
  // voiceprints stay filed under a, which is what lets plan_unmerge split them off again.
  merged.merged_into = *rb;
  out.changes.emplace_back(change::PutPerson{std::move(merged)});
  out.changes.emplace_back(correction_under(s, *rb, CorrectionSource::Human, now, correction::Merged{std::string(a)}));
  return out;
}

SpeakerResult<Planned<Nothing>> plan_unmerge(const SpeakerStoreSnapshot& s, std::string_view id, std::uint64_t now) {
  auto it = s.people.find(std::string(id));
  if (it == s.people.end()) return std::unexpected(SpeakerStoreError::no_such_person(std::string(id)));
  if (!it->second.merged_into) return std::unexpected(SpeakerStoreError::not_merged(std::string(id)));
  // The correction is filed under the group's present root, not the person linked to: with a
  // merged into b and b into c, unmerging a logs under c. If the chain does not resolve, the
  // direct link is used.
  const std::string former = merge_root(s.people, *it->second.merged_into).value_or(*it->second.merged_into);
  Planned<Nothing> out;
  Person split = it->second;
  split.merged_into.reset();
  out.changes.emplace_back(change::PutPerson{std::move(split)});
  out.changes.emplace_back(correction_under(s, former, CorrectionSource::Human, now, correction::Unmerged{std::string(id)}));
  return out;
}

SpeakerResult<Planned<Nothing>> plan_forget(const SpeakerStoreSnapshot& s, std::string_view id, std::uint64_t now) {
  Planned<Nothing> out;
  auto it = s.people.find(std::string(id));
  // An unknown id succeeds with no changes, so forgetting someone twice adds no second row.
  if (it == s.people.end()) return out;
  // Only a root may be forgotten, since the loop below takes its whole group along.
  if (it->second.merged_into) return std::unexpected(SpeakerStoreError::already_merged(std::string(id), *it->second.merged_into));
  const auto seq = next_correction_seq(s);
  for (const auto& member : person_merge_chain(s.people, id)) {
    for (const auto& [key, v] : s.voiceprints) {
      if (key.first == member) out.changes.emplace_back(change::DeleteVoiceprint{member, key.second});
    }
    // A forgotten person's voice goes even where its row no longer reads.
    for (const auto& u : s.unreadable) {
      if (u.table == "voiceprints" && u.person == member && u.number) {
        out.changes.emplace_back(change::DeleteVoiceprint{member, static_cast<std::uint32_t>(*u.number)});
      }
    }
    out.changes.emplace_back(change::DeleteCorrections{member});
    out.changes.emplace_back(change::DeletePerson{member});
  }
  // Listed after DeleteCorrections for the same id, so a list applied in order leaves this one row
  // standing; group_corrections can still find it by the bare id.
  out.changes.emplace_back(
      change::PutCorrection{std::string(id), CorrectionRow{seq, now, CorrectionSource::Human, correction::Forgotten{}}});
  return out;
}

std::vector<Person> list_unmerged_people(const SpeakerStoreSnapshot& s) {
  std::vector<Person> out;
  for (const Person* p : unmerged_people(s.people)) out.push_back(*p);
  return out;
}

std::vector<CorrectionRow> group_corrections(const SpeakerStoreSnapshot& s, std::string_view id) {
  auto group = person_merge_chain(s.people, id);
  // A forgotten person no longer resolves, but its last row is still to be read.
  if (group.empty()) group.emplace_back(id);
  std::vector<CorrectionRow> out;
  for (const auto& [key, row] : s.corrections) {
    if (in_group(group, key.first)) out.push_back(row);
  }
  return out;
}

// ---- voiceprints ----

SpeakerResult<Planned<RememberOutcome>> plan_remember_voice(const SpeakerStoreSnapshot& s, const RememberVoiceRequest& r,
                                                            const SpeakerTuning& t) {
  auto root = merge_root(s.people, r.person);
  if (!root) return std::unexpected(SpeakerStoreError::no_such_person(r.person));
  if (r.clean_ms < t.min_voiceprint_clean_ms) {
    return std::unexpected(SpeakerStoreError::not_enough_clean_speech(r.clean_ms, t.min_voiceprint_clean_ms));
  }
  if (!all_finite(r.embedding)) return std::unexpected(not_finite_vector());
  const auto group = person_merge_chain(s.people, *root);
  std::vector<const Voiceprint*> same;  // G, in key order
  for (const auto& [key, v] : s.voiceprints) {
    // Only vectors of one space and length are compared. Revoked ones stay in the list: they never
    // match below, yet they count towards the limit.
    if (in_group(group, key.first) && v.space == r.space && v.embedding.size() == r.embedding.size()) same.push_back(&v);
  }
  const Voiceprint* closest = nullptr;
  float best = 0.0F;
  for (const Voiceprint* v : same) {
    if (v->state == VoiceprintState::Revoked) continue;
    const float sim = cosine(r.embedding, v->embedding);
    // The first test lets even a similarity below 0 start the search; on a tie the later one in
    // key order wins.
    if (!closest || sim >= best) {
      closest = v;
      best = sim;
    }
  }
  Person seen = s.people.at(*root);
  seen.last_seen_unix_ms = r.now_unix_ms;
  Planned<RememberOutcome> out;
  // Close enough to an existing voice, the request refines that voiceprint in place; its id,
  // holder, state and source meeting stay, and no correction is logged.
  if (closest && best >= kRefineSimilarity) {
    Voiceprint v = *closest;
    const auto wr = static_cast<float>(r.clean_ms);
    const auto wv = static_cast<float>(v.clean_ms);
    std::vector<float> mixed(r.embedding.size());
    float squares = 0.0F;
    for (std::size_t i = 0; i < mixed.size(); ++i) {
      // Weighted by clean time: 3000 ms new against 9000 ms stored count one quarter and three
      // quarters.
      mixed[i] = (r.embedding[i] * wr + v.embedding[i] * wv) / (wr + wv);
      squares += mixed[i] * mixed[i];
    }
    // Averaging shortens vectors that point apart, so the mix is scaled back to length 1; where
    // there is no length to divide by, the new vector is taken as it is.
    if (squares > 0.0F) {
      const float len = std::sqrt(squares);
      for (float& x : mixed) x /= len;
      v.embedding = std::move(mixed);
    } else {
      v.embedding = r.embedding;
    }
    // Different meetings add up, 3000 and 5000 to 8000, while the same meeting keeps the longer,
    // 5000, so its speech is not counted twice.
    v.clean_ms = r.source_meeting != v.source_meeting ? saturating_add(r.clean_ms, v.clean_ms) : std::max(r.clean_ms, v.clean_ms);
    v.confirmations = one_more(v.confirmations);
    out.result = RememberOutcome{RememberOutcome::Kind::Refined, v.id};
    out.changes.emplace_back(change::PutVoiceprint{std::move(v)});
    out.changes.emplace_back(change::PutPerson{std::move(seen)});
    return out;
  }
  // Taken from a snapshot that still holds any voiceprint about to give way, so even if that one
  // has the highest number, 7, the new one gets 8.
  const std::uint32_t id = next_voiceprint_id(s);
  if (same.size() >= t.max_voiceprints_per_space) {
    auto older = [](const Voiceprint* a, const Voiceprint* b) {
      return std::tie(a->created_at_unix_ms, a->id) < std::tie(b->created_at_unix_ms, b->id);
    };
    const Voiceprint* gives_way = nullptr;
    for (const Voiceprint* v : same) {
      // First choice is the oldest voiceprint with less clean time than the strong mark, whatever
      // its state short of revoked.
      if (v->state != VoiceprintState::Revoked && v->clean_ms < t.strong_voiceprint_ms && (!gives_way || older(v, gives_way))) gives_way = v;
    }
    if (!gives_way) {
      // If none is that weak, the oldest candidate goes; confirmed, trusted and revoked ones are
      // kept, and with no candidate the request fails.
      for (const Voiceprint* v : same) {
        if (v->state == VoiceprintState::Candidate && (!gives_way || older(v, gives_way))) gives_way = v;
      }
    }
    if (!gives_way) return std::unexpected(SpeakerStoreError::voiceprint_limit(*root, r.space, t.max_voiceprints_per_space));
    out.changes.emplace_back(change::DeleteVoiceprint{gives_way->person, gives_way->id});
    // Every change to a voiceprint is logged, this one too: the program removed it.
    out.changes.emplace_back(correction_under(s, *root, CorrectionSource::System, r.now_unix_ms,
                                              correction::VoiceprintDeleted{gives_way->id}));
  }
  // Filed under the root even when the request named a merged person; a new voiceprint starts as a
  // candidate with one confirmation.
  out.changes.emplace_back(change::PutVoiceprint{Voiceprint{id, *root, r.embedding, r.space, VoiceprintState::Candidate,
                                                            r.source_meeting, r.clean_ms, r.now_unix_ms, 1}});
  out.changes.emplace_back(change::PutPerson{std::move(seen)});
  out.result = RememberOutcome{RememberOutcome::Kind::Added, id};
  return out;
}

SpeakerResult<Planned<VoiceprintState>> plan_confirm_voiceprint(const SpeakerStoreSnapshot& s, std::string_view id,
                                                                std::uint32_t number, std::string_view meeting, std::uint64_t now) {
  auto found = find_group_voiceprint(s, id, number);
  if (!found) return std::unexpected(std::move(found.error()));
  Voiceprint v = *found->second;
  // One call climbs one step at most: candidate to confirmed from any meeting, confirmed to
  // trusted only from a meeting other than the source. Where the state stays as it is, the count
  // still goes up and the correction is still logged.
  switch (v.state) {
    case VoiceprintState::Revoked: return std::unexpected(SpeakerStoreError::voiceprint_revoked(std::string(id), number));
    case VoiceprintState::Candidate: v.state = VoiceprintState::Confirmed; break;
    case VoiceprintState::Confirmed:
      if (meeting != v.source_meeting) v.state = VoiceprintState::Trusted;
      break;
    case VoiceprintState::Trusted: break;
  }
  v.confirmations = one_more(v.confirmations);
  Planned<VoiceprintState> out{v.state, {}};
  out.changes.emplace_back(change::PutVoiceprint{std::move(v)});
  out.changes.emplace_back(correction_under(s, found->first, CorrectionSource::Human, now, correction::Confirmed{number}));
  return out;
}

SpeakerResult<Planned<Nothing>> plan_revoke_voiceprint(const SpeakerStoreSnapshot& s, std::string_view id, std::uint32_t number,
                                                       std::uint64_t now) {
  auto found = find_group_voiceprint(s, id, number);
  if (!found) return std::unexpected(std::move(found.error()));
  Planned<Nothing> out;
  // Revoking again succeeds with no changes, so it logs no second correction.
  if (found->second->state == VoiceprintState::Revoked) return out;
  Voiceprint v = *found->second;
  v.state = VoiceprintState::Revoked;
  out.changes.emplace_back(change::PutVoiceprint{std::move(v)});
  out.changes.emplace_back(correction_under(s, found->first, CorrectionSource::Human, now, correction::Revoked{number}));
  return out;
}

SpeakerResult<Planned<Nothing>> plan_delete_voiceprint(const SpeakerStoreSnapshot& s, std::string_view id, std::uint32_t number,
                                                       CorrectionSource source, std::uint64_t now) {
  auto found = find_group_voiceprint(s, id, number);
  if (!found) return std::unexpected(std::move(found.error()));
  Planned<Nothing> out;
  // Deleted under the person who holds it, which may be a merged member rather than the root; the
  // correction goes to the root.
  out.changes.emplace_back(change::DeleteVoiceprint{found->second->person, number});
  out.changes.emplace_back(correction_under(s, found->first, source, now, correction::VoiceprintDeleted{number}));
  return out;
}

SpeakerResult<Planned<Nothing>> plan_replace_voice(const SpeakerStoreSnapshot& s, std::string_view id, std::uint32_t number,
                                                   const std::vector<float>& embedding, std::uint64_t clean_ms) {
  auto found = find_group_voiceprint(s, id, number);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!all_finite(embedding)) return std::unexpected(not_finite_vector());
  Voiceprint v = *found->second;
  // State, confirmations, space and source meeting stay as they were, and no correction is logged.
  v.embedding = embedding;
  v.clean_ms = clean_ms;
  Planned<Nothing> out;
  out.changes.emplace_back(change::PutVoiceprint{std::move(v)});
  return out;
}

std::vector<VoiceBankEntry> voice_bank_for_space(const SpeakerStoreSnapshot& s, std::string_view space) {
  std::vector<VoiceBankEntry> out;
  // Merged people get no entry of their own; group_voiceprints brings their voices in under the
  // root.
  for (const Person* p : unmerged_people(s.people)) {
    VoiceBankEntry entry{p->id, p->name, {}};
    for (auto& v : group_voiceprints(s, p->id)) {
      if (v.space == space && v.state != VoiceprintState::Revoked) entry.voices.push_back({std::move(v.embedding), v.state, v.clean_ms});
    }
    if (!entry.voices.empty()) out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace velto_core::speaker::store
