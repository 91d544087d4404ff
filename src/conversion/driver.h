// The conversion driver's pieces shared by the whole-records conversion
// (conversion.cpp) and the sliced one (slicing.cpp).
#ifndef MIRVO_CONVERSION_DRIVER_H
#define MIRVO_CONVERSION_DRIVER_H

#include "conversion/uv_rows.h"
#include "mirvo/records.h"

#include <cstdint>
#include <vector>

namespace mirvo {

// Seconds since 0 h of the first row's day, and the MJD of a row.
struct RowTime {
    double time;
    double mjd;
};

struct ConversionArguments {
    const float *uvData;
    int rowLength;
    int nbRows;
    const char *arrayName;
    const double *arrayCenterCoordinates;
    double raRadians;
    double decRadians;
    float equinox;
    const char *targetName;
    const char *insName;
    bool axisIsFrequency;
    double refChannel;
    double refValue;
    double channelIncrement;
    float expTime;
    const char *adfPath;
    const char *oifitsPath;
    // The channels as tables (metres, nbWlen values each), in place of the
    // axis above; null on the evenly spaced axis.
    const float *effWave = nullptr;
    const float *effBand = nullptr;
};

// The driver keeps one record of each kind for the whole process; every
// conversion releases them before it returns.
struct DriverRecords {
    OiArray array;
    OiTarget target;
    Wavelength wave;
    Vis vis;
    Vis2 vis2;
    Vis3 vis3;
    Piston pst;
    Photometry phot;
    ErrorMessage errMsg;
};

// The closures of the table, counted group by group before any is computed.
struct ClosureCount {
    std::vector<int> perGroup;    // independent closures counted per group
    std::vector<char> noTriangle; // groups of three rows or more without one
    std::int64_t total = 0;
    // Closures the fill will produce: more than counted when a group holds
    // a duplicated baseline. Stops at INT_MAX, as the count of closures
    // written does.
    int produced = 0;
};

CompletionStatus outOfMemory(const char *what);

CompletionStatus saveFailed(const ConversionArguments &args);

// The time of row r, formed as the squared visibilities have always formed
// it; the complex visibilities and the closures take the same values.
RowTime rowTime(const UvRows &uv, long long r, double firstDate);

// Fills entries[0 .. count - 1] from rows first .. first + count - 1,
// drawing the noise of each channel in row order, or taking its deviate
// from z (one per channel, row after row) when given.
void fillVis2(const ConversionArguments &args, const UvRows &uv, int nbWlen, int first, int count,
              Vis2TableEntry *entries, const double *z = nullptr);

// Like fillVis2 for the complex visibilities, which come from the UV table
// itself, not from the (possibly noisy) squared visibilities; z holds three
// deviates per channel.
void fillVis(const ConversionArguments &args, const UvRows &uv, int nbWlen, int first, int count,
             VisTableEntry *entries, const double *z = nullptr);

// The sliced conversion (slicing.cpp).
// Rows per slice of a conversion: 0 converts the whole table into records
// saved by mirvoSaveOiFile at once, a negative number lets the conversion
// size its slices from the channel count.
long &sliceRowsSetting();

// The table a slice at a time, each slice written into its table as soon as
// it is computed, the next one computed meanwhile. The noise draws keep the
// order of the whole-records conversion, and the file its bytes: all the
// squared visibilities' draws in row order, then the complex ones, then the
// closures'. A host's rangau_ is called in that order, on the caller's
// thread, so the tables come in that order too (the file holds OI_VIS
// first) and the values with draws are filled one after the other. The
// library's own generator instead hands out each slice's deviates at once,
// and jumps over the squared visibilities' draws to give the complex ones
// first: then, as without draws, the tables come in the file's order and
// every value is computed in parts at the same time.
CompletionStatus convertInSlices(const ConversionArguments &args, const UvRows &uv, int nbWlen,
                                 const std::vector<TimeGroup> &groups, const ClosureCount &closures,
                                 const char *dateObs, DriverRecords &records);

} // namespace mirvo

#endif
