// The texts the writer reports its failures with: "<function>(): <step> -
// <CFITSIO's status text>" on standard error and in the caller's message.
#ifndef MIRVO_OIFITS_MESSAGES_H
#define MIRVO_OIFITS_MESSAGES_H

namespace mirvo::writer_text {

// Compatibility texts: hosts and stored logs match them as they are (the
// spelling included), so they must not be corrected; writer_test pins them.
// The steps of each table (its columns' labels and its creation label) are
// part of its layout in table_layouts.h and are frozen likewise.

inline constexpr const char *stepLine = "%s(): %s - %s";
inline constexpr const char *cannotOverwriteLine = "%s(): could not overwrite file %s";
inline constexpr char saveFunction[] = "mirvoSaveOiFile";

// The table writers' refusals of their records.
inline constexpr const char *uninitializedVis = "unitialized vis structure";
inline constexpr const char *uninitializedVis2 = "unitialized vis2 structure";
inline constexpr const char *uninitializedPhotometry = "unitialized photometry structure";
inline constexpr const char *uninitializedPiston = "unitialized pst structure";
inline constexpr const char *photometryTooShort = "photometry structure smaller than vis structure";
inline constexpr const char *pistonTooShort = "pst structure smaller than vis structure";

// The save's steps, in the order it takes them.
inline constexpr const char *missingVis2 = "missing vis2 structure";
inline constexpr const char *openingFile = "opening file";
inline constexpr const char *writingArray = "writing OI_ARRAY table";
inline constexpr const char *writingTarget = "writing OI_TARGET table";
inline constexpr const char *writingWavelength = "writing OI_WAVELENGTH table";
inline constexpr const char *writingVis = "writing OI_VIS table";
inline constexpr const char *writingVis2 = "writing OI_VIS2 table";
inline constexpr const char *writingVis3 = "writing OI_T3";
inline constexpr const char *writingFlux = "writing OI_FLUX table";
inline constexpr const char *writingZirca = "writing ZIRCA_DATA table";
inline constexpr const char *mainHeader = "main header";
inline constexpr const char *completingMainHeader = "completing main header";
inline constexpr const char *dateObsStep = "DATE-OBS";
inline constexpr const char *closingFile = "closing file";

} // namespace mirvo::writer_text

#endif
