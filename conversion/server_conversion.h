// The legacy settings of servers and databases, rewritten in place: the
// "LocalServer" flag, the saved "Password" and the "Last accessed" name.
#pragma once

namespace qmr {

// The servers half, then always the tools conversion.
void ConvertSettings();

// Each converts the first value of CurrentKey that its name matches, if
// there is one: the step itself looks, so that a value is found once.
void ConvertLocalServer();
void ConvertPassword();
void RenameLastAccessed();

// The databases of the server key that CurrentKey holds; moves CurrentKey.
void ConvertDatabases();

}  // namespace qmr
