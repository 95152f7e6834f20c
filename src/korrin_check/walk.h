// The inputs of a korrin-check run: the paths of the command line, with
// directories walked when -r is given.
#ifndef KORRIN_KORRIN_CHECK_WALK_H_
#define KORRIN_KORRIN_CHECK_WALK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "korrin_check/input.h"
#include "korrin_check/options.h"

namespace korrin {

// 1 when name ends in "." and one of the endings (ASCII letters compared
// without case), or when there are no endings.
int32_t name_has_extension(const std::string& name, const std::vector<std::string>& extensions);

// Every input, in order: each path as given, except that with -r a
// directory is replaced by the regular files beneath it, names sorted byte
// by byte, the files of a folder and its subfolders in one sorted order of
// entries (a subfolder's files come where its name sorts), however deep the
// tree and however long the paths. --ext keeps only walked files with those
// endings; paths named on the command line are always kept, and so are
// they by exclude_paths, whose patterns leave out walked files and folders
// (a folder's whole tree) whose paths match them (fnmatch(3) without flags,
// on the path as the walk forms it). Symbolic links
// to regular files are followed, links to directories are not (no walk can
// loop); FIFOs, sockets and devices met in a walk are left out. What the
// walk could not reach (a directory that cannot be listed, a link that
// leads nowhere or loops, an entry that vanished) is an input of its own,
// input_origin::unreachable with the reason, so that it is reported
// unreadable. Each walked input says how the walk found it (input.h).
std::vector<check_path> expand_paths(const check_settings& settings);

// The inputs of one path named, as walk_paths makes them of each (the
// command line's, or a name of --files-from's list), handed to add.
void walk_path(const check_settings& settings, std::string&& path,
               void (*add)(void* context, check_path&& input), void* context);

// The same inputs in the same order, each handed to add as soon as it is
// found, so that scans can begin while a large tree is still being walked.
void walk_paths(const check_settings& settings, void (*add)(void* context, check_path&& input),
                void* context);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_WALK_H_
