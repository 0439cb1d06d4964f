/*
 * Answers questions about how meetings are filed, and gathers a meeting with its parts, all
 * through calls on MeetingStore. Most functions read the full list of records once and then
 * filter, group or page it in memory, so the order of that listing decides which spelling or
 * project wins. Notes, items, speakers and transcripts are fetched per meeting, and only where a
 * result needs them. A failed store call ends the function with that call's error, while finding
 * nothing is a success with an empty result.
 */
#include "velto_core/meeting/store/filing.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "velto_base/text/utf8.hpp"
#include "velto_core/meeting/store/labels.hpp"

namespace velto_core::meeting::store {

namespace {

// Upper bound on the entries of a returned page. filtered_page briefly holds one more to learn
// whether another page follows.
constexpr std::uint64_t kMaxPage = 50;

std::uint64_t open_count(const std::vector<ActionItem>& items) {
  return static_cast<std::uint64_t>(std::count_if(items.begin(), items.end(), [](const ActionItem& a) { return is_open(a.state); }));
}

// Whether (started, id) lies after the cursor in newest-first order.
bool after_cursor(const MeetingRecord& r, const MeetingListCursor& c) {
  // Equal start times fall back to descending id. After a cursor at (200, "b") come (200, "a") and
  // (100, "z"), but not (200, "b") itself, so the last row of a page is not repeated on the next.
  if (r.started_at_unix_ms != c.started_at_unix_ms) return r.started_at_unix_ms < c.started_at_unix_ms;
  return r.id < c.id;
}

// Appends each name whose lowercase key is new, as written.
void collect_distinct(std::vector<std::string>& out, std::unordered_set<std::string>& seen, const std::string& name) {
  // The first spelling met is the one kept: "Alpha" followed by "ALPHA" leaves just "Alpha".
  if (seen.insert(velto_base::text::lower(name)).second) out.push_back(name);
}

}  // namespace

// Collects the parts with one store call each. A missing meeting gives an empty optional rather
// than an error, and its parts are then not read.
StoreResult<std::optional<MeetingBundle>> read_meeting_with_parts(MeetingStore& store, std::string_view meeting_id) {
  auto row = store.get_meeting(meeting_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<MeetingBundle>{};
  auto notes = store.get_notes_record(meeting_id);
  if (!notes) return std::unexpected(std::move(notes.error()));
  auto items = store.list_action_items(meeting_id);
  if (!items) return std::unexpected(std::move(items.error()));
  auto speakers = store.list_speaker_rows(meeting_id);
  if (!speakers) return std::unexpected(std::move(speakers.error()));
  auto utterances = store.read_transcript(meeting_id);
  if (!utterances) return std::unexpected(std::move(utterances.error()));
  return std::optional<MeetingBundle>(
      MeetingBundle{std::move(**row), std::move(*notes), std::move(*items), std::move(*speakers), std::move(*utterances)});
}

// With except set, that meeting's record is left out, so its own labels do not count among the
// known ones. Rows the listing reports as unreadable are not passed on.
StoreResult<std::vector<MeetingRecord>> filing_records_except(MeetingStore& store, std::optional<std::string_view> except) {
  auto listing = store.list_meeting_records();
  if (!listing) return std::unexpected(std::move(listing.error()));
  auto rows = std::move(listing->records);
  // The remaining rows keep their listing order, on which the choice of spelling in the name lists
  // depends.
  if (except) std::erase_if(rows, [&](const MeetingRecord& r) { return r.id == *except; });
  return rows;
}

StoreResult<std::vector<std::string>> known_project_names(MeetingStore& store, std::optional<std::string_view> except) {
  auto rows = filing_records_except(store, except);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& r : *rows) {
    if (r.filing.project) collect_distinct(out, seen, *r.filing.project);
  }
  return out;
}

StoreResult<std::vector<std::string>> known_tag_names(MeetingStore& store, std::optional<std::string_view> except) {
  auto rows = filing_records_except(store, except);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& r : *rows) {
    for (const auto& tag : r.filing.tags) collect_distinct(out, seen, tag);
  }
  return out;
}

StoreResult<std::optional<std::string>> series_project_lookup(MeetingStore& store, CalendarProvider provider, std::string_view series_id) {
  auto listing = store.list_meeting_records();
  if (!listing) return std::unexpected(std::move(listing.error()));
  for (const auto& r : listing->records) {
    // The provider has to match as well as the series id, so equal ids from two providers are not
    // taken for one series.
    if (!r.invite || r.invite->provider != provider || !r.invite->series_id || *r.invite->series_id != series_id) continue;
    // A matching meeting without a project does not end the search. The first one in listing order
    // that has a project decides.
    if (r.filing.project) return r.filing.project;
  }
  return std::optional<std::string>{};
}

