/*
 * Solves the heat equation on a square grid with an explicit scheme. The free functions hold the
 * time step, the starting field, the heater and the row update, and HeatPlate applies them to the
 * whole grid. Its constructor leaves everything at 0, so assemble must run before advance; advance
 * then writes the next field from the current one and swaps the two buffers.
 */
#include "HeatPlate.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace kel::demo {

double timeStep(int cellsPerSide) {
    // n cells span n - 1 gaps, so the first and last cells lie on the plate's edges. For 3 cells h
    // is 0.5 and the step 0.2 * 0.25 = 0.05.
    const double h = 1.0 / (cellsPerSide - 1);
    return courantNumber * h * h;
}

double initialTemperature(double x, double y) {
    const double r2 = (x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5);
    return r2 < 0.01 ? 100.0 : 0.0;
}

double heaterIncrement(double x, double y, double step) {
    // The heater's strength is per unit time, so results do not depend on
    // the grid's step.
    const bool inHeater = x > 0.7 && x < 0.85 && y > 0.7 && y < 0.85;
    return inHeater ? 2000.0 * step : 0.0;
}

void advanceRows(const double* u, const double* q, double* next, std::size_t columns,
                 std::size_t firstRow, std::size_t endRow) {
    const std::size_t n = columns;
    for (std::size_t row = firstRow; row < endRow; ++row) {
        // With 5 columns, row 1 covers cells 6 to 8. The update reads a row above and below, so
        // firstRow must be at least 1 and a row must follow endRow - 1.
        const std::size_t begin = row * n + 1;
        const std::size_t end = row * n + n - 1;
        for (std::size_t cell = begin; cell < end; ++cell) {
            const double laplace =
                u[cell - 1] + u[cell + 1] + u[cell - n] + u[cell + n] - 4.0 * u[cell];
            next[cell] = u[cell] + courantNumber * laplace + q[cell];
        }
    }
}

HeatPlate::HeatPlate(int cellsPerSide)
    : n_(cellsPerSide),
      step_(timeStep(cellsPerSide)),
      current_(static_cast<std::size_t>(cellsPerSide) * cellsPerSide, 0.0),
      next_(current_.size(), 0.0),
      heater_(current_.size(), 0.0) {}

// next_ needs no reset: advance overwrites its inner cells before they are read.
void HeatPlate::assemble() {
    const double h = 1.0 / (n_ - 1);
    for (int row = 1; row < n_ - 1; ++row) {
        for (int column = 1; column < n_ - 1; ++column) {
            const double x = column * h;
            const double y = row * h;
            const std::size_t cell = static_cast<std::size_t>(row) * n_ + column;
            current_[cell] = initialTemperature(x, y);
            heater_[cell] = heaterIncrement(x, y, step_);
        }
    }
    time_ = 0.0;
}

void HeatPlate::advance(int steps) {
    const std::size_t n = static_cast<std::size_t>(n_);
    for (int step = 0; step < steps; ++step) {
        advanceRows(current_.data(), heater_.data(), next_.data(), n, 1, n - 1);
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
    // Ten shades plus the terminating null make sizeof 11, so levels is 9, the index of the last
    // shade.
    const int levels = static_cast<int>(sizeof shades) - 2;
    const double top = hottest();
    std::string text;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // The hottest cell of each block, so small hot spots stay visible.
            const int row0 = r * n_ / rows;
            // Keeps at least one row per block when the picture is finer than the grid: with n_ =
            // 3 and 12 picture rows, r = 1 gives 0 to 0, widened to 0 to 1.
            const int row1 = std::max(row0 + 1, (r + 1) * n_ / rows);
            const int column0 = c * n_ / columns;
            const int column1 = std::max(column0 + 1, (c + 1) * n_ / columns);
            double value = 0.0;
            for (int row = row0; row < row1; ++row) {
                for (int column = column0; column < column1; ++column) {
                    value = std::max(value, at(row, column));
                }
            }
            // A field that is 0 throughout would otherwise divide by zero; it is drawn blank.
            const double fraction = top > 0.0 ? value / top : 0.0;
            text += shades[static_cast<int>(std::lround(fraction * levels))];
        }
        text += '\n';
    }
    return text;
}

} // namespace kel::demo
