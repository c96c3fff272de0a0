// Which loops the JSON writer and the list splitter scan bytes with: SSE2 where the target has it,
// the plain byte loops otherwise or when the build turns vector code off (KELD_SIMD=OFF).
#pragma once

#if defined(__SSE2__) && !defined(KELD_NO_SIMD)
#define KELD_JSON_SSE2 1
#else
#define KELD_JSON_SSE2 0
#endif

namespace keld::json {

enum class ScanPath { kPlain, kSse2 };

/// The loops each unit was compiled with, so that a build can show which ones its tests ran.
ScanPath WriterScanPath();
ScanPath ListStreamScanPath();

}  // namespace keld::json
