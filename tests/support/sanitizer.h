// Which sanitizer the test build runs under.
#pragma once

namespace vyk::test {

// ThreadSanitizer reports a wrong use of a lock (unlock by a thread that
// does not hold it, destroy while held) as an error of its own, even when
// the test makes that use on purpose to check the answer code; such cases
// run in the AddressSanitizer build only.
#ifdef __SANITIZE_THREAD__
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace vyk::test
