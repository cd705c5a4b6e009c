// Media SDK names of statuses, for the "[ERROR], sts=" lines.
#pragma once

#include <mfxdefs.h>

// The status's enumerator name, such as "MFX_ERR_NULL_PTR"; "UNKNOWN_STATUS"
// for a value the Media SDK does not define. The text is static.
const char *StatusToString(mfxStatus sts);
