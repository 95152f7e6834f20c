// The inputs of a korrin-check run: the paths of the command line, with
// directories walked when -r is given.
#ifndef KORRIN_KORRIN_CHECK_WALK_H_
#define KORRIN_KORRIN_CHECK_WALK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "korrin_check/options.h"

namespace korrin {

// 1 when name ends in "." and one of the endings (ASCII letters compared
// without case), or when there are no endings.
int32_t name_has_extension(const std::string& name, const std::vector<std::string>& extensions);

// Every input, in order: each path as given, except that with -r a
// directory is replaced by the regular files beneath it, names sorted byte
// by byte, the files of a folder and its subfolders in one sorted order of
// entries (a subfolder's files come where its name sorts). --ext keeps only
// walked files with those endings; paths named on the command line are
// always kept. Symbolic links to regular files are followed, links to
// directories are not (no walk can loop); FIFOs, sockets and devices met in
// a walk are left out. A directory that cannot be listed stays an input of
// its own, so its scan reports it unreadable.
std::vector<std::string> expand_paths(const check_settings& settings);

// The inputs of one path named, as walk_paths makes them of each (the
// command line's, or a name of --files-from's list), handed to add.
void walk_path(const check_settings& settings, std::string&& path,
               void (*add)(void* context, std::string&& path), void* context);

// The same inputs in the same order, each handed to add as soon as it is
// found, so that scans can begin while a large tree is still being walked.
void walk_paths(const check_settings& settings, void (*add)(void* context, std::string&& path),
                void* context);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_WALK_H_
