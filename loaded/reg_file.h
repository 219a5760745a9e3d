// Reading a .reg file, as regedit and reg export write it, into a registry
// held in memory: the way Wine's `regedit /s` imports it, except that a line
// regedit would pass over is refused, so that no setting is lost unseen.
#pragma once

#include <string_view>

#include "loaded/byte_source.h"
#include "loaded/memory_registry.h"

namespace qmr {

// True when the bytes begin as a .reg file does: "Windows Registry Editor
// Version 5.00" in UTF-16LE with its BOM or in UTF-8, or "REGEDIT4".
bool LooksLikeRegFile(std::string_view head);

// Applies the file's sections, values and deletions in order and keeps the
// key at branch (a path such as "Software\\A") of HKEY_CURRENT_USER, or of
// the one user below HKEY_USERS that holds it. A line regedit would not
// import raises ERegistryException
// `Invalid registry file "<path>", line <n>: <what is wrong>`; so does a
// file that holds the branch of more than one user.
void ParseRegFile(TByteSource& source, std::string_view branch, TMemoryRegistry& registry);

}  // namespace qmr
