/*
 * Maps type numbers to the classes that pick a read method, decodes DWORD bytes and throws the
 * errors that name a value.
 */
#include "registry/registry_access.h"

#include "platform/failures.h"

namespace qmr {

TRegDataType DataTypeClass(uint32_t type) {
    switch (type) {
        case REG_SZ_: return TRegDataType::rdString;
        case REG_EXPAND_SZ_: return TRegDataType::rdExpandString;
        case REG_DWORD_: return TRegDataType::rdInteger;
        case REG_BINARY_: return TRegDataType::rdBinary;
        // The snapshot gives such a value an empty text.
        default: return TRegDataType::rdUnknown;
    }
}

uint32_t DwordOf(std::string_view bytes) {
    uint32_t number = 0;
    // Bytes 34 12 give 0x34 | 0x12 << 8 = 0x1234; a fifth byte would shift by 32, which is
    // undefined.
    for (size_t i = 0; i < bytes.size(); ++i) number |= uint32_t{static_cast<unsigned char>(bytes[i])} << 8 * i;
    return number;
}

void RaiseFailedToGetData(const std::string& valueName) {
    throw ERegistryException("Failed to get data for '" + valueName + "'");
}

void RaiseInvalidDataType(const std::string& valueName) {
    throw ERegistryException("Invalid data type for '" + valueName + "'");
}

}  // namespace qmr
