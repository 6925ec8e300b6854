// The texts of the four built-in skills, as written in the sources (line feeds only). skill_text hands
// them out with CR LF line ends.
#pragma once

#include <string_view>

namespace kivo::skills {

extern const std::string_view kDocx;
extern const std::string_view kDocxLive;
extern const std::string_view kXlsx;
extern const std::string_view kXlsxLive;

}  // namespace kivo::skills
