// The processor's instruction-set extensions that AES and SHA-1 use when the
// CPU has them, checked once per process. Every path gives the same bytes;
// tests and benchmarks take extensions away to reach the portable paths on a
// CPU that has them (LimitCpuFeatures), and a CPU without an extension can
// never be made to use it.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Qvt::NativeCrypto {

enum ECpuFeature : uint32_t {
    eCpuAes = 1u << 0, // AESENC and its kin, with SSE2
    eCpuSha = 1u << 1, // SHA1RNDS4 and its kin, with SSSE3 and SSE4.1
};

// What this CPU offers of the features above, read from CPUID (leaf 1 for
// AES, SSE2, SSSE3 and SSE4.1, leaf 7 for SHA) so that every compiler
// builds it alike.
inline uint32_t HostCpuFeatures()
{
#if defined(__x86_64__) || defined(__i386__)
    static const uint32_t present = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
            return 0u;
        const bool sse2 = (edx & (1u << 26)) != 0;
        const bool ssse3 = (ecx & (1u << 9)) != 0;
        const bool sse41 = (ecx & (1u << 19)) != 0;
        const bool aes = (ecx & (1u << 25)) != 0;
        bool sha = false;
        if (__get_cpuid_max(0, nullptr) >= 7 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0)
            sha = (ebx & (1u << 29)) != 0;
        uint32_t features = 0;
        if (aes && sse2)
            features |= eCpuAes;
        if (sha && ssse3 && sse41)
            features |= eCpuSha;
        return features;
    }();
    return present;
#else
    return 0;
#endif
}

inline std::atomic<uint32_t> gCpuFeaturesAllowed{~0u};

// Whether the code about to run may use `feature`: the CPU has it and no
// test or benchmark took it away.
inline bool UseCpuFeature(ECpuFeature feature)
{
    return (HostCpuFeatures() & gCpuFeaturesAllowed.load(std::memory_order_relaxed) & feature) != 0;
}

// Allows only the features in `allowed` from now on (~0u: all the CPU has).
// AES reads it when an object is made, SHA-1 at each run of blocks.
inline void LimitCpuFeatures(uint32_t allowed)
{
    gCpuFeaturesAllowed.store(allowed, std::memory_order_relaxed);
}

// LimitCpuFeatures for a scope: what was allowed before comes back at its
// end.
class CCpuFeatureLimit {
public:
    explicit CCpuFeatureLimit(uint32_t allowed) : mBefore(gCpuFeaturesAllowed.load()) { LimitCpuFeatures(allowed); }
    ~CCpuFeatureLimit() { LimitCpuFeatures(mBefore); }
    CCpuFeatureLimit(const CCpuFeatureLimit&) = delete;
    CCpuFeatureLimit& operator=(const CCpuFeatureLimit&) = delete;

private:
    uint32_t mBefore;
};

} // namespace Qvt::NativeCrypto
