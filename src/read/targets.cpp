/*
 * Settles which target's rows to use when the rows in play may belong to several. TARGET_IDs are
 * first grouped by target name, ignoring case and outer blanks, so that one object listed under
 * several ids counts as one choice. The user's text is then matched against those groups, by name
 * and then by number; without such text, the choice succeeds only if there is no ambiguity.
 * Failures come back as a message in the result.
 */
#include "read/targets.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <vector>

namespace mirvo::oifits {
namespace {

std::string folded(const std::string &name) {
    std::size_t first = 0, last = name.size();
    while (first < last && std::isspace(static_cast<unsigned char>(name[first])))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(name[last - 1])))
        --last;
    std::string out = name.substr(first, last - first);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The targets of the rows in play, one per name in the order of their first
// TARGET_ID; a TARGET_ID without an OI_TARGET row is a target of its own.
struct NamedTarget {
    std::string name;
    std::set<int> ids;
};

// With ids 1 "Vega", 2 "VEGA " and 4 without an OI_TARGET row, this gives {"Vega", {1, 2}} and
// {"", {4}}. The set iterates in ascending order, so the lowest id fixes a group's position and
// the spelling shown.
std::vector<NamedTarget> namedTargets(const OiFits &file, const std::set<int> &present) {
    std::vector<NamedTarget> targets;
    std::map<std::string, std::size_t> byName;
    for (int id : present) {
        const Target *t = file.target(id);
        // The prefixes keep a target named "4" apart from a nameless TARGET_ID 4.
        const std::string key = t ? "n:" + folded(t->name) : "i:" + std::to_string(id);
        // When the key exists, emplace leaves its index alone, and the id joins that earlier
        // group.
        const auto [at, fresh] = byName.emplace(key, targets.size());
        if (fresh) targets.push_back({t ? t->name : std::string(), {}});
        targets[at->second].ids.insert(id);
    }
    return targets;
}

std::string describe(const NamedTarget &t) {
    std::string ids;
    for (int id : t.ids)
        ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    const std::string label = t.ids.size() > 1 ? "TARGET_IDs " : "TARGET_ID ";
    return t.name.empty() ? label + ids : "'" + t.name + "' (" + label + ids + ")";
}

std::string listOf(const std::vector<NamedTarget> &targets) {
    std::string list;
    for (const NamedTarget &t : targets)
        list += (list.empty() ? "" : ", ") + describe(t);
    return list;
}

std::optional<int> wholeNumber(const std::string &text) {
    const std::string trimmed = folded(text);
    if (trimmed.empty()) return std::nullopt;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    const long value = std::strtol(trimmed.c_str(), &end, 10);
    // Trailing text such as "12b" is refused, as is a long that does not fit in an int.
    if (*end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

bool sameTargetName(const std::string &a, const std::string &b) {
    return folded(a) == folded(b);
}

TargetChoice chooseTarget(const OiFits &file, const std::set<int> &present,
                          const std::optional<std::string> &nameOrId, const std::string &option) {
    TargetChoice choice;
    const std::vector<NamedTarget> targets = namedTargets(file, present);
    const auto chosen = [&](const NamedTarget &t) {
        choice.ids = t.ids;
        choice.name = t.name;
        return choice;
    };
    if (nameOrId) {
        // Names go before numbers: "7" picks a target named "7" even if another has TARGET_ID 7.
        for (const NamedTarget &t : targets)
            if (!t.name.empty() && sameTargetName(t.name, *nameOrId)) return chosen(t);
        if (const std::optional<int> id = wholeNumber(*nameOrId))
            for (const NamedTarget &t : targets)
                if (t.ids.count(*id)) {
                    // The number picks its own rows, and those of its name.
                    return chosen(t);
                }
        choice.error = file.path + ": no target named '" + *nameOrId + "'" +
                       (wholeNumber(*nameOrId) ? " or with that TARGET_ID" : "") +
                       " (the rows hold " +
                       (targets.empty() ? std::string("none") : listOf(targets)) + ")";
        return choice;
    }
    if (targets.size() > 1) {
        choice.error = file.path + ": rows of " + std::to_string(targets.size()) + " targets, " +
                       listOf(targets) + "; choose one with " + option;
        return choice;
    }
    if (targets.size() == 1) return chosen(targets.front());
    // With no rows and no request, neither ids nor an error is set here.
    return choice;
}

} // namespace mirvo::oifits
