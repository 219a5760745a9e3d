// The whole life of the process: read the branch, convert the legacy
// settings, sort and write the tree as "quenmar.xml".
#pragma once

#include <functional>
#include <string>

#include "qmrxml/qmrxml.h"
#include "settings/settings_tree.h"

namespace qmr {

inline constexpr const char* kOutputFileName = "quenmar.xml";

// The three phases on a fresh RootKey, which is released on every way out;
// read fills RootKey with the branch (ReadRegistry, or another source's).
void Run(const std::function<void()>& read);
void Run();

void ExportSettings();
// Everything ExportSettings does before the save: sorts the tree and moves
// it into the empty document.
void ExportDocument(TXMLFile& document);
// Appends the elements of the keys, in their order, to the parent's children.
void ExportKeys(TXMLNode& parent, TqmrKeys& keys);
// Appends the element of the key, with everything below it.
void ExportKey(TXMLNode& parent, TqmrKey& key);

// The run, its failure caught and reported; the process's exit code.
int RunAndReport(const std::function<void()>& read);
int RunAndReport();

}  // namespace qmr
