// Registry options: the reads of kopt.h with the runtime's error code set
// on failure.
#include "kelda/core/kreg.h"

#include "kelda/core/kerr.h"
#include "kelda/core/kopt.h"

static_assert(int(KREG_CURRENT_USER) == int(KOPT_CURRENT_USER) && int(KREG_SECOND_ROOT) == int(KOPT_SECOND_ROOT),
              "the option flags are the same");
static_assert(uint32_t(KOPT_INVALID_PARAMETER) == uint32_t(KERR_INVALID_PARAMETER),
              "the invalid-parameter codes are the same");

static bool Result(bool ok, uint32_t error) {
    if (!ok) KErrSetCode(error);
    return ok;
}

bool KRegRootPath(uint32_t flags, char* buffer, uint32_t size) {
    return Result(KOptRootPath(flags, buffer, size), KOPT_INVALID_PARAMETER);
}

bool KRegQuery(const char* subKey, const char* valueName, uint32_t flags, uint32_t* type,
               void* buffer, uint32_t size, uint32_t* length) {
    uint32_t error = 0;
    bool ok = KOptQuery(subKey, valueName, flags, type, buffer, size, length, &error);
    return Result(ok, error);
}

bool KRegQueryNumber(const char* subKey, const char* valueName, uint32_t flags, uint32_t* number) {
    uint32_t error = 0;
    bool ok = KOptQueryNumber(subKey, valueName, flags, number, &error);
    return Result(ok, error);
}
