// Marks a function whose loops are worth compiling for 256-bit vectors as
// well as for the baseline: the processor's version is picked when the
// library is loaded. Only for code whose results cannot depend on the
// instructions (integer work, or floating-point operations that round the
// same in any width, never contracted into fused multiply-adds).
#ifndef MIRVO_NOISE_VECTOR_CLONES_H
#define MIRVO_NOISE_VECTOR_CLONES_H

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MIRVO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MIRVO_VECTOR_CLONES
#endif

#endif
