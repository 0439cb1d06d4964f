/*
 * Runs the add-model dialogue in order: check the folder, show what was found, ask, then write the
 * pins. The second overload supplies the process's arguments, standard streams and data folder. A
 * status of 2 means wrong usage, 1 a failure or a declined question, and 0 that the pins were
 * kept.
 */
#include "velto_app_lib/startup/add_model_command.hpp"

#include <fmt/format.h>

#include <iostream>
#include <vector>

#include "velto_app_lib/settings/added_models.hpp"
#include "velto_asr/user_pins.hpp"
#include "velto_base/paths/app_data.hpp"
#include "velto_core/config/config_file.hpp"

namespace velto_app_lib::startup {

std::optional<int> add_model_command(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
                                     const std::filesystem::path& data_dir) {
  if (args.empty() || args.front() != "--add-model") return std::nullopt;
  if (args.size() != 3) {
    err << "velto_app: --add-model takes a model id and a folder (velto_app --help says more)\n";
    return 2;
  }
  out << fmt::format("Reading every file of {} in {} (a model is large: this takes a moment)…\n", args[1], args[2]);
  auto check = settings::check_model_folder(args[1], args[2]);
  if (!check) {
    err << check.error() << "\n";
    return 1;
  }
  // Flushed because the text ends in a question without a newline, and the read below blocks.
  out << settings::model_folder_check_text(*check) << std::flush;
  std::string answer;
  // At end of input the answer stays empty, which counts as no.
  std::getline(in, answer);
  if (answer != "y" && answer != "Y" && answer != "yes") {
    out << "Nothing was kept.\n";
    return 1;
  }
  // Comes after the yes, so declining creates nothing under data_dir.
  if (auto folder = velto_core::config::make_private_folder(data_dir); !folder) {
    err << fmt::format("Velto could not make its folder {}: {}\n", data_dir.string(), folder.error());
    return 1;
  }
  auto kept = settings::keep_model_folder(args[1], args[2], check->files, data_dir / velto_asr::models::kUserPinsFile);
  if (!kept) {
    err << kept.error() << "\n";
    return 1;
  }
  out << fmt::format("Kept: Velto loads the {} from {}, checking these files before each load.\n", kept->name, kept->folder);
  return 0;
}

std::optional<int> add_model_command(int argc, const char* const* argv) {
  if (argc < 2 || std::string_view(argv[1]) != "--add-model") return std::nullopt;
  // Skips argv[0], so the option is args.front() as the other overload expects.
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto data = velto_base::paths::app_data_dir();
  if (!data) {
    std::cerr << "velto_app: " << data.error() << "\n";
    return 1;
  }
  return add_model_command(args, std::cin, std::cout, std::cerr, *data);
}

}  // namespace velto_app_lib::startup
