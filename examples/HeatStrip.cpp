/*
 * Solves one horizontal strip of the plate with the same formulas and row update as HeatPlate.
 * Rows are numbered as on the whole plate, and storedFirst_ is subtracted to find them in the
 * buffers. The caller refills the halos between calls to advance, while the totals read only the
 * strip's own rows, so summing over strips counts no cell twice.
 */
#include "HeatStrip.h"

#include "HeatPlate.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace kel::demo {

HeatStrip::HeatStrip(int cellsPerSide, int firstRow, int endRow, int haloRows)
    : n_(cellsPerSide),
      firstRow_(firstRow),
      endRow_(endRow),
      halo_(haloRows),
      storedFirst_(std::max(0, firstRow - haloRows)),
      storedEnd_(std::min(cellsPerSide, endRow + haloRows)),
      step_(timeStep(cellsPerSide)),
      current_(static_cast<std::size_t>(storedEnd_ - storedFirst_) * cellsPerSide, 0.0),
      next_(current_.size(), 0.0),
      heater_(current_.size(), 0.0) {}

void HeatStrip::assemble() {
    const double h = 1.0 / (n_ - 1);
    // The plate's edge rows and columns stay at 0.
    for (int row = std::max(1, storedFirst_); row < std::min(n_ - 1, storedEnd_); ++row) {
        for (int column = 1; column < n_ - 1; ++column) {
            const std::size_t cell = static_cast<std::size_t>(row - storedFirst_) * n_ + column;
            current_[cell] = initialTemperature(column * h, row * h);
            heater_[cell] = heaterIncrement(column * h, row * h, step_);
        }
    }
}

void HeatStrip::advance(int steps) {
    // Rows next to a halo are up to date one row less far out each step; at
    // the plate's edge the edge row holds its 0 for good.
    const bool neighbourAbove = storedFirst_ < firstRow_;
    const bool neighbourBelow = storedEnd_ > endRow_;
    for (int step = 0; step < steps; ++step) {
        // With own rows 128 to 256 and a halo of 64, rows 64 to 320 are stored. Step 0 updates 65
        // to 319 and step 63 exactly 128 to 256; one more step would leave own rows out of date.
        const int first = neighbourAbove ? storedFirst_ + step + 1 : 1;
        const int end = neighbourBelow ? storedEnd_ - step - 1 : n_ - 1;
        // The limits become buffer rows, here 1 to 255 at step 0. The first and last stored rows
        // stay out because the update reads a row on either side.
        advanceRows(current_.data(), heater_.data(), next_.data(), static_cast<std::size_t>(n_),
                    static_cast<std::size_t>(std::max(first, storedFirst_ + 1) - storedFirst_),
                    static_cast<std::size_t>(std::min(end, storedEnd_ - 1) - storedFirst_));
        std::swap(current_, next_);
    }
}

double HeatStrip::totalHeat() const {
    const double h = 1.0 / (n_ - 1);
    const std::span<const double> own = rows(firstRow_, endRow_);
    return std::accumulate(own.begin(), own.end(), 0.0) * h * h;
}

double HeatStrip::hottest() const {
    const std::span<const double> own = rows(firstRow_, endRow_);
    return *std::max_element(own.begin(), own.end());
}

// The span points into current_, whose buffer advance swaps, so fetch it again after advancing.
std::span<double> HeatStrip::rows(int first, int end) {
    return {current_.data() + static_cast<std::size_t>(first - storedFirst_) * n_,
            static_cast<std::size_t>(end - first) * n_};
}

std::span<const double> HeatStrip::rows(int first, int end) const {
    return {current_.data() + static_cast<std::size_t>(first - storedFirst_) * n_,
            static_cast<std::size_t>(end - first) * n_};
}

} // namespace kel::demo
