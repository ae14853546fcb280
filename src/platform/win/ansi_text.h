#pragma once
// The program's texts are bytes in the ANSI code page (932); a person sees UTF-8.

#include <string>
#include <string_view>

namespace tavrel::win {

std::string ansiToUtf8(std::string_view ansi);
std::string utf8ToAnsi(std::string_view utf8);

}  // namespace tavrel::win
