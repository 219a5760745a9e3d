/*
 * Throws for a rejected index: Last() on an empty list reports -1.
 */
#include "platform/object_list.h"

#include "platform/strings.h"

namespace qmr {

void RaiseListIndexError(long long index) {
    throw EListError("List index out of bounds (" + IntToStr(index) + ")");
}

}  // namespace qmr
