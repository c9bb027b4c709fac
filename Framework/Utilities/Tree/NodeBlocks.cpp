#include "Tree/NodeBlocks.h"

namespace kel {

NodeBlocks::Index NodeBlocks::indexOf(const Timer& timer) const noexcept
{
    Index first = 0;
    for (std::size_t chunk = 0; chunk < chunks_.size(); ++chunk) {
        const Place place = placeOf(first);
        const Timer* begin = chunks_[chunk].get();
        if (&timer >= begin && &timer < begin + place.left)
            return first + static_cast<Index>(&timer - begin);
        first += static_cast<Index>(place.left);
    }
    return none;
}

void NodeBlocks::clear() noexcept
{
    published_.store(0, std::memory_order_release);
    maxDepth_.store(0, std::memory_order_relaxed);
    std::vector<std::unique_ptr<Timer[]>>().swap(chunks_);
    size_ = 0;
    free_ = nullptr;
    freeEnd_ = nullptr;
}

} // namespace kel
