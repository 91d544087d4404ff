// OIFITS reader: the tables of an OIFITS file, version 1 or 2, as plain
// data, already joined.
//
// What it takes: a path, or the bytes of a file held in memory.
// What it gives: one struct per table, in file order within each kind:
//   - OI_TARGET rows of every OI_TARGET table (TARGET_ID unique over all);
//   - every OI_ARRAY with its stations;
//   - every OI_WAVELENGTH, one per INSNAME;
//   - every OI_VIS, OI_VIS2 and OI_T3 table, each joined to its
//     OI_WAVELENGTH by INSNAME (the wavelengths are copied into the table)
//     and to its OI_ARRAY by ARRNAME when the file has one of that name,
//     each row's STA_INDEX values mapped to positions in that array;
//   - every OI_FLUX, joined the same way (ARRNAME only when it has
//     STA_INDEX), and every OI_CORR.
// Tables may come in any HDU order; a file may hold several tables of a
// kind, several instruments and several arrays.
//
// Units are those of the file: metres for wavelengths, baselines and
// station coordinates; degrees for angles (RAEP0, DECEP0, VISPHI, T3PHI and
// their errors); seconds for TIME and INT_TIME; days for MJD; years for
// EQUINOX. Nulls (FITS NaN, or an integer column's TNULL) read as NaN.
//
// Per-channel columns are stored flat, row-major: element (row, channel)
// is at index row * channels + channel (DataTable::at). Columns a table may
// lack (OI_VIS's RVIS/IVIS, a version 2 addition) are empty vectors.
//
// Every fault is an Error whose
// message is one line naming the file, the HDU (number, counting the primary HDU as 1, and
// EXTNAME), the row (counting from 1) or column, and the fault. The reader checks every table's
// size against the file before reading it, so it never reads past a table and never allocates more
// than a small multiple of the file's size.
#ifndef MIRVO_READ_OIFITS_READ_H
#define MIRVO_READ_OIFITS_READ_H

#include "common/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mirvo::oifits {

// Every HDU of the file, OIFITS or not, in file order.
struct Hdu {
    int number = 0;      // 1 is the primary HDU
    std::string extname; // empty for the primary HDU or when absent
    bool table = false;  // a binary or ASCII table
    long long rows = -1; // -1: not a table
    int revision = 0;    // OI_REVN; 0 when absent
};

struct Target {
    int id = 0;
    std::string name;
    double ra = 0, dec = 0;       // degrees, at the equinox
    double equinox = 0;           // years
    double raErr = 0, decErr = 0; // degrees
    double sysVel = 0;            // m/s
    std::string velType, velDef;
    double pmRa = 0, pmDec = 0, pmRaErr = 0, pmDecErr = 0; // degrees per year
    double parallax = 0, parallaxErr = 0;                  // degrees
    std::string spectralType;
    std::string category; // version 2 only, else empty
    int hdu = 0;          // the OI_TARGET table that holds it
};

struct Station {
    std::string telescope;       // TEL_NAME
    std::string name;            // STA_NAME
    int index = 0;               // STA_INDEX, an arbitrary integer
    double diameter = 0;         // metres
    std::array<double, 3> xyz{}; // metres, relative to the array centre
    double fov = 0;              // version 2 FOV, arcseconds; NaN when absent
    std::string fovType;         // version 2 FOVTYPE, else empty
};

struct Array {
    int hdu = 0;
    int revision = 0;
    std::string name; // ARRNAME
    std::string frame;
    std::array<double, 3> centre{}; // ARRAYX/Y/Z, metres; NaN when a keyword is absent
    std::vector<Station> stations;  // in row order

    // The position in `stations` of the station with this STA_INDEX, or -1.
    int find(int staIndex) const;
};

struct Wavelength {
    int hdu = 0;
    int revision = 0;
    std::string insname;
    std::vector<double> effWave; // metres, one per channel
    std::vector<double> effBand; // metres
};

// What OI_VIS, OI_VIS2 and OI_T3 share.
struct DataTable {
    int hdu = 0;
    int revision = 0;
    std::string extname;
    std::string dateObs; // DATE-OBS keyword as written
    std::string insname;
    std::string arrname;  // empty when the table has no ARRNAME
    std::string corrname; // version 2 CORRNAME, else empty
    int wavelength = -1;  // index into OiFits::wavelengths
    int array = -1;       // index into OiFits::arrays; -1: no OI_ARRAY of this ARRNAME
    std::vector<double> effWave, effBand; // metres, copied from the OI_WAVELENGTH
    std::size_t rows = 0;
    std::size_t firstRow = 0; // a block from stream(): its first row in the table, from 0
    std::size_t channels = 0;
    int stationsPerRow = 0; // 2 for OI_VIS and OI_VIS2, 3 for OI_T3

    std::vector<int> targetId;      // per row
    std::vector<double> time;       // seconds (version 2 files may hold 0)
    std::vector<double> mjd;        // days
    std::vector<double> intTime;    // seconds
    std::vector<int> staIndex;      // rows x stationsPerRow, as in the file
    std::vector<int> station;       // rows x stationsPerRow, positions in the array's
                                    // stations; -1 throughout when array is -1
    std::vector<std::uint8_t> flag; // rows x channels; 1 where FLAG is true
    // The optional columns the table holds (VISREFMAP, CORRINDX_*, RVIS...),
    // whether or not their rows were read, as the file names them.
    std::vector<std::string> optionalColumns;

