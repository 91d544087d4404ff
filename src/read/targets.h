// Targets as people name them: by the name in OI_TARGET, or by TARGET_ID.
// Rows of one name are one target, whatever their TARGET_IDs (a file that
// merges nights lists a star once per night).
#ifndef MIRVO_READ_TARGETS_H
#define MIRVO_READ_TARGETS_H

#include "read/oifits_read.h"

#include <optional>
#include <set>
#include <string>

namespace mirvo::oifits {

struct TargetChoice {
    std::set<int> ids; // the TARGET_IDs of the target
    std::string name;  // as the first of them gives it; empty without OI_TARGET rows
    std::string error; // one line; empty when a target was chosen
};

// Two names are one target when they are equal but for letter case and
// surrounding blanks.
bool sameTargetName(const std::string &a, const std::string &b);

// Chooses among the TARGET_IDs the rows in play hold (`present`): the ones
// of `nameOrId` (a name as above, else a TARGET_ID), or, without it, the only
// target, refused with the list of targets when there are several. `option`
// names what the user gives the choice with ("--target").
TargetChoice chooseTarget(const OiFits &file, const std::set<int> &present,
                          const std::optional<std::string> &nameOrId, const std::string &option);

} // namespace mirvo::oifits

#endif
