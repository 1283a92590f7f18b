// Feeds arbitrary bytes as a pixel shader's token stream (32-bit words,
// little-endian, padded with zero words to the longest stream read, as a
// caller's buffer may run on past a missing end token): the stream is read,
// refused with a reason or taken; a taken program names only the stages,
// registers and constants it may, and runs over pixels made from the input
// with every result within 0..1.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/raster/shader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size > 4 * size_t(kRsShaderMaxTokens) + 64) return 0;
    std::vector<DWORD> tokens(kRsShaderMaxTokens, 0);
    std::memcpy(tokens.data(), data, std::min(size, tokens.size() * sizeof(DWORD)));
    RsShaderError error = RsShaderError::kNone;
    const auto program = RsShader_Compile(tokens.data(), &error);
    if (!program) {
        if (error == RsShaderError::kNone) std::abort(); // refused without a reason
        return 0;
    }
    if (error != RsShaderError::kNone) std::abort();
    if (RsShader_StageCount(*program) > kRsShaderStages) std::abort();
    if (program->code.size() > 16) std::abort();
    for (const RsShaderInstruction& i : program->code) {
        if (i.sourceCount > 3) std::abort();
        for (int s = 0; s < i.sourceCount; ++s)
            if (i.source[s].type == 2 && i.source[s].index >= kRsShaderConstants) std::abort();
    }

    float device[kRsShaderConstants][4];
    for (int c = 0; c < kRsShaderConstants; ++c)
        for (int k = 0; k < 4; ++k) device[c][k] = float((c * 4 + k) % 9) / 8.0f - 0.25f;
    float constants[kRsShaderConstants][4];
    RsShader_Constants(*program, device, constants);

    if (size == 0) return 0;
    // Pixels from the input's bytes, wrapped: colours 0..1, samples 0..1 and
    // coordinates somewhat outside, so texkill both keeps and drops.
    for (size_t p = 0; p < 8; ++p) {
        RsShaderPixel in{};
        for (int r = 0; r < 2; ++r)
            for (int k = 0; k < 4; ++k) in.v[r][k] = float(data[(p * 7 + size_t(r) * 4 + size_t(k)) % size]) / 255.0f;
        for (int t = 0; t < kRsShaderStages; ++t)
            for (int k = 0; k < 4; ++k)
                in.t[t][k] = float(data[(p * 13 + size_t(t) * 4 + size_t(k) + 3) % size]) / 200.0f - 0.1f;
        float out[4] = {};
        if (!RsShader_Run(*program, in, constants, out)) continue;
        for (float o : out)
            if (!(o >= 0.0f && o <= 1.0f)) std::abort();
    }
    return 0;
}