    bool holds(const std::string &column) const {
        for (const std::string &name : optionalColumns)
            if (name == column) return true;
        return false;
    }

    std::size_t at(std::size_t row, std::size_t channel) const { return row * channels + channel; }
};

// The CORRINDX_<column> columns of version 2: per row, the 1-based index
// in the OI_CORR named by the table's CORRNAME of the row's first value of
// that column (channel k is at index + k); empty when the table has no
// such column, INT_MIN where a row's index is null.
struct Vis : DataTable {
    std::vector<double> visAmp, visAmpErr; // rows x channels
    std::vector<double> visPhi, visPhiErr; // rows x channels, degrees
    std::vector<double> u, v;              // per row, metres
    // Version 2 optional complex visibility, rows x channels; empty when absent.
    std::vector<double> rVis, rVisErr, iVis, iVisErr;
    std::string ampType, phiType; // version 2 AMPTYP and PHITYP, else empty
    // Version 2 VISREFMAP: rows x channels x channels, element (row, i, j)
    // at (row * channels + i) * channels + j, 1 where channel j is in the
    // reference of channel i; empty when absent.
    std::vector<std::uint8_t> visRefMap;
    std::vector<int> corrVisAmp, corrVisPhi, corrRVis, corrIVis;
};

struct Vis2 : DataTable {
    std::vector<double> vis2Data, vis2Err; // rows x channels
    std::vector<double> u, v;              // per row, metres
    std::vector<int> corrVis2Data;
};

struct T3 : DataTable {
    std::vector<double> t3Amp, t3AmpErr; // rows x channels
    std::vector<double> t3Phi, t3PhiErr; // rows x channels, degrees
    std::vector<double> u1, v1, u2, v2;  // per row, metres: baselines 1-2 and 2-3
    std::vector<int> corrT3Amp, corrT3Phi;
};

// An OI_FLUX table (version 2): a spectrum per row. It has no TIME (`time`
// stays empty); STA_INDEX, when present, names the one telescope of an
// uncalibrated spectrum (stationsPerRow 1, else 0 and staIndex empty).
struct Flux : DataTable {
    std::vector<double> fluxData, fluxErr; // rows x channels, in `unit`
    std::string fluxColumn;                // FLUXDATA, or FLUX as some files name it
    std::string unit;                      // TUNIT of the flux column, empty when none
    std::string calStat;                   // CALSTAT: 'C' calibrated, 'U' uncalibrated
    double fov = 0;                        // FOV keyword, arcseconds; NaN when absent
    std::string fovType;                   // FOVTYPE keyword, empty when absent
    std::vector<int> corrFluxData;
};

// An OI_CORR table (version 2): the correlations between the errors of the
// data values that name it, as the upper triangle of an NDATA x NDATA
// matrix with unit diagonal. The reader checks forms only; whether the
// indices and values make a valid matrix is for its user to judge.
struct Corr {
    int hdu = 0;
    int revision = 0;
    std::string name; // CORRNAME
    long long ndata = 0;
    std::size_t rows = 0;          // the table's; stream() reads none of them
    std::vector<int> iIndx, jIndx; // per row, 1-based
    std::vector<double> corr;      // per row
};

struct OiFits {
    std::string path;
    int version = 1;     // 2 when CONTENT is OIFITS2 or any OI table has OI_REVN 2
    std::string dateObs; // primary header DATE-OBS, empty when absent
    std::vector<Hdu> hdus;
    std::vector<Target> targets;
    std::vector<Array> arrays;
    std::vector<Wavelength> wavelengths;
    std::vector<Vis> vis;
    std::vector<Vis2> vis2;
    std::vector<T3> t3;
    std::vector<Flux> flux;
    std::vector<Corr> corr;

    const Target *target(int id) const; // nullptr when no OI_TARGET row has it
};

// Reads a file from disk; the name is taken literally (no CFITSIO filename
// syntax).
Result<OiFits> read(const std::string &path);

// Reads a file held in memory; `name` stands for the file in messages.
Result<OiFits> read(const std::string &name, const void *data, std::size_t size);

// Where stream() hands the rows of the data tables: each block is the
// table as read() gives it (keywords, links, wavelengths) with `rows` rows
// from `firstRow` on. The rows of a kind without a function are not read
// (nor their columns' forms checked); its keywords and links are.
struct Blocks {
    std::function<void(const Vis &)> vis;
    std::function<void(const Vis2 &)> vis2;
    std::function<void(const T3 &)> t3;
    std::size_t rows = 0; // rows per block; 0: about 8 MiB of the table's bytes
};

// Reads a file from disk as read() does, with the same checks and faults,
// but holds no rows: they go to `blocks`, table by table in file order,
// each table's blocks in row order. The tables it returns have their
// keywords, links, `rows` and `optionalColumns`, with empty columns; its
// OI_FLUX tables come the same way (no rows), and its OI_CORR tables with
// their keywords and `rows` but no correlations. Memory stays at a block's
// values whatever the file's size.
Result<OiFits> stream(const std::string &path, const Blocks &blocks);

} // namespace mirvo::oifits

#endif
