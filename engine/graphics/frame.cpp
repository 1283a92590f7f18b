#include "engine/graphics/frame.h"

void Frame_CompactNames()
{
}
