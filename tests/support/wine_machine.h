// For end-to-end tests on Wine machines: the booted prefix they copy, and what a Wine
// machine calls its user, profile and folders.
#pragma once

#include <string>

namespace kxtest {

// A booted Wine machine that tests copy with `kxmachine create DIR --wine --from`, made
// once for all tests of the build (under a lock); empty, with *why, when there is no
// Windows build to run in it or the machine cannot be made.
std::string WineTemplate(std::string* why);

// Whether the tests on Wine machines must run (the full test run builds the Windows
// build first): then a missing Windows build fails them instead of skipping them.
bool WineTestsRequired();

// Ends every process of the Wine machine at `dir` (its server too).
void StopWineMachine(const std::string& dir);

// The machine's user as Wine names it: the Linux user running it.
std::string WineUser();
// Wine's profile of that user: "C:\users\<user>".
std::string WineProfile();
// The SID Wine gives its user.
inline constexpr char kWineUserSid[] = "S-1-5-21-0-0-0-1000";

}  // namespace kxtest
