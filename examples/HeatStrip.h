#ifndef KELTIMING_EXAMPLES_HEATSTRIP_H
#define KELTIMING_EXAMPLES_HEATSTRIP_H

#include <cstddef>
#include <span>
#include <vector>

namespace kel::demo {

// The rows [firstRow, endRow) of the plate that HeatPlate solves whole, for
// one rank of a parallel run, with copies of up to `haloRows` rows of each
// neighbouring strip beside them (none beyond the plate's edge rows). Deep
// halos let a strip take that many steps between two exchanges: each step
// brings the rows next to the halo up to date one row less far out, at the
// cost of computing the overlap twice. The field comes out the same, cell
// for cell, as on the whole plate.
class HeatStrip {
public:
    // 0 <= firstRow < endRow <= cellsPerSide, haloRows <= endRow - firstRow
    // so that a neighbour's halo lies within this strip's own rows.
    HeatStrip(int cellsPerSide, int firstRow, int endRow, int haloRows);

    // Sets the initial field and the heater, the halos included.
    void assemble();

    // Advances the strip's own rows by `steps` <= haloRows() time steps from
    // up-to-date halos; the halos are stale afterwards.
    void advance(int steps);

    int haloRows() const { return halo_; }

    // The strip's own rows that its neighbours hold as halos: haloRows()
    // rows at its top (for the strip above) and at its bottom (below).
    std::span<const double> topRows() const { return rows(firstRow_, firstRow_ + halo_); }
    std::span<const double> bottomRows() const { return rows(endRow_ - halo_, endRow_); }
    // Where the neighbours' rows go: empty at the plate's top or bottom.
    std::span<double> haloAbove() { return rows(storedFirst_, firstRow_); }
    std::span<double> haloBelow() { return rows(endRow_, storedEnd_); }

    // Integral of the temperature over the strip's own rows (degrees x area).
    double totalHeat() const;
    // Highest temperature in the strip's own rows (degrees).
    double hottest() const;

private:
    std::span<double> rows(int first, int end);
    std::span<const double> rows(int first, int end) const;

    int n_;
    int firstRow_, endRow_;         // the strip's own rows, of the whole plate
    int halo_;
    int storedFirst_, storedEnd_;   // own rows and halos
    double step_;                   // time step, diffusion times
    std::vector<double> current_;
    std::vector<double> next_;
    std::vector<double> heater_;    // degrees added per step
};

} // namespace kel::demo

#endif
