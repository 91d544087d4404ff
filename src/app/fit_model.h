// The model file of `mirvo fit` (TOML): [[source]] sections with the kinds
// and keys of an observation file's source. Each numeric key is a number
// (held fixed) or a table:
//   { value = 2.0, free = true, min = 0.1, max = 20.0 }   a free parameter
//   { value = 2.0 }                                        fixed, as a number
//   { grid = [min, max, n] }    free within [min, max], the fit started from
//                               n values spread evenly over it (both ends
//                               included; the middle when n = 1)
// A free size, flux, ratio or separation without min is bounded below by 0.
#ifndef MIRVO_APP_FIT_MODEL_H
#define MIRVO_APP_FIT_MODEL_H

#include "app/result.h"
#include "fit/fit.h"

#include <string>
#include <string_view>

namespace mirvo::app {

// The refusal of a [[source]] of kind "image" in a model to fit, after
// "source[N] is an image; ".
inline constexpr const char *imageNotFitted =
    "image components cannot be fitted (a fit takes analytic components only)";

// Every fault is one line naming the file, the line and the key. Checks of
// the whole model (something free, a fixed flux, ...) are the fitting
// core's, made when the fit starts.
Result<fit::Model> parseModelFile(std::string_view text, const std::string &path);

// The fitted model as [[source]] sections of plain numbers, ready for an
// observation file or `mirvo simulate`, each fitted value's 1-sigma error
// in a comment.
std::string formatBestModel(const fit::FitResult &result, const std::string &dataPath,
                            const std::string &modelPath);

} // namespace mirvo::app

#endif
