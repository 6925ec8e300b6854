// The fuzz targets' assertion: a broken property is reported and aborts the run, as a crash would.
#pragma once

#include <cstdio>
#include <cstdlib>

#define KIVO_FUZZ_CHECK(condition)                                                       \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)
