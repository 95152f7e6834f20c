// Opening a path of any length: a walk may find files whose whole path is
// longer than the system takes in one call.
#ifndef KORRIN_KORRIN_CHECK_OPEN_PATH_H_
#define KORRIN_KORRIN_CHECK_OPEN_PATH_H_

#include <string>

namespace korrin {

// Opens path as open(2) does with flags (links in the folders on the way
// followed as open(2) follows them, the last name as flags say), also when
// the path is PATH_MAX bytes or longer: then it is opened a part at a time,
// each part a run of whole names shorter than PATH_MAX, from the folder the
// part before it opened. Returns the descriptor, or -1 with errno set (to
// ENAMETOOLONG where a single part cannot be made short enough).
int open_any_length(const std::string& path, int flags);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_OPEN_PATH_H_