StoreResult<std::vector<MeetingRecord>> meetings_in_project(MeetingStore& store, std::string_view project) {
  auto listing = store.list_meeting_records();
  if (!listing) return std::unexpected(std::move(listing.error()));
  std::vector<MeetingRecord> out;
  for (auto& r : listing->records) {
    // Moving the record out is fine because the listing is local and each row is visited once.
    if (r.filing.project && labels_equal_folded(*r.filing.project, project)) out.push_back(std::move(r));
  }
  return out;
}

// Tells list_meetings_filter_entry whether it must read the transcript: true once an open item is
// assigned to a system-labelled speaker who has neither a display name nor a link.
bool has_unnamed_speaker_open_items(const std::vector<ActionItem>& items, const std::vector<SpeakerAssignment>& speakers) {
  for (const auto& item : items) {
    if (!is_open(item.state) || !item.assignee || item.assignee->kind != ActionItemPerson::Kind::Speaker) continue;
    const auto label = item.assignee->speaker.label();
    // An item whose speaker has no label, or a label that system_speaker_index does not recognise,
    // cannot make the result true.
    if (!label || !system_speaker_index(*label)) continue;
    // A label with no row in speakers matches nothing here and so counts as unnamed.
    const bool named = std::any_of(speakers.begin(), speakers.end(), [&](const SpeakerAssignment& s) {
      return s.speaker == *label && (s.display_name || s.link);
    });
    if (!named) return true;
  }
  return false;
}

// Returns an empty optional for a meeting the query rules out. The project and tag tests need only
// the record itself and come first, so a meeting that fails them costs no store reads.
StoreResult<std::optional<MeetingListEntry>> list_meetings_filter_entry(MeetingStore& store, const MeetingListQuery& query,
                                                                        MeetingRecord meeting) {
  // Refers into meeting, so it must not be used once meeting is moved into the entry below.
  const auto& project = meeting.filing.project;
  switch (query.project.kind) {
    case ProjectFilter::Kind::Named:
      if (!project || !labels_equal_folded(*project, query.project.name)) return std::optional<MeetingListEntry>{};
      break;
    case ProjectFilter::Kind::NoProject:
      if (project) return std::optional<MeetingListEntry>{};
      break;
    case ProjectFilter::Kind::Any:
      break;
  }
  if (query.tag) {
    const auto& tags = meeting.filing.tags;
    if (std::none_of(tags.begin(), tags.end(), [&](const std::string& t) { return labels_equal_folded(t, *query.tag); })) {
      return std::optional<MeetingListEntry>{};
    }
  }
  auto notes = store.get_notes_record(meeting.id);
  if (!notes) return std::unexpected(std::move(notes.error()));
  auto items = store.list_action_items(meeting.id);
  if (!items) return std::unexpected(std::move(items.error()));
  // From here on meeting is moved from, and its id has to be read through entry.
  MeetingListEntry entry{std::move(meeting), std::move(*notes), std::move(*items), {}, {}};
  // Without the open-items filter, speakers and speaker_order stay empty in the returned entry.
  if (!query.open_items) return std::optional<MeetingListEntry>(std::move(entry));
  if (open_count(entry.action_items) == 0) return std::optional<MeetingListEntry>{};
  auto speakers = store.list_speaker_rows(entry.meeting.id);
  if (!speakers) return std::unexpected(std::move(speakers.error()));
  entry.speakers = std::move(*speakers);
  // The transcript is read only when an open item's speaker has no name, as only then is the order
  // of the system labels worked out.
  if (has_unnamed_speaker_open_items(entry.action_items, entry.speakers)) {
    auto utterances = store.read_transcript(entry.meeting.id);
    if (!utterances) return std::unexpected(std::move(utterances.error()));
    entry.speaker_order = system_speaker_labels_in_order(utterances->rows());
  }
  return std::optional<MeetingListEntry>(std::move(entry));
}

