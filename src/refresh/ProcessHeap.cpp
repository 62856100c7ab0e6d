/*
 * Caps glibc's malloc arenas at two for the whole process.
 */
#include "refresh/ProcessHeap.h"

#include <malloc.h>

namespace refresh {

void ShareTheProcessHeap()
{
    mallopt(M_ARENA_MAX, 2);
}

} // namespace refresh
