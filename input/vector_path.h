#pragma once

// Set where the AVX2 and AVX-512 paths are built: GCC's target attributes on x86-64. Every
// path's functions and vectorPathAvailable() go by it alike.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VENTRIX_WIDE_PATHS 1
#endif

namespace ventrix {

// The instruction sets the vector arithmetic can run on: SSE2 (any x86-64, or plain code
// elsewhere), AVX2 (x86-64-v3) and AVX-512 (x86-64-v4). Every path gives the same bits.
enum class VectorPath { Baseline, Avx2, Avx512 };

// Whether this build has the path and the processor runs it.
bool vectorPathAvailable(VectorPath path);

// The widest available path, found once.
VectorPath widestVectorPath();

} // namespace ventrix
