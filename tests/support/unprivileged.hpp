#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace hm::test {

// The system's unprivileged account; root ignores file modes, so failures
// caused by permissions are provoked as this user.
inline constexpr unsigned nobody_id = 65534;

// Whether the tests may switch to another user (they run as root).
bool can_switch_user();

// Runs the body in a forked child that has become user and group nobody and
// returns the text the body produced, or nothing when the child did not end
// normally. The body must not rely on threads of the parent.
std::optional<std::string> run_as_nobody(const std::function<std::string()>& body);

// Lets everyone list and read a tree and the folder holding it, so that the
// unprivileged user can reach it whatever the umask made of it.
void let_nobody_in(const std::filesystem::path& root);

// Gives a whole tree to nobody (links themselves, never their targets).
void give_to_nobody(const std::filesystem::path& root);

}
