#pragma once
// The English inverse text normalisation entry: one spoken phrase in, its written form out.
#include <string>
#include <string_view>

namespace itn {

// The written form of the phrase by the first rule that answers, or the phrase trimmed of
// white space when none does.
std::string itn_normalize(std::string_view phrase);

}  // namespace itn
