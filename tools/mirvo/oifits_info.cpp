#include "oifits_info.h"

#include "text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fitsio.h>
#include <limits>
#include <memory>
#include <sys/stat.h>

namespace mirvo::cli {
namespace {

struct FitsCloser {
    void operator()(fitsfile *file) const {
        int status = 0;
        fits_close_file(file, &status);
    }
};
using FitsHandle = std::unique_ptr<fitsfile, FitsCloser>;

std::string fitsText(int status) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    return text;
}

// Far above any instrument's channel count; a larger repeat count is a
// damaged header, not data.
constexpr long maxChannels = 10000000;

// The per-channel column whose values a data table's summary shows.
struct DataColumn {
    const char *extname;
    const char *column;
    Spread OifitsSummary::*spread;
};
constexpr DataColumn dataColumns[] = {
    {"OI_VIS2", "VIS2DATA", &OifitsSummary::vis2},
    {"OI_VIS", "VISPHI", &OifitsSummary::visPhi},
    {"OI_T3", "T3PHI", &OifitsSummary::closurePhase},
};

// Running sums of one spread.
struct Accumulator {
    int tables = 0;
    long count = 0, nulls = 0;
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    double sum = 0, sumSquares = 0;

    void add(double x) {
        if (std::isnan(x)) {
            ++nulls;
            return;
        }
        ++count;
        min = std::min(min, x);
        max = std::max(max, x);
        sum += x;
        sumSquares += x * x;
    }
    Spread spread() const {
        Spread s;
        s.tables = tables;
        s.count = count;
        s.nulls = nulls;
        if (count > 0) {
            s.min = min;
            s.max = max;
            s.mean = sum / count;
            s.rms = std::sqrt(std::max(0.0, sumSquares / count - s.mean * s.mean));
        }
        return s;
    }
};

std::string readText(fitsfile *file, const char *keyword) {
    char value[FLEN_VALUE] = {};
    int status = 0;
    if (fits_read_key(file, TSTRING, keyword, value, nullptr, &status) != 0) return {};
    return trim(value);
}

// Reads every cell of a numeric column, row by row, into `acc`.
Status readColumn(fitsfile *file, int column, long rows, long repeat, Accumulator &acc,
                  const std::string &where) {
    std::vector<double> cells(static_cast<std::size_t>(repeat));
    double null = std::numeric_limits<double>::quiet_NaN();
    for (long r = 1; r <= rows; ++r) {
        int status = 0, anyNull = 0;
        if (fits_read_col(file, TDOUBLE, column, r, 1, repeat, &null, cells.data(), &anyNull,
                          &status) != 0)
            return Error{where + ": cannot read row " + std::to_string(r) + ": " +
                         fitsText(status)};
        for (double x : cells)
            acc.add(x);
    }
    return success();
}

void formatSpread(std::string &out, const char *label, const char *extname, const Spread &s) {
    char line[256];
    if (s.tables == 0) {
        std::snprintf(line, sizeof line, "  %-14s none (no %s table)\n", label, extname);
    } else if (s.count == 0) {
        std::snprintf(line, sizeof line, "  %-14s no values (%ld null)\n", label, s.nulls);
    } else {
        std::snprintf(line, sizeof line,
                      "  %-14s %ld values, min %.6g, max %.6g, mean %.6g, rms %.6g (%ld null)\n",
                      label, s.count, s.min, s.max, s.mean, s.rms, s.nulls);
    }
    out += line;
}

} // namespace

