/*
 * Rewrites bits 8 and 9 of the x87 control word (mode 2 gives 0x0200); other builds ignore the
 * mode.
 */
#include "engine/physics/vhfpu.h"

void VhFpu_SetPrecision(uint32_t mode)
{
#if defined(__i386__) && !defined(__SSE2_MATH__)
    uint16_t control;
    __asm__ volatile("fnclex\n\tfnstcw %0" : "=m"(control));
    control = uint16_t((control & ~0x0300u) | ((mode & 3u) << 8));
    __asm__ volatile("fldcw %0" : : "m"(control));
#else
    (void)mode;
#endif
}
