// Deleting a meeting unless its row, read inside the delete's own transaction, must stay.
#include <gtest/gtest.h>

#include "velto_core/meeting/store/store_test_support.hpp"

namespace velto_core::meeting::store {
namespace {

using testing::action_item;
using testing::meeting;
using testing::raw_exec;
using testing::ulid;

class DeleteUnless : public testing::StoreFixture {};

TEST_F(DeleteUnless, TheRowDecidesInsideTheTransaction) {
  auto recording = meeting(ulid(1), 100);
  recording.state = MeetingState::recording();
  add_meeting(recording);
  add_meeting(meeting(ulid(2), 200));
  ASSERT_TRUE(db().put_action_items({action_item(ulid(2), 1)}));
  auto still_recording = [](const MeetingRecord& row) { return row.state.kind == MeetingState::Kind::Recording; };

  EXPECT_EQ(db().delete_meeting_unless(ulid(1), still_recording), false);
  EXPECT_TRUE(db().get_meeting(ulid(1)).value().has_value());
  EXPECT_EQ(db().delete_meeting_unless(ulid(2), still_recording), true);
  EXPECT_FALSE(db().get_meeting(ulid(2)).value().has_value());
  EXPECT_TRUE(db().list_action_items(ulid(2)).value().empty());
  // Nothing of a missing meeting is kept.
  EXPECT_EQ(db().delete_meeting_unless(ulid(3), still_recording), true);

  // A row this build cannot read fails a check, but a plain delete still removes it.
  raw_exec(file(), "UPDATE meetings SET value = CAST('{\"id\":1}' AS BLOB) WHERE id = CAST('" + ulid(1) + "' AS BLOB)");
  EXPECT_FALSE(db().delete_meeting_unless(ulid(1), still_recording));
  EXPECT_TRUE(db().delete_meeting(ulid(1)));
  EXPECT_TRUE(db().list_meeting_records().value().unreadable.empty());
}

}  // namespace
}  // namespace velto_core::meeting::store
