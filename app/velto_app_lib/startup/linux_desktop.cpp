/*
 * Connects the application to the Linux desktop: it picks how text is delivered, fills the machine
 * that dictation runs on, decides between hardware and software drawing, and collects the window,
 * tray, notice, login and crash services in one structure. Backends that may be absent are left
 * unset or come with a sentence saying what is missing, so start-up goes on without them.
 * choose_rendering has to run before GTK opens the display, and thus before the window shell given
 * to linux_desktop_services exists.
 */
#include "velto_app_lib/startup/linux_desktop.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/dictation/desktop_keys.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/updater/program_folder.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/crash_report/reporter.hpp"
#include "velto_core/sysinfo/sysinfo.hpp"
#include "velto_core/telemetry/sinks.hpp"
#include "velto_platform/crash/systemd_coredump_journal.hpp"
#include "velto_platform/desktop/file_chooser.hpp"
#include "velto_platform/desktop/gtk_shell.hpp"
#include "velto_platform/desktop/launch_at_login.hpp"
#include "velto_platform/desktop/single_instance.hpp"
#include "velto_platform/input/desktop_delivery.hpp"
#include "velto_platform/linux_services.hpp"
#include "velto_platform/process/linux_process_info.hpp"

namespace velto_app_lib::startup {

namespace desk = velto_platform::desktop;

void install_text_delivery(machine::Machine& machine, const AppPaths& paths) {
  namespace in = velto_platform::input;
  // Probing, planning and opening are separate steps. What is reported further down comes from the
  // plan inside the opened delivery, not from this one.
  const auto plan = in::plan_delivery(in::probe_session());
  in::DeliveryOptions options;
  // Both folders are optional: when one is unknown its option keeps the default, and opening is
  // still tried.
  if (paths.data_dir) options.portal.token_file = *paths.data_dir / "remote-desktop-token";
  if (auto dir = desk::instance_dir(context::kIdentifier)) options.private_folder = *dir;
  auto delivery = in::open_delivery(plan, options);
  machine.delivery_limits = {delivery.plan.keys_limit, delivery.plan.clipboard_limit};
  // Set just when no keyboard opened. The injector below gets this text as its reason, or an empty
  // one when keys work.
  if (!delivery.keyboard) machine.no_keys = delivery.plan.keys_limit;
  for (const auto& failure : delivery.failures) {
    velto_base::logging::warn("velto_app::dictation", "a text delivery backend of this desktop did not open", {{"err", failure}});
  }
  velto_base::logging::info("velto_app::dictation", "text delivery on this desktop",
                            {{"keys", std::string(in::keys_backend_name(delivery.plan.keys))},
                             {"clipboard", std::string(in::clipboard_backend_name(delivery.plan.clipboard))},
                             {"keys_limit", delivery.plan.keys_limit},
                             {"clipboard_limit", delivery.plan.clipboard_limit}});
  // The clipboard is the one part delivery cannot do without: lacking it, no injector is
  // installed, though the limits above are already recorded. A missing keyboard alone still gives
  // an injector.
  if (!delivery.clipboard) {
    velto_base::logging::warn("velto_app::dictation", "dictated text cannot be delivered on this desktop",
                              {{"err", delivery.plan.clipboard_limit}});
    return;
  }
  machine.injector = std::make_shared<velto_core::inject::TextInjector>(delivery.clipboard, delivery.keyboard,
                                                                        machine.no_keys.value_or(""));
}

// The machine is filled completely before it is put into the app's states, so whoever reads it
// there finds the keys and the text delivery settled. Add further parts above that last step,
// which moves the pointer away.
void manage_desktop_dictation(App& app, const velto_platform::Services& core,
                              std::shared_ptr<velto_core::sysinfo::Sampler> sampler) {
  auto p = machine::linux_machine(core.audio, nullptr, nullptr);
  p->sampler = std::move(sampler);
  p->secrets = core.secrets;
  p->processes = core.children;
  dictation::install_session_keys(*p);
  install_text_delivery(*p, app.paths());
  app.states().machine.set(std::move(p));
}

namespace {

// The entry of an installed Velto, read and removed but never written by this one.
class NotInstalledLaunchAtLogin final : public desk::LaunchAtLogin {
 public:
  NotInstalledLaunchAtLogin(std::unique_ptr<desk::LaunchAtLogin> entry, std::filesystem::path folder)
      : entry_(std::move(entry)), folder_(std::move(folder)) {}
  std::expected<bool, std::string> is_enabled() override { return entry_->is_enabled(); }
  // Does not touch the wrapped entry, so is_enabled may still answer true after this error if an
  // installed Velto wrote one.
  std::expected<void, std::string> enable() override {
    return std::unexpected(fmt::format(
        "Launch at login needs Velto installed (the README's Installing says how); this copy runs from {}.",
        folder_.string()));
  }
  std::expected<void, std::string> disable() override { return entry_->disable(); }

