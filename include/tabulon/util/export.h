// TABULON_API marks what the shared library exports. The library is built with hidden
// visibility, so a class or function of a public header without this mark stays inside
// it; everything under src/ is internal and never carries the mark.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define TABULON_API __attribute__((visibility("default")))
#else
#define TABULON_API
#endif
