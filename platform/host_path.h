// The parts of a host path ('/' separators), read from its text alone: nothing is looked up.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The folder holding path's last component, without a trailing '/' (trailing '/'s of path are
// ignored): "/" for a component of the root, "." for a bare name.
std::string FolderOf(std::string_view path);

// path up to and including its last '/'; empty when it has none.
std::string FolderPrefix(std::string_view path);

// path's last component: the text after its last '/'.
std::string NameOf(std::string_view path);

}  // namespace platform