 private:
  std::unique_ptr<desk::LaunchAtLogin> entry_;
  std::filesystem::path folder_;
};

}  // namespace

std::shared_ptr<desk::LaunchAtLogin> launch_at_login_for(const std::filesystem::path& program,
                                                         const std::filesystem::path& autostart) {
  auto entry = desk::xdg_launch_at_login(autostart, std::string(context::kIdentifier), std::string(context::kProductName), program);
  // The folder checked is the program's parent, /opt/velto for /opt/velto/velto_app. The entry is
  // built in both cases; for a folder that does not pass, the wrapper takes ownership of it and
  // blocks enabling.
  if (updater::check_program_folder(program.parent_path())) return entry;
  return std::make_shared<NotInstalledLaunchAtLogin>(std::move(entry), program.parent_path());
}

bool draws_in_software(const std::vector<velto_platform::process::GpuDevice>& adapters) {
  // all_of is true for an empty list, so a machine without adapters draws in software, while a
  // single hardware adapter among several makes this false.
  return std::all_of(adapters.begin(), adapters.end(), [](const auto& a) { return a.software; });
}

bool choose_rendering() {
  constexpr std::size_t kAdapters = 16;
  const bool software = draws_in_software(velto_platform::process::linux_process_info()->gpu_devices(kAdapters));
  // Turns GL off for the desktop as a whole; the same answer is returned because open_window_shell
  // needs it for its views.
  if (software) desk::use_software_rendering();
  return software;
}

// The callbacks stored here run after this function has returned, so they capture the tray folder
// and the sampler by value; the shared sampler lives as long as a callback holding it.
DesktopServices linux_desktop_services(std::shared_ptr<desk::GtkWindowShell> gtk, const AppPaths& paths,
                                       std::shared_ptr<velto_core::sysinfo::Sampler> sampler) {
  DesktopServices services;
  services.shell = gtk;
  services.notifier = desk::libnotify_notifier(context::kProductName);
  std::string tray_dir;
  if (auto dir = desk::instance_dir(context::kIdentifier)) tray_dir = (*dir / "tray").string();
  // The instance folder is preferred and the data folder is the fallback; the path stays empty
  // when neither is known.
  if (tray_dir.empty() && paths.data_dir) tray_dir = (*paths.data_dir / "tray").string();
  {
    std::error_code ec;
    std::filesystem::create_directories(tray_dir, ec);
    // Sets the mode after creation because create_directories leaves a folder that already exists
    // as it was; owner_all replaces the mode with 0700. Errors go into the code instead of being
    // thrown, so start-up continues.
    std::filesystem::permissions(tray_dir, std::filesystem::perms::owner_all, ec);
  }
  services.make_tray = [tray_dir] { return desk::appindicator_tray(std::string(context::kIdentifier), tray_dir); };
  services.sleep = desk::logind_sleep_watcher();
  // Without an autostart folder this service stays null, and code that uses it has to expect that.
  if (auto autostart = desk::autostart_dir()) services.launch_at_login = launch_at_login_for(paths.program, *autostart);
  services.opener = desk::system_opener();
  services.file_chooser = desk::gtk_file_chooser(gtk, std::string(context::kProductName));
  services.light_theme = [] { return desk::apps_use_light_theme(); };
  // A factory rather than a finished sink: the switch, endpoint and release arrive with the call,
  // so a changed telemetry setting can build another sink over the same sampler.
  services.make_trace_sink = [sampler](bool enabled, const std::string& endpoint, const std::string& release) {
    return velto_core::telemetry::make_trace_sink(enabled, endpoint, release, sampler);
  };
  // start_crash_reports tests this member before calling it, so a desktop that leaves it unset
  // runs without a reporter. The sink and the delay function are passed on by move.
  services.start_crash_reporter = [sampler](const std::filesystem::path& crashes_dir, const std::string& release,
                                            velto_core::telemetry::SharedTraceSink sink,
                                            velto_core::crash_report::DelayedJob after) {
    velto_core::crash_report::start_crash_reporter(
        {crashes_dir, std::nullopt, velto_platform::crash::systemd_coredump_journal(), sampler}, release,
        std::move(sink), std::move(after));
  };
  return services;
}

}  // namespace velto_app_lib::startup
