#include "HeatPlate.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace kel::demo {

HeatPlate::HeatPlate(int cellsPerSide)
    : n_(cellsPerSide),
      current_(static_cast<std::size_t>(cellsPerSide) * cellsPerSide, 0.0),
      next_(current_.size(), 0.0),
      heater_(current_.size(), 0.0) {
    const double h = 1.0 / (n_ - 1);
    // Below the stability limit of 0.25 with some margin, so the field stays
    // smooth for any grid size.
    courant_ = 0.2;
    step_ = courant_ * h * h;
}

void HeatPlate::assemble() {
    const double h = 1.0 / (n_ - 1);
    for (int row = 1; row < n_ - 1; ++row) {
        for (int column = 1; column < n_ - 1; ++column) {
            const double x = column * h;
            const double y = row * h;
            const std::size_t cell = static_cast<std::size_t>(row) * n_ + column;
            const double r2 = (x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5);
            current_[cell] = r2 < 0.01 ? 100.0 : 0.0;
            // The heater's strength is per unit time, so results do not
            // depend on the grid's step.
            const bool inHeater = x > 0.7 && x < 0.85 && y > 0.7 && y < 0.85;
            heater_[cell] = inHeater ? 2000.0 * step_ : 0.0;
        }
    }
    time_ = 0.0;
}

void HeatPlate::advance(int steps) {
    const std::size_t n = static_cast<std::size_t>(n_);
    for (int step = 0; step < steps; ++step) {
        const double* u = current_.data();
        const double* q = heater_.data();
        double* next = next_.data();
        for (std::size_t row = 1; row + 1 < n; ++row) {
            const std::size_t begin = row * n + 1;
            const std::size_t end = row * n + n - 1;
            for (std::size_t cell = begin; cell < end; ++cell) {
                const double laplace =
                    u[cell - 1] + u[cell + 1] + u[cell - n] + u[cell + n] - 4.0 * u[cell];
                next[cell] = u[cell] + courant_ * laplace + q[cell];
            }
        }
        // Edge cells are never written, so both buffers keep them at 0.
        std::swap(current_, next_);
        time_ += step_;
    }
}

double HeatPlate::totalHeat() const {
    const double h = 1.0 / (n_ - 1);
    return std::accumulate(current_.begin(), current_.end(), 0.0) * h * h;
}

double HeatPlate::hottest() const {
    return *std::max_element(current_.begin(), current_.end());
}

std::string HeatPlate::picture(int rows, int columns) const {
    static const char shades[] = " .:-=+*#%@";
    const int levels = static_cast<int>(sizeof shades) - 2;
    const double top = hottest();
    std::string text;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // The hottest cell of each block, so small hot spots stay visible.
            const int row0 = r * n_ / rows;
            const int row1 = std::max(row0 + 1, (r + 1) * n_ / rows);
            const int column0 = c * n_ / columns;
            const int column1 = std::max(column0 + 1, (c + 1) * n_ / columns);
            double value = 0.0;
            for (int row = row0; row < row1; ++row) {
                for (int column = column0; column < column1; ++column) {
                    value = std::max(value, at(row, column));
                }
            }
            const double fraction = top > 0.0 ? value / top : 0.0;
            text += shades[static_cast<int>(std::lround(fraction * levels))];
        }
        text += '\n';
    }
    return text;
}

} // namespace kel::demo
