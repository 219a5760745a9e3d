#include "main/export_run.h"

#include <new>

#include "conversion/server_conversion.h"
#include "platform/failure_report.h"
#include "platform/failures.h"
#include "registry/registry_snapshot.h"
#include "settings/key_path.h"

namespace qmr {

void Run() {
    RootKey = std::make_unique<TqmrKey>("");
    struct ReleaseTree {
        ~ReleaseTree() {
            CurrentKey = nullptr;
            RootKey.reset();
        }
    } release;
    ReadRegistry();
    ConvertSettings();
    ExportSettings();
}

void ExportSettings() {
    RootKey->Sort();
    TXMLFile document;
    document.CreateRoot("quenmar");
    ExportKeys(*document.Root, RootKey->Keys);
    document.SaveToFile(kOutputFileName);
}

// Nothing reads the tree after the export: its names and data move into the
// document instead of being copied, and each key's entries are released
// once they are there, so that tree and document never both hold the branch.
void ExportKeys(TXMLNode& parent, TqmrKeys& keys) {
    for (int i = 0; i < keys.Count(); ++i) ExportKey(parent, keys.TakeName(i), keys.Items(i));
    keys.Clear();
}

void ExportKey(TXMLNode& parent, std::string name, TqmrKey& key) {
    TXMLNode& e = parent.AddChild("key");
    e.Attributes.SetValue("name", std::move(name));
    e.Children.Reserve(static_cast<size_t>(key.Values.Count() + key.Keys.Count()));
    for (int i = 0; i < key.Values.Count(); ++i) {
        TXMLNode& v = e.AddChild("value");
        v.Attributes.SetValue("name", key.Values.TakeName(i));
        v.Text = std::move(key.Values.Items(i).Data);
    }
    key.Values.Clear();
    ExportKeys(e, key.Keys);
}

int RunAndReport() {
    try {
        Run();
        return 0;
    } catch (const Exception& failure) {
        ShowFailureReport(failure);
    } catch (const std::bad_alloc&) {
        ShowFailureReport(EOutOfMemory(kOutOfMemory));
    }
    return 1;
}

}  // namespace qmr
