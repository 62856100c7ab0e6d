/*
 * Limits glibc's malloc to two arenas, so that threads share them.
 */
#include "platform/ProcessHeap.h"

#include <malloc.h>

namespace platform {

void ShareTheProcessHeap()
{
    mallopt(M_ARENA_MAX, 2);
}

} // namespace platform
