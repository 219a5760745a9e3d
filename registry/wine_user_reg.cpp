#include "registry/wine_user_reg.h"
// PLACEHOLDER: being written; the parser replaces this file.
namespace qmr {
void ParseWineUserRegistry(std::string_view, const std::string&, std::string_view, TMemoryRegistry&) {}
bool LoadWineUserRegistry(const std::string&, std::string_view, TMemoryRegistry&) { return false; }
}  // namespace qmr
