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

// Rows a conversion pulls a slice at a time instead of reading a host's
// whole table (the program's simulations, whose table is never held
// whole): the seven leading values of every row, and rows computed on
// demand. fill() writes rows first .. first + count - 1 whole (rowLength
// values each, the leading ones too) into rows and returns 0 to stop the
// conversion, which then fails without a message: the source says why. It
// is called from several threads at once, on rows of its own each.
struct UvRowSource {
    const float *leading;
    int (*fill)(void *context, int first, int count, float *rows);
    void *context;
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
    // The rows from a source instead of uvData (which is then null).
    const UvRowSource *source = nullptr;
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
// from z (one per channel, row after row) when given. firstDate is the
// date of the table's first row.
void fillVis2(const ConversionArguments &args, const UvRows &uv, double firstDate, int nbWlen,
              int first, int count, Vis2TableEntry *entries, const double *z = nullptr);

// Like fillVis2 for the complex visibilities, which come from the UV table
// itself, not from the (possibly noisy) squared visibilities; z holds three
// deviates per channel.
void fillVis(const ConversionArguments &args, const UvRows &uv, double firstDate, int nbWlen,
             int first, int count, VisTableEntry *entries, const double *z = nullptr);

// Converts the rows of args.source (all other arguments as for a host's
// table); the program's entry for the tables it computes as they are
// written.
extern "C" MIRVO_API int mirvoConvertRowSource(const ConversionArguments *args);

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
// every value is computed in parts at the same time. Rows from a source
// (without a host's rangau_) are pulled once for all three tables: the
// slices are then of whole time groups, and each slice's complex and
// squared visibilities and closures go to their places in the three tables
// together, each stream of draws taken up where its last slice left it.
CompletionStatus convertInSlices(const ConversionArguments &args, const UvRows &uv, int nbWlen,
                                 const std::vector<TimeGroup> &groups, const ClosureCount &closures,
                                 const char *dateObs, DriverRecords &records);

} // namespace mirvo

#endif
