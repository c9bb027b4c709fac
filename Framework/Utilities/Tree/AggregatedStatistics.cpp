#include "Tree/AggregatedStatistics.h"

namespace kel {

void AggregatedStatistics::reserve()
{
    if (nodes_.size() == nodes_.capacity())
        nodes_.reserve(std::max<std::size_t>(16, 2 * nodes_.capacity()));
    if (nodes_.size() / perBlock < blocks_.size())
        return;
    if (blocks_.size() == blocks_.capacity())
        blocks_.reserve(std::max<std::size_t>(4, 2 * blocks_.capacity()));
    blocks_.push_back(std::make_unique<CallStatistics[]>(perBlock));
}

void AggregatedStatistics::clear() noexcept
{
    std::vector<std::unique_ptr<CallStatistics[]>>().swap(blocks_);
    std::vector<Index>().swap(nodes_);
}

} // namespace kel
