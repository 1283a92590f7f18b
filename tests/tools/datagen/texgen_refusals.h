// Shared by the texture generator's tests: a table of lines the generator
// must refuse, each with the reason its message gives.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/datagen/texgen.h"

struct TexGenRefusal {
    const char* text;
    const char* reason;
};

// Each line is refused, its message naming the reason and the file with the
// line ("bad.tex:").
template <size_t N>
void ExpectTexGenRefusals(const TexGenRefusal (&cases)[N])
{
    for (const TexGenRefusal& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<TexGenSpec> specs;
        std::string error;
        EXPECT_FALSE(TexGen_Parse(c.text, "bad.tex", specs, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find("bad.tex:"), std::string::npos) << error;
    }
}
