// Windows only: paths and text as the wide-character API takes them, for the
// code of testhost/ that calls that API itself.
#pragma once

#include <cstddef>
#include <string>

namespace testhost {

// The wide-character form of `path` for the Windows API: absolute, with the
// \\?\ prefix (\\?\UNC\ for a share).
std::wstring systemPath(const std::string &path);
std::string utf8Of(const wchar_t *text, size_t length);
std::wstring wideOf(const std::string &text);

}  // namespace testhost
