#pragma once
// Puts the device of a TRQ sweep on one grid point after the other and
// publishes the index of the point it is on.

#include "modules/sweeper/trq/trq_sweeper_parameters.hpp"

namespace orvex {
class ClientSession;
}  // namespace orvex

namespace orvex::detail {

class GridPointWriter {
 public:
  // Writes the settings of point 0, then sets the grid point index to 0.
  GridPointWriter(ClientSession& session, const ConstTrqSweeperParameters& constParameters,
                  TrqSweeperParameters& parameters);

  // Writes the next point's settings and sets the index to it. After the
  // last point nothing is written and the index becomes the point count. A
  // failing write throws and leaves the index where it was.
  void advanceGridPoint();

 private:
  void apply(const GridPointSettings& settings);

  ClientSession& session_;
  const ConstTrqSweeperParameters& constParameters_;
  TrqSweeperParameters& parameters_;
};

}  // namespace orvex::detail
