// Broken preconditions of the HTTP classes: the assertion line is printed,
// and the call answers a code instead of stopping the process.
#pragma once

#include <cstdio>

#define VYK_OZM_HTTP_CHECK(cond, result)                                                     \
  do {                                                                                       \
    if (!(cond)) {                                                                           \
      std::printf("Assertion in %s(%s:%d): %s(%s)\n", __func__, __FILE__, __LINE__, "ASSERT", \
                  #cond);                                                                    \
      return (result);                                                                       \
    }                                                                                        \
  } while (0)

#define VYK_OZM_HERE __FILE__, __LINE__, __func__
