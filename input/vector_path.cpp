/*
 * Tests at run time which vector paths the processor can run, and picks the widest by trying them
 * in descending order.
 */
#include "input/vector_path.h"

#include <initializer_list>

namespace ventrix {

bool vectorPathAvailable(VectorPath path) {
    switch (path) {
    case VectorPath::Baseline:
        return true;
#ifdef VENTRIX_WIDE_PATHS
    case VectorPath::Avx2:
        // The v3 level also demands FMA and BMI2, so AVX2 alone is not enough.
        return __builtin_cpu_supports("x86-64-v3") != 0;
    case VectorPath::Avx512:
        return __builtin_cpu_supports("x86-64-v4") != 0;
#else
    case VectorPath::Avx2:
    case VectorPath::Avx512:
        break;
#endif
    }
    return false;
}

VectorPath widestVectorPath() {
    // Initialised once even when several threads make the first call together.
    static const VectorPath widest = [] {
        for (const VectorPath path : {VectorPath::Avx512, VectorPath::Avx2}) {
            if (vectorPathAvailable(path)) {
                return path;
            }
        }
        return VectorPath::Baseline;
    }();
    return widest;
}

} // namespace ventrix
