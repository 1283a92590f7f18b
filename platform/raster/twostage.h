// The two-stage spans (the karts' environment maps): their plan, made once
// a draw, and the span functions the span table takes them from.
#pragma once

#include "platform/raster/span.h"

namespace rs_draw {

#if defined(__SSE2__)
template <bool kDepth, bool kShader>
void TwoStageSpan(const Context& ctx, const SpanRow& row);
#endif

} // namespace rs_draw
