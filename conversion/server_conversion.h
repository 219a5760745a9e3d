// The legacy settings of servers and databases, rewritten in place: the
// "LocalServer" flag, the saved "Password" and the "Last accessed" name.
#pragma once

namespace qmr {

// The servers half, then always the tools conversion.
void ConvertSettings();

// Each works on the value of CurrentKey at that position: the first of its
// name.
void ConvertLocalServer(int at);
void ConvertPassword(int at);
void RenameLastAccessed(int at);

// The databases of the server key that CurrentKey holds; moves CurrentKey.
void ConvertDatabases();

}  // namespace qmr
