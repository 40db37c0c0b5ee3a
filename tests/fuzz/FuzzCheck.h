#pragma once

#include <cstdlib>

// A broken promise of the code under test: abort, so that libFuzzer keeps the input.
inline void Check(bool condition)
{
    if (!condition)
    {
        std::abort();
    }
}
