// Objects of one run that look wrong, for the run report: a preview on which nothing is drawn,
// an extent of zero, an extent far from what the run's other rows measure in that axis, and an
// object standing much taller than it is wide and deep in a run of low objects (an object
// modelled with another axis up). Each finding is one Czech phrase saying why.
//
// The thresholds are here and only here; the README's "Run report" section lists them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// An extent more than this many times the run's median in its axis, or less than the median
// divided by it, is far from the others.
inline constexpr double kExtentRatioLimit = 100.0;
// An object whose height exceeds this many times both its width and its depth is tall...
inline constexpr double kTallRatio = 10.0;
// ...and suspect when the run's median height is under this many times the median of the run's
// widths and depths taken together: the run's objects are not tall ones.
inline constexpr double kLowRunRatio = 2.0;

// Width, depth, height as stored (SIRKA, HLOUBKA, VYSKA: the player's extents times 1000).
using Extents = std::array<int64_t, 3>;

struct ObjectLook {
  std::optional<Extents> extents;  // none when the row's extents were not stored
  bool blank = false;              // its preview has no drawn pixel
};

// For each object, the reasons it looks wrong (empty when it looks right). The medians are taken
// over the objects that have extents.
std::vector<std::vector<std::string>> SuspicionReasons(const std::vector<ObjectLook>& objects);

}  // namespace engine