Result<OifitsSummary> readOifitsSummary(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return Error{path + ": cannot open: " + std::strerror(errno)};
    if (S_ISDIR(st.st_mode)) return Error{path + ": is a directory, not a FITS file"};

    fitsfile *raw = nullptr;
    int status = 0;
    // The disk-file opener takes the name literally: no CFITSIO filename
    // syntax ([ext], filters, compression suffixes) is applied to it.
    if (fits_open_diskfile(&raw, path.c_str(), READONLY, &status) != 0) {
        if (raw) {
            int ignored = 0;
            fits_close_file(raw, &ignored);
        }
        return Error{path + ": not a FITS file (" + fitsText(status) + ")"};
    }
    FitsHandle file(raw);

    int hduCount = 0;
    if (fits_get_num_hdus(file.get(), &hduCount, &status) != 0)
        return Error{path + ": not a FITS file (" + fitsText(status) + ")"};

    OifitsSummary summary;
    Accumulator accumulators[std::size(dataColumns)];
    Accumulator wavelengths;
    bool dataTable = false;
    for (int h = 1; h <= hduCount; ++h) {
        int type = 0;
        status = 0;
        if (fits_movabs_hdu(file.get(), h, &type, &status) != 0)
            return Error{path + ": HDU " + std::to_string(h) +
                         " cannot be read: " + fitsText(status)};
        HduSummary hdu;
        hdu.number = h;
        if (h > 1) hdu.extname = readText(file.get(), "EXTNAME");
        hdu.insname = readText(file.get(), "INSNAME");
        hdu.arrname = readText(file.get(), "ARRNAME");
        const std::string where = path + ": HDU " + std::to_string(h) +
                                  (hdu.extname.empty() ? "" : " (" + hdu.extname + ")");
        if (type == BINARY_TBL || type == ASCII_TBL) {
            long rows = 0;
            if (fits_get_num_rows(file.get(), &rows, &status) != 0)
                return Error{where + ": cannot count rows: " + fitsText(status)};
            hdu.rows = rows;
        }
        if (hdu.extname == "OI_WAVELENGTH" && hdu.rows >= 0) {
            hdu.channels = hdu.rows;
            int column = 0;
            if (fits_get_colnum(file.get(), CASESEN, const_cast<char *>("EFF_WAVE"), &column,
                                &status) != 0)
                return Error{where + ": no EFF_WAVE column; not an OIFITS wavelength table"};
            const Status read = readColumn(file.get(), column, hdu.rows, 1, wavelengths, where);
            if (!read) return read.error();
            summary.wavelengths += hdu.rows;
        }
        for (std::size_t k = 0; k < std::size(dataColumns); ++k) {
            const DataColumn &data = dataColumns[k];
            if (hdu.extname != data.extname || hdu.rows < 0) continue;
            dataTable = true;
            int column = 0, typecode = 0;
            long repeat = 0, width = 0;
            if (fits_get_colnum(file.get(), CASESEN, const_cast<char *>(data.column), &column,
                                &status) != 0)
                return Error{where + ": no " + data.column + " column; not a valid " +
                             data.extname + " table"};
            if (fits_get_coltype(file.get(), column, &typecode, &repeat, &width, &status) != 0 ||
                typecode == TSTRING || typecode == TLOGICAL || repeat < 1)
                return Error{where + ": column " + data.column + " does not hold numbers"};
            if (repeat > maxChannels)
                return Error{where + ": column " + data.column + " claims " +
                             std::to_string(repeat) + " channels, more than a reader takes"};
            hdu.channels = repeat;
            ++accumulators[k].tables;
            const Status read =
                readColumn(file.get(), column, hdu.rows, repeat, accumulators[k], where);
            if (!read) return read.error();
        }
        summary.hdus.push_back(hdu);
    }
    if (!dataTable) return Error{path + ": not an OIFITS file (no OI_VIS, OI_VIS2 or OI_T3 table)"};
    for (std::size_t k = 0; k < std::size(dataColumns); ++k)
        summary.*(dataColumns[k].spread) = accumulators[k].spread();
    if (wavelengths.count > 0) {
        summary.wavelengthMin = wavelengths.min;
        summary.wavelengthMax = wavelengths.max;
    }
    return summary;
}

std::string formatOifitsSummary(const OifitsSummary &summary, const std::string &path) {
    std::string out = path + ": OIFITS, " + std::to_string(summary.hdus.size()) + " HDUs\n";
    char line[256];
    std::snprintf(line, sizeof line, "  %3s  %-14s %6s %9s  %-16s %s\n", "HDU", "EXTNAME", "ROWS",
                  "CHANNELS", "INSNAME", "ARRNAME");
    out += line;
    for (const HduSummary &h : summary.hdus) {
        const std::string rows = h.rows >= 0 ? std::to_string(h.rows) : "-";
        const std::string channels = h.channels >= 0 ? std::to_string(h.channels) : "-";
        const std::string name = h.number == 1       ? "(primary)"
                                 : h.extname.empty() ? "(no EXTNAME)"
                                                     : h.extname;
        std::snprintf(line, sizeof line, "  %3d  %-14s %6s %9s  %-16s %s\n", h.number, name.c_str(),
                      rows.c_str(), channels.c_str(), h.insname.empty() ? "-" : h.insname.c_str(),
                      h.arrname.empty() ? "-" : h.arrname.c_str());
        out += line;
    }
    if (summary.wavelengths > 0) {
        std::snprintf(line, sizeof line, "  %-14s %.6g to %.6g um (%ld channels)\n", "wavelengths",
                      summary.wavelengthMin * 1e6, summary.wavelengthMax * 1e6,
                      summary.wavelengths);
        out += line;
    } else {
        out += "  wavelengths    none (no OI_WAVELENGTH table)\n";
    }
    formatSpread(out, "V2", "OI_VIS2", summary.vis2);
    formatSpread(out, "VISPHI (deg)", "OI_VIS", summary.visPhi);
    formatSpread(out, "T3PHI (deg)", "OI_T3", summary.closurePhase);
    return out;
}

} // namespace mirvo::cli
