// kglobalaccel's own record of a component, read and written over D-Bus on a connection
// of the test's own: what is left of the program's bindings, independent of the code under
// test.
//
// Threads: any; each call blocks until kglobalaccel has answered (5 s at most).
#pragma once

#include <string>
#include <vector>

namespace quorvel::test {

// The action names kglobalaccel holds for `component` on the bus at `address`; none when it
// knows no such component.
std::vector<std::string> component_actions(const std::string& address,
                                           const std::string& component);

// Registers `actions` of `component` bound to Ctrl on a connection of its own and drops the
// connection without removing them, as a run that crashed leaves them.
void leave_bindings_behind(const std::string& address, const std::string& component,
                           const std::vector<std::string>& actions);

} // namespace quorvel::test
