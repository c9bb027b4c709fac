#ifndef KELTIMING_EXAMPLES_HEATPLATE_H
#define KELTIMING_EXAMPLES_HEATPLATE_H

#include <cstddef>
#include <string>
#include <vector>

namespace kel::demo {

// Pieces of the scheme shared by the whole plate and by the strips of it
// that the ranks of a parallel run hold.

// alpha * step / h^2: below the scheme's stability limit of 0.25 with some
// margin, so the field stays smooth for any grid size.
inline constexpr double courantNumber = 0.2;

// The time step, in diffusion times, on a plate of n x n cells.
double timeStep(int cellsPerSide);

// The initial temperature (a hot disc in the middle, 100 degrees) and the
// heater's increment per step at (x, y) of the unit square.
double initialTemperature(double x, double y);
double heaterIncrement(double x, double y, double step);

// One step of the five-point scheme for rows [firstRow, endRow) of fields
// `columns` wide, stored row after row: next = u + courant * laplace(u) + q.
// The edge columns are left alone.
void advanceRows(const double* u, const double* q, double* next, std::size_t columns,
                 std::size_t firstRow, std::size_t endRow);

// Temperature on a unit square plate of n x n cells whose edges are held at
// 0 degrees, with a heater patch near one corner, advanced in time by the
// explicit five-point scheme for du/dt = alpha * laplace(u) + q.
class HeatPlate {
public:
    // Allocates the fields; all temperatures start at 0. cellsPerSide >= 3.
    explicit HeatPlate(int cellsPerSide);

    // Sets the initial field (a hot disc in the middle, 100 degrees) and the
    // per-step heater increments.
    void assemble();

    // Advances the field by `steps` time steps.
    void advance(int steps);

    // Time of the current field, in units of the plate's diffusion time
    // (side^2 / alpha).
    double time() const { return time_; }
    // Integral of the temperature over the plate (degrees x area).
    double totalHeat() const;
    // Highest temperature on the plate (degrees).
    double hottest() const;
    // A rows x columns picture of the field, one character per block,
    // denser characters for hotter blocks, scaled to the hottest cell.
    std::string picture(int rows, int columns) const;

private:
    double at(int row, int column) const {
        return current_[static_cast<std::size_t>(row) * n_ + column];
    }

    int n_;
    double step_;     // time step, diffusion times
    double time_ = 0.0;
    std::vector<double> current_;
    std::vector<double> next_;
    std::vector<double> heater_; // degrees added per step
};

} // namespace kel::demo

#endif
