#pragma once
// `velto_app --add-model <model id> <folder>`: a model brought in a folder of the user's, added
// from the command line as Settings › Models adds it: the folder is checked, each file's size
// and SHA-256 is shown to compare with the model hub's, and the pins are kept in the user's
// configuration folder once the user answers yes.
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

namespace velto_app_lib::startup {

// The program's status when the command line asks for it (`args` without the program's name),
// none otherwise. `data_dir` is the application data folder, where the pins are kept.
std::optional<int> add_model_command(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
                                     const std::filesystem::path& data_dir);

// The same for the program's own command line and folders, on its standard streams.
std::optional<int> add_model_command(int argc, const char* const* argv);

}  // namespace velto_app_lib::startup
