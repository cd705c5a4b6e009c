/*
 * Asks prctl to opt the process out of transparent huge pages; true on success.
 */
#include "foundation/huge_pages.h"

#include <sys/prctl.h>

bool DisableTransparentHugePages()
{
    return 0 == prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}
