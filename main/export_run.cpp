#include "main/export_run.h"

#include <new>

#include "conversion/server_conversion.h"
#include "platform/failure_report.h"
#include "platform/failures.h"
#include "registry/registry_snapshot.h"
#include "settings/key_path.h"

namespace qmr {

void Run() { Run([] { ReadRegistry(); }); }

void Run(const std::function<void()>& read) {
    RootKey = std::make_unique<TqmrKey>("");
    struct ReleaseTree {
        ~ReleaseTree() {
            CurrentKey = nullptr;
            RootKey.reset();
        }
    } release;
    read();
    ConvertSettings();
    ExportSettings();
}

void ExportSettings() {
    TXMLFile document;
    ExportDocument(document);
    document.SaveToFileAndClear(kOutputFileName);
}

void ExportDocument(TXMLFile& document) {
    RootKey->Sort();
    document.CreateRoot("quenmar");
    ExportKeys(*document.Root, RootKey->Keys);
}

// Nothing reads the tree after the export: each value is released once it
// is in the document, each key once its subtree is, so that the memory they
// held serves the elements that follow; the data moves into the document.
namespace {

// Found once: every element of an export and its attribute carry one of them.
const TXMLName& kKeyName = SharedName("key");
const TXMLName& kValueName = SharedName("value");
const TXMLName& kNameName = SharedName("name");

void ExportKey(TXMLNode& parent, TqmrKey& key, TCompactString&& name);

// Inline in the key's export: a call for each key with subkeys cost servers
// 0.5M instructions at 100,000 values.
[[gnu::always_inline]] inline void ExportEach(TXMLNode& parent, TqmrKeys& keys) {
    keys.ReleaseEachWithName(
        [&parent](TqmrKey& key, TCompactString&& name) { ExportKey(parent, key, std::move(name)); });
}

// The key's element named by name, the key's own.
void ExportKey(TXMLNode& parent, TqmrKey& key, TCompactString&& name) {
    TXMLNode& e = parent.AddChild(kKeyName);
    e.Attributes.SetValue(kNameName, std::move(name));
    e.Children.Reserve(static_cast<size_t>(key.Values.Count() + key.Keys.Count()));
    key.Values.ReleaseEachWithName([&e](TqmrValue& value, TCompactString&& valueName) {
        e.AddChild(kValueName, std::move(value.Data)).Attributes.SetValue(kNameName, std::move(valueName));
    });
    if (key.Keys.Count() > 0) ExportEach(e, key.Keys);
}

}  // namespace

void ExportKeys(TXMLNode& parent, TqmrKeys& keys) {
    if (keys.Count() > 0) ExportEach(parent, keys);
}

void ExportKey(TXMLNode& parent, TqmrKey& key) { ExportKey(parent, key, TCompactString(key.Name())); }

int RunAndReport() { return RunAndReport([] { ReadRegistry(); }); }

int RunAndReport(const std::function<void()>& read) {
    try {
        Run(read);
        return 0;
    } catch (const Exception& failure) {
        ShowFailureReport(failure);
    } catch (const std::bad_alloc&) {
        ShowFailureReport(EOutOfMemory(kOutOfMemory));
    }
    return 1;
}

}  // namespace qmr
