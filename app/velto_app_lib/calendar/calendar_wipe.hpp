#pragma once
// The calendar side's part of removing all data: it stops offering and fetching, withdraws what
// it shows and forgets its accounts.
namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::calendar {

// Raises the removing flag, withdraws the shown prompt, cancels the scheduled recording and a
// sign-in in progress, empties the account table and the settings' accounts and muted series.
// A settings write that fails is logged; the wipe goes on.
void calendar_prepare_for_wipe(shell::App& app);

}  // namespace velto_app_lib::calendar
