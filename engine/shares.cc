/*
 * Stateless integer arithmetic that splits the memory cache and speed limit among slices, from
 * counts the caller passes in.
 */
#include "engine/shares.h"

#include <algorithm>

namespace quern {

int SliceShares(int thread_num, int running, int idle, int started) {
  const int planned = std::min(thread_num, running + idle);
  // With 4 threads, 1 running, 5 idle and 0 started, planned is 4 and outweighs 2.
  return std::max(running + started + 1, planned);
}

int64_t CacheShare(int64_t total, int shares, int64_t outstanding, int64_t minimum) {
  if (shares < 1) shares = 1;
  // Larger earlier shares can leave less than an even split: total 100, 4 shares, 80 outstanding
  // gives 20, not 25.
  const int64_t share = std::min(total / shares, total - outstanding);
  return share < minimum ? 0 : share;
}

int32_t SpeedShare(int32_t limit, int thread_num) {
  if (limit <= 0) return -1;
  if (thread_num < 1) thread_num = 1;
  // A limit of 3 over 8 threads divides to 0, so it becomes 1.
  return std::max<int32_t>(1, limit / thread_num);
}

}  // namespace quern