namespace {

// The page of `rows` (newest first) that the query asks for; the rows it takes are moved out.
StoreResult<MeetingListPage> filtered_page(MeetingStore& store, const MeetingListQuery& query, std::vector<MeetingRecord>& rows) {
  // A limit of 0 becomes 1 and a limit of 200 becomes 50. The lower bound also guarantees an entry
  // for back() to return after the pop below.
  const std::uint64_t limit = std::clamp<std::uint64_t>(query.limit, 1, kMaxPage);
  auto it = rows.begin();
  // Because rows is newest first, everything behind the first match also lies after the cursor.
  // The cursor's own meeting need not exist any more.
  if (query.cursor) it = std::find_if(rows.begin(), rows.end(), [&](const MeetingRecord& r) { return after_cursor(r, *query.cursor); });
  MeetingListPage page;
  // Runs until one entry more than the limit is found. With limit 2 and four matches it stops at
  // three entries, drops the third and makes the cursor from the second. With exactly two matches
  // there is no cursor.
  for (; it != rows.end() && page.entries.size() <= limit; ++it) {
    // The record is moved out even if the filter then rejects it, so the caller must not read
    // these rows afterwards.
    auto entry = list_meetings_filter_entry(store, query, std::move(*it));
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (*entry) page.entries.push_back(std::move(**entry));
  }
  if (page.entries.size() > limit) {
    page.entries.pop_back();
    const auto& last = page.entries.back().meeting;
    page.next_cursor = MeetingListCursor{last.started_at_unix_ms, last.id};
  }
  return page;
}

// The pointers lead into the vector given to project_groups, so a group is usable only while that
// vector keeps its rows in place.
struct ProjectGroup {
  std::string name;  // as the first row in listing order writes it
  std::vector<const MeetingRecord*> rows;
};

// The rows filed under a project, grouped by its lowercase name and sorted by it.
std::vector<ProjectGroup> project_groups(const std::vector<MeetingRecord>& rows) {
  std::vector<std::pair<std::string, ProjectGroup>> groups;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& r : rows) {
    if (!r.filing.project) continue;
    std::string key = velto_base::text::lower(*r.filing.project);
    // groups.size() is the slot a new group is about to take. For "Beta", "alpha", "BETA", slot 0
    // gets both Beta rows and slot 1 gets alpha; the sort then puts alpha first.
    auto [at, fresh] = index.try_emplace(key, groups.size());
    if (fresh) {
      groups.push_back({std::move(key), ProjectGroup{*r.filing.project, {&r}}});
    } else {
      groups[at->second].second.rows.push_back(&r);
    }
  }
  // Has to wait until the loop is done, since sorting makes the slots stored in index wrong.
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ProjectGroup> out;
  out.reserve(groups.size());
  for (auto& [key, g] : groups) out.push_back(std::move(g));
  return out;
}

}  // namespace

StoreResult<MeetingListPage> list_meetings_filtered(MeetingStore& store, const MeetingListQuery& query) {
  auto listing = store.list_meeting_records();
  if (!listing) return std::unexpected(std::move(listing.error()));
  return filtered_page(store, query, listing->records);
}

// Reads the action items of every meeting that has a project, one store call per meeting.
// list_meetings_with_projects gives only meeting counts and avoids these reads.
StoreResult<std::vector<ProjectSummary>> meeting_project_list(MeetingStore& store) {
  auto listing = store.list_meeting_records();
  if (!listing) return std::unexpected(std::move(listing.error()));
  std::vector<ProjectSummary> out;
  for (auto& group : project_groups(listing->records)) {
    std::uint64_t open = 0;
    for (const auto* r : group.rows) {
      auto items = store.list_action_items(r->id);
      if (!items) return std::unexpected(std::move(items.error()));
      open += open_count(*items);
    }
    out.push_back(ProjectSummary{std::move(group.name), group.rows.size(), open});
  }
  return out;
}

// The project counts cover all the listed records; the query's filters, cursor and limit apply to
// the page alone.
StoreResult<MeetingListWithProjects> list_meetings_with_projects(MeetingStore& store, const MeetingListQuery& query) {
  // One read of the rows serves both, so the page and the counts also come from one moment.
  auto listing = store.list_meeting_records();
  if (!listing) return std::unexpected(std::move(listing.error()));
  // Counted before the page moves its rows out.
  std::vector<ProjectCount> projects;
  for (auto& group : project_groups(listing->records)) projects.push_back(ProjectCount{std::move(group.name), group.rows.size()});
  auto page = filtered_page(store, query, listing->records);
  if (!page) return std::unexpected(std::move(page.error()));
  return MeetingListWithProjects{std::move(*page), std::move(projects)};
}

}  // namespace velto_core::meeting::store
