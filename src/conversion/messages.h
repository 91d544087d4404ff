// The texts the conversion driver, the closure finder and the differential
// visibilities print or return.
#ifndef MIRVO_CONVERSION_MESSAGES_H
#define MIRVO_CONVERSION_MESSAGES_H

namespace mirvo {

// Compatibility texts: hosts and stored logs match them as they are (the
// spelling, the wording and the fixed "file:line" locations included), so
// they must not be corrected. conversion_test, diffvis_test and quiet_test
// pin them. The differential-visibility locations name the file and lines
// the code stood at when hosts first stored them, not diffvis.cpp.

namespace diffvis {

// The location each differential-visibility message reports.
inline constexpr const char *locDiffVisNoRecord = "toOiFits.cpp:1124";
inline constexpr const char *locCNopTable = "toOiFits.cpp:1131";
inline constexpr const char *locW1 = "toOiFits.cpp:1138";
inline constexpr const char *locW1Err = "toOiFits.cpp:1145";
inline constexpr const char *locCpxVisTable = "toOiFits.cpp:1152";
inline constexpr const char *locCpxVisTableErr = "toOiFits.cpp:1159";
inline constexpr const char *locCRefTable = "toOiFits.cpp:1166";
inline constexpr const char *locCRefTableErr = "toOiFits.cpp:1173";
inline constexpr const char *locOpd = "toOiFits.cpp:1180";
inline constexpr const char *locWlen = "toOiFits.cpp:1187";
inline constexpr const char *locVisWindow = "toOiFits.cpp:1194";
inline constexpr const char *locWaveTooShort = "toOiFits.cpp:1201";
inline constexpr const char *locPistonNoArray = "toOiFits.cpp:1262";

inline constexpr const char *msgNoDiffVisRecord = "%s: Vis or Wavelength record NULL";
inline constexpr const char *msgCNopTable = "%s: Allocation of cNopTable failed";
// The interspectrum's variance table reports under w1's name.
inline constexpr const char *msgW1 = "%s: Allocation of w1 failed";
inline constexpr const char *msgCpxVisTable = "%s: Allocation of cpxVisTable failed";
inline constexpr const char *msgCpxVisTableErr = "%s: Allocation of cpxVisTableErr failed";
inline constexpr const char *msgCRefTable = "%s: Allocation of cRefTable failed";
inline constexpr const char *msgCRefTableErr = "%s: Allocation of cRefTableErr failed";
inline constexpr const char *msgOpd = "%s: Allocation of opd failed";
inline constexpr const char *msgWlen = "%s: Allocation of wlen failed";
inline constexpr const char *msgVisWindow = "%s: Per-channel array of a Vis entry NULL";
inline constexpr const char *msgWaveTooShort = "%s: Fewer wavelengths than Vis channels";
inline constexpr const char *msgPistonNoArray = "%s: Visibility, wavelength or piston array NULL";

} // namespace diffvis

inline constexpr const char *noTripletsMessage =
    "uvtFillIndependentTriplets - No triplets to fill!\n";

// The driver's lines, in the order a conversion prints them.
inline constexpr const char *openingAdfMessage = "Opening Array Description File %s\n";
inline constexpr const char *adfWarningMessage =
    "Warning, Unable to Open Array Description File (%s)";
inline constexpr const char *adfErrorPrefix = "Error was";
inline constexpr const char *telescopesMessage = "Found %d simultaneous telescopes\n";
inline constexpr const char *tooFewTelescopesMessage = "Found only %d telescope, exiting\n";
inline constexpr const char *diffVisMessage = "mirvoFakeZircaDiffVis(): problem";
inline constexpr const char *tripletTotalMessage = "Found total of %d Independent Triplets.\n";
inline constexpr const char *closureMismatchMessage =
    "mirvoMergeOiFitsFiles(): inconsistent numer of closures written (%d vs. %d)\n";
inline constexpr const char *writeFailedMessage =
    "mirvoMergeOiFitsFiles(): Error writing output file '%s'\n";

// The library's own refusals, one line each: "<entry>(): <reason>, no file
// written", and the closure finder's out-of-memory line.
inline constexpr const char *refusedMessage = "%s(): %s, no file written\n";
inline constexpr const char *conversionEntry = "do_conversion_uvt_oifits_";
inline constexpr const char *tripletMemoryMessage =
    "%s - memory exhausted indexing rows %d to %d, no triplets\n";

} // namespace mirvo

#endif
