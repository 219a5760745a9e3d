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

// Nothing reads the tree after the export: its data move into the document
// instead of being copied, and each value is released as soon as it is
// there, so that the memory it held serves the elements that follow (one key
// of a million values peaked at 5.4 times its output, now 4.4).
void ExportKeys(TXMLNode& parent, TqmrKeys& keys) {
    for (int i = 0; i < keys.Count(); ++i) ExportKey(parent, keys.TakeName(i), keys.Items(i));
    keys.Clear();
}

void ExportKey(TXMLNode& parent, std::string name, TqmrKey& key) {
    TXMLNode& e = parent.AddChild("key");
    e.Attributes.SetValue("name", std::move(name));
    e.Children.Reserve(static_cast<size_t>(key.Values.Count() + key.Keys.Count()));
    for (std::unique_ptr<TqmrValue>& value : key.Values.TakeItems()) {
        TXMLNode& v = e.AddChild("value");
        v.Attributes.SetValue("name", value->Name());
        v.Text = std::move(value->Data);
        value.reset();
    }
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
