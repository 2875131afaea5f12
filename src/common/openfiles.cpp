#include "openfiles.h"

#include <algorithm>
#include <fstream>
#include <sys/resource.h>

namespace tarn::common {

namespace {

// The most any process may open (fs.nr_open), or 0 when it cannot be read.
std::size_t systemMost()
{
    std::ifstream file("/proc/sys/fs/nr_open");
    std::size_t most = 0;
    file >> most;
    return most;
}

} // namespace

std::size_t openFileLimit()
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<std::size_t>(limit.rlim_cur) : 0;
}

OpenFileLimit raiseOpenFileLimit(std::size_t wanted)
{
    OpenFileLimit result;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return result;
    result.before = static_cast<std::size_t>(limit.rlim_cur);
    if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) {
        const std::size_t most = systemMost();
        rlimit raised{};
        raised.rlim_max = std::max<rlim_t>(limit.rlim_max, std::min(wanted, most));
        raised.rlim_cur = raised.rlim_max;
        if (raised.rlim_max > limit.rlim_max && ::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised; // allowed only with the right to raise limits; otherwise the hard one stays
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::getrlimit(RLIMIT_NOFILE, &limit);
    result.limit = static_cast<std::size_t>(limit.rlim_cur);
    result.hard = static_cast<std::size_t>(limit.rlim_max);
    return result;
}

} // namespace tarn::common
