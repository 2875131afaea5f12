#include "openfiles.h"

namespace tarn::sim {

std::size_t descriptorsPerModule(const SimOptions &options)
{
    return ServersPerModule + (options.sharedUdp ? 0 : 1) + (options.uartPty ? 1 : 0);
}

std::size_t descriptorsFor(const SimOptions &options)
{
    return ProcessDescriptors + options.modules.size() * descriptorsPerModule(options);
}

std::size_t connectionRoom(std::size_t limit, const SimOptions &options)
{
    const std::size_t held = descriptorsFor(options);
    return limit > held ? limit - held : 0;
}

} // namespace tarn::sim
