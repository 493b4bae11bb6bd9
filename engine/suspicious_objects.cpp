/*
 * Works in two passes over the run's objects: the first gathers their extents into a median per
 * axis and one median of widths and depths mixed, the second tests each object against these and
 * words a phrase per failed test. Both passes skip missing extents, so such an object can only be
 * reported for its preview.
 */
#include "engine/suspicious_objects.h"

#include <algorithm>
#include <cstdio>

namespace engine {
namespace {

const char* const kAxis[3] = {"šířka", "hloubka", "výška"};

// Taken by value because nth_element reorders it. An empty list gives 0, which the ratio tests
// treat as no median.
double Median(std::vector<int64_t> values) {
  if (values.empty()) return 0;
  const size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
  const double upper = static_cast<double>(values[mid]);
  if (values.size() % 2 == 1) return upper;
  // nth_element leaves nothing larger before mid, so the largest there is the lower middle value:
  // {4, 1, 3, 2} gives 3 and 2, hence 2.5.
  const double lower = static_cast<double>(*std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid)));
  return (lower + upper) / 2;
}

// A number as the page writes it: whole when it is whole, else with one decimal (a comma).
std::string Number(double v) {
  char buf[48];
  if (v == static_cast<double>(static_cast<int64_t>(v))) {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f", v);
    for (char* c = buf; *c; ++c) {
      if (*c == '.') *c = ',';
    }
  }
  return buf;
}

}  // namespace

std::vector<std::vector<std::string>> SuspicionReasons(const std::vector<ObjectLook>& objects) {
  std::array<double, 3> median{};
  double median_ground = 0;  // of widths and depths together
  {
    std::array<std::vector<int64_t>, 3> axis;
    std::vector<int64_t> ground;
    for (const ObjectLook& o : objects) {
      if (!o.extents) continue;
      for (size_t a = 0; a < 3; ++a) axis[a].push_back((*o.extents)[a]);
      ground.push_back((*o.extents)[0]);
      ground.push_back((*o.extents)[1]);
    }
    for (size_t a = 0; a < 3; ++a) median[a] = Median(axis[a]);
    median_ground = Median(ground);
  }
  // Without extents both medians are 0 and this is false.
  const bool low_run = median[2] < kLowRunRatio * median_ground;

  std::vector<std::vector<std::string>> reasons(objects.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    const ObjectLook& o = objects[i];
    std::vector<std::string>& why = reasons[i];
    if (o.blank) why.push_back("náhled je prázdný: objekt na něm není vidět");
    if (!o.extents) continue;
    const Extents& e = *o.extents;
    for (size_t a = 0; a < 3; ++a) {
      const double v = static_cast<double>(e[a]);
      if (e[a] <= 0) {
        why.push_back(std::string(kAxis[a]) + " je nulová");
      } else if (median[a] > 0 && v > kExtentRatioLimit * median[a]) {
        why.push_back(std::string(kAxis[a]) + " " + Number(v) + " je víc než " + Number(kExtentRatioLimit) +
                      "krát větší než medián běhu (" + Number(median[a]) + ")");
      } else if (median[a] > 0 && v * kExtentRatioLimit < median[a]) {
        // With a median of 500, 4 is reported (400 < 500) and 5 is not.
        why.push_back(std::string(kAxis[a]) + " " + Number(v) + " je víc než " + Number(kExtentRatioLimit) +
                      "krát menší než medián běhu (" + Number(median[a]) + ")");
      }
    }
    // Both sides must be exceeded: 300 by 200 needs a height above 3000.
    if (low_run && e[2] > 0 && static_cast<double>(e[2]) > kTallRatio * static_cast<double>(e[0]) &&
        static_cast<double>(e[2]) > kTallRatio * static_cast<double>(e[1])) {
      why.push_back("výška je víc než " + Number(kTallRatio) +
                    "krát větší než šířka i hloubka, ač objekty běhu jsou nízké: nejspíš špatná svislá osa");
    }
  }
  return reasons;
}

}  // namespace engine
