#pragma once

#include <cstddef>

// The process's limit on open files, which fleets of modules (a connection or more each) go past
// at the usual soft limit of 1024.
namespace tarn::common {

struct OpenFileLimit {
    std::size_t before = 0; // the soft limit the process had
    std::size_t limit = 0;  // the soft limit now
    std::size_t hard = 0;
};

// The soft limit now; 0 when the system does not say.
std::size_t openFileLimit();

// Raises the soft limit to the hard one; when `wanted` is beyond that and the process may raise
// the hard limit (root), the hard limit too, as far as the system allows. All 0 when the system
// does not say.
OpenFileLimit raiseOpenFileLimit(std::size_t wanted);

} // namespace tarn::common
