// Reading model images and cubes from FITS files, and the checks and
// normalisation every image goes through.
#include "image/image.h"

#include "common/constants.h"

#include <fitsio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

namespace mirvo::image {
namespace {

// Used by planeWavelengths to turn a frequency in hertz into a wavelength in metres: 230 GHz gives
// 299792458 / 2.3e11, about 1.303e-3 m.
constexpr double speedOfLight = 299792458.0; // m/s

// The largest image accepted: the fast path's grid of a plane at this size
// takes about 1 GB.
constexpr long maxAxisLength = 4096;
constexpr double maxPixels = 67108864.0; // 2^26 values, 512 MB as doubles

// One spelling of CUNIT1 or CUNIT2 and the factor that takes a value in that unit to
// milliarcseconds, the unit of an image's dx and dy. axisScale compares the names exactly, so case
// matters.
struct AngleUnit {
    const char *name;
    double milliarcseconds;
};
constexpr AngleUnit angleUnits[] = {
    {"deg", 3.6e6}, {"arcmin", 6.0e4},           {"arcsec", 1.0e3},
    {"mas", 1.0},   {"rad", 180.0 / pi * 3.6e6}, {"uas", 1.0e-3},
};

// One spelling of CUNIT3 and its factor. Wavelengths and frequencies have separate tables, so that
// a unit of the wrong kind for the axis, such as GHz on a WAVE axis, is not found and is refused.
struct SpectralUnit {
    const char *name;
    double factor; // to metres, or to hertz
};
constexpr SpectralUnit wavelengthUnits[] = {
    {"m", 1.0}, {"cm", 1e-2}, {"mm", 1e-3}, {"um", 1e-6}, {"nm", 1e-9}, {"Angstrom", 1e-10},
};
constexpr SpectralUnit frequencyUnits[] = {
    {"Hz", 1.0}, {"kHz", 1e3}, {"MHz", 1e6}, {"GHz", 1e9}, {"THz", 1e12},
};

// Ten significant digits print the pixel limit in full as 67108864 and keep a short value short
// (0.5, not 0.500000). The longest result, with sign, point and exponent, fits easily in 32
// characters.
std::string formatValue(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// Header text as messages show it: one line, control characters as \xNN.
std::string shown(const std::string &s) {
    std::string out;
    // The bytes are taken as unsigned: a plain char may be signed, and a byte of 0x80 or more
    // would then be negative and print as a long run of hex digits. A newline becomes \x0A, a 0xE9
    // byte \xE9.
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// Changes a copy, so the caller's text stays as the header had it. The cast to unsigned char is
// required, since std::toupper is undefined for negative values.
std::string upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Closes with a status of its own, because CFITSIO calls do nothing when handed a status that
// already holds an error. The result of the close is dropped: this runs in a destructor, often
// while a Refusal is on its way out.
struct CloseFits {
    void operator()(fitsfile *f) const {
        int status = 0;
        fits_close_file(f, &status);
    }
};
using FitsHandle = std::unique_ptr<fitsfile, CloseFits>;

// Also empties CFITSIO's message stack, which is shared by the whole library, so that messages
// from one failure do not linger into the next file. Call it once the status to report is known.
std::string statusText(int status) {
    char text[FLEN_STATUS] = {0};
    fits_get_errstatus(status, text);
    fits_clear_errmsg();
    return text;
}

// A refusal that stops the reader; caught in readImage.
struct Refusal {
    std::string message;
};

// The header of the image HDU being read, for keyword look-ups that name
// the file and the HDU when they fail.
class Header {
  public:
    // Borrows the open file and does not close it; the FitsHandle in readImage owns it and
    // outlives the Header. The prefix given here begins each message that refuse makes.
    Header(fitsfile *f, std::string where) : f_(f), where_(std::move(where)) {}

    // Being noreturn, it lets axisScale end with a call to it, and lets callers dereference an
    // optional right after a check that refuses when it is empty.
    [[noreturn]] void refuse(const std::string &what) const { throw Refusal{where_ + ": " + what}; }

    // Tells an absent keyword (nullopt, so the caller may choose a default) from one that is
    // present but unusable, which is refused. A typing error in a header therefore never turns
    // silently into a default.
    std::optional<double> number(const char *key) const {
        double value = 0;
        int status = 0;
        fits_read_key(f_, TDOUBLE, key, &value, nullptr, &status);
        if (status == KEY_NO_EXIST) {
            // A missing keyword is an ordinary answer here, so the message CFITSIO stacked for it
            // is removed.
            fits_clear_errmsg();
            return std::nullopt;
        }
        if (status)
            refuse("keyword " + std::string(key) + " is not a number (" + statusText(status) + ")");
        // NaN or infinity stops here, so the arithmetic on scales, reference pixels and
        // wavelengths starts from finite numbers.
        if (!std::isfinite(value))
            refuse("keyword " + std::string(key) + " is not a finite number");
        return value;
    }

    std::optional<std::string> text(const char *key) const {
        char value[FLEN_VALUE] = {0};
        int status = 0;
        fits_read_key(f_, TSTRING, key, value, nullptr, &status);
        if (status == KEY_NO_EXIST) {
            fits_clear_errmsg();
            return std::nullopt;
        }
        if (status)
            refuse("keyword " + std::string(key) + " is not a string (" + statusText(status) + ")");
        std::string s(value);
        // Trailing blanks carry no meaning in a FITS string, and with them a padded unit would
        // fail the exact comparison with the unit tables.
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }

    // A keyword that must be absent or zero.
    void zero(const char *key, const char *why) const {
        const std::optional<double> value = number(key);
        if (value && *value != 0.0)
            refuse(std::string(key) + " = " + formatValue(*value) + ": " + why);
    }

  private:
    fitsfile *f_;
    std::string where_;
};

// Milliarcseconds per pixel along axis 1 or 2, signed; nullopt when the
// header gives no scale.
std::optional<double> axisScale(const Header &h, int axis) {
    const std::string n = std::to_string(axis);
    const std::string cd = "CD" + n + "_" + n, cdelt = "CDELT" + n, pc = "PC" + n + "_" + n,
                      cunit = "CUNIT" + n;
    // Tests whether the keywords are present, not their values: CD1_2 = 0 counts. Once one CD
    // keyword is there the CD matrix describes both axes and CDELT is ignored, so the two
    // conventions are not mixed within a header.
    const bool hasCd =
        h.number("CD1_1") || h.number("CD1_2") || h.number("CD2_1") || h.number("CD2_2");
    std::optional<double> scale;
    std::string source;
    if (hasCd) {
        scale = h.number(cd.c_str());
        source = cd;
    } else {
        scale = h.number(cdelt.c_str());
        source = cdelt;
        // With the PC convention the step is CDELT times the diagonal PC element, which defaults
        // to 1. The off-diagonal elements do not enter, as readOpenImage has already refused
        // nonzero ones.
        if (scale) *scale *= h.number(pc.c_str()).value_or(1.0);
    }
    if (!scale) return std::nullopt;
    if (*scale == 0.0) h.refuse(source + " = 0: the pixel scale must not be 0");
    const std::string unit = h.text(cunit.c_str()).value_or("deg");
    // The sign survives the conversion: CDELT1 = -0.001 in degrees gives -3600 mas, an axis on
    // which the coordinate falls with the pixel number.
    for (const AngleUnit &u : angleUnits)
        if (unit == u.name) return *scale * u.milliarcseconds;
    h.refuse(cunit + " = '" + shown(unit) +
             "': the sky axes need deg, arcmin, arcsec, mas, uas or rad");
}

// Wavelength of every plane of a cube, metres, in file order.
std::vector<double> planeWavelengths(const Header &h, long planes) {
    const std::optional<std::string> type = h.text("CTYPE3");
    if (!type) h.refuse("CTYPE3 is missing: a cube's third axis must be 'WAVE', 'AWAV' or 'FREQ'");
    const std::string kind = upper(*type);
    // Decides the default unit, the unit table and whether values are inverted below. The
    // comparison is with the whole CTYPE3, so a value with a suffix, such as 'FREQ-LSR', is
    // refused.
    const bool frequency = kind == "FREQ";
    if (!frequency && kind != "WAVE" && kind != "AWAV")
        h.refuse("CTYPE3 = '" + shown(*type) +
                 "': a cube's third axis must be 'WAVE', 'AWAV' or 'FREQ'");
    const std::optional<double> crval = h.number("CRVAL3");
    if (!crval) h.refuse("CRVAL3 is missing: the cube's third axis needs its value at CRPIX3");
    std::optional<double> delta = h.number("CD3_3");
    if (!delta) {
        delta = h.number("CDELT3");
        if (delta) *delta *= h.number("PC3_3").value_or(1.0);
    }
    if (!delta) h.refuse("CDELT3 is missing: the cube's third axis needs its step");
    if (*delta == 0.0) h.refuse("CDELT3 = 0: the cube's planes need distinct wavelengths");
    const double crpix = h.number("CRPIX3").value_or(1.0);

    const std::string unit = h.text("CUNIT3").value_or(frequency ? "Hz" : "m");
    // Returns 0 for a unit it does not find. No factor in the tables is 0, so the test below can
    // use it as the mark of an unknown unit.
    const auto factorOf = [&unit](const auto &units) {
        for (const SpectralUnit &u : units)
            if (unit == u.name) return u.factor;
        return 0.0;
    };
    const double factor = frequency ? factorOf(frequencyUnits) : factorOf(wavelengthUnits);
    if (factor == 0)
        h.refuse("CUNIT3 = '" + shown(unit) + "': " +
                 (frequency ? "a frequency axis needs Hz, kHz, MHz, GHz or THz"
                            : "a wavelength axis needs m, cm, mm, um, nm or Angstrom"));

    std::vector<double> wavelengths(static_cast<std::size_t>(planes));
    for (long k = 0; k < planes; ++k) {
        // FITS counts pixels from 1, hence k + 1. With CRVAL3 = 2.0, CDELT3 = 0.1, CRPIX3 = 1 and
        // unit um, plane 3 (k = 2) lies at (2.0 + 2 * 0.1) * 1e-6 = 2.2e-6 m.
        const double value = (*crval + (static_cast<double>(k + 1) - crpix) * *delta) * factor;
        const double lambda = frequency ? speedOfLight / value : value;
        // Written as !(value > 0) so that NaN fails too. The second test catches a frequency so
        // small that the division overflows. The message divides by the factor again to show the
        // number in the header's own unit.
        if (!(value > 0) || !std::isfinite(lambda))
            h.refuse("CRVAL3, CDELT3 and CRPIX3 give plane " + std::to_string(k + 1) + " the " +
                     (frequency ? "frequency " : "wavelength ") + formatValue(value / factor) +
                     " " + unit + "; every plane needs a positive one");
        wavelengths[static_cast<std::size_t>(k)] = lambda;
    }
    return wavelengths;
}

// A file in memory: its true size, and the size of the zero-padded copy
// CFITSIO reads (whose memory driver does not check reads against it).
// Both 0 for a file on disk, which its driver reads safely.
struct MemorySizes {
    std::size_t file = 0, buffer = 0;
};

// Picks the HDU, checks its shape and orientation, works out the scale and wavelengths, and leaves
// the pixel values to makeImage. The header checks come before the pixels are allocated, so a bad
// header costs little. Failures leave as a Refusal; the caller keeps ownership of raw and must
// close it.
Image readOpenImage(fitsfile *raw, const std::string &path, const ReadOptions &options,
                    MemorySizes memory) {
    int status = 0;
    // The primary image, or the first image extension when the primary
    // HDU holds no data.
    int hdu = 1, naxis = 0;
    // CFITSIO calls pass an error status through untouched, so one test after several calls is
    // enough. The loop ends at the first image with axes, at the end of the file or at an error.
    for (;; ++hdu) {
        int type = 0;
        fits_get_hdu_type(raw, &type, &status);
        if (type == IMAGE_HDU) fits_get_img_dim(raw, &naxis, &status);
        if (status)
            throw Refusal{path + ": HDU " + std::to_string(hdu) + ": " + statusText(status)};
        if (type == IMAGE_HDU && naxis > 0) break;
        fits_movrel_hdu(raw, 1, nullptr, &status);
        if (status == END_OF_FILE) {
            fits_clear_errmsg();
            throw Refusal{path + ": holds no image (no HDU with NAXIS above 0)"};
        }
        if (status)
            throw Refusal{path + ": HDU " + std::to_string(hdu + 1) + ": " + statusText(status)};
    }
    std::string where = path;
    if (hdu > 1) {
        char extname[FLEN_VALUE] = {0};
        // A separate status, as EXTNAME is optional: its absence must not put an error into the
        // status the later calls share.
        int s = 0;
        fits_read_key(raw, TSTRING, "EXTNAME", extname, nullptr, &s);
        fits_clear_errmsg();
        where += " (HDU " + std::to_string(hdu) + (s == 0 ? " " + shown(extname) : "") + ")";
    }
    const Header h(raw, where);

    constexpr int maxAxes = 9;
    long axes[maxAxes] = {0};
    // Asks for at most maxAxes lengths, which keeps the write inside the array; an image with more
    // axes is refused just below, before the lengths are used.
    fits_get_img_size(raw, std::min(naxis, maxAxes), axes, &status);
    if (status) h.refuse(statusText(status));
    if (naxis < 2) h.refuse("NAXIS = " + std::to_string(naxis) + ": an image needs two axes");
    if (naxis > maxAxes) h.refuse("NAXIS = " + std::to_string(naxis) + ": too many axes");
    // Index 3 is the fourth axis. Extra axes of length 1 add no pixels, so a 256 x 256 x 10 x 1
    // image reads as a plain cube of 10 planes.
    for (int k = 3; k < naxis; ++k)
        if (axes[k] != 1)
            h.refuse("NAXIS" + std::to_string(k + 1) + " = " + std::to_string(axes[k]) +
                     ": beyond the wavelength axis every axis must have length 1");
    for (int k = 0; k < 2; ++k)
        if (axes[k] > maxAxisLength)
            h.refuse("NAXIS" + std::to_string(k + 1) + " = " + std::to_string(axes[k]) +
                     ": at most " + std::to_string(maxAxisLength) + " pixels per axis");
    const long planes = naxis >= 3 ? axes[2] : 1;
    // Multiplied as doubles, because a huge NAXIS3 could overflow a long. At the full 4096 x 4096,
    // four planes make exactly 2^26 values and pass; a fifth is refused.
    if (static_cast<double>(axes[0]) * axes[1] * planes > maxPixels)
        h.refuse("NAXIS3 = " + std::to_string(planes) + ": the cube holds more than " +
                 formatValue(maxPixels) + " pixels");

    // Orientation: the first axis must run east-west, the second north-south.
    const std::string ctype1 = upper(h.text("CTYPE1").value_or("")),
                      ctype2 = upper(h.text("CTYPE2").value_or(""));
    // rfind with position 0 tests for a prefix, so 'DEC--TAN' matches as well as 'DEC'. Only a
    // swap that the header states is refused; missing CTYPEs pass.
    if (ctype1.rfind("DEC", 0) == 0 || ctype2.rfind("RA", 0) == 0)
        h.refuse("CTYPE1 = '" + shown(ctype1) + "', CTYPE2 = '" + shown(ctype2) +
                 "': swapped axes are not supported (the first axis must be right ascension)");
    const char *rotated = "a rotated image is not supported";
    h.zero("CROTA1", rotated);
    h.zero("CROTA2", rotated);
    h.zero("CD1_2", rotated);
    h.zero("CD2_1", rotated);
    h.zero("PC1_2", rotated);
    h.zero("PC2_1", rotated);

    // Read even when the option gives the scale, since the signs still come from the header. A
    // zero scale or an unknown unit in the header is therefore refused in either case.
    std::optional<double> dx = axisScale(h, 1), dy = axisScale(h, 2);
    // The option sets the size of a pixel on both axes, in mas, and the header keeps its say on
    // direction. With 0.5, a positive CDELT1 and no scale for axis 2 give dx = 0.5 and dy = 0.5.
    if (options.pixelScale) {
        const double scale = *options.pixelScale;
        if (!(scale > 0) || !std::isfinite(scale))
            h.refuse("the pixel scale " + formatValue(scale) + " mas must be above 0");
        // East to the left unless the header says otherwise.
        dx = dx && *dx > 0 ? scale : -scale;
        dy = dy && *dy < 0 ? -scale : scale;
    }
    if (!dx || !dy)
        h.refuse(std::string("no pixel scale: ") + (!dx ? "CDELT1 and CD1_1" : "CDELT2 and CD2_2") +
                 " are missing; give pixel_scale (mas)");
    // Turns the header's 1-based reference pixel into a 0-based one. Without CRPIX the centre is
    // used: 256 pixels give 128.5 - 1 = 127.5, halfway between pixels 127 and 128.
    const double refX = h.number("CRPIX1").value_or((axes[0] + 1) / 2.0) - 1.0;
    const double refY = h.number("CRPIX2").value_or((axes[1] + 1) / 2.0) - 1.0;

    std::vector<double> wavelengths;
    // A third axis of length 1 is treated as a plain image: its wavelength keywords are not read
    // and the list stays empty, which makeImage takes as one plane.
    if (planes > 1) wavelengths = planeWavelengths(h, planes);

    // Applies to files in memory alone, and must come before fits_read_pix, since the memory
    // driver would read on past the buffer. It also comes before the allocation, so a short file
    // that claims a huge image is refused cheaply.
    if (memory.buffer > 0) {
        LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
        int bitpix = 0, compressed = 0;
        fits_get_hduaddrll(raw, &headStart, &dataStart, &dataEnd, &status);
        fits_get_img_type(raw, &bitpix, &status);
        compressed = fits_is_compressed_image(raw, &status);
        // The pixels themselves must be in the file (its last block may
        // lack its padding); a compressed image's table, in the buffer.
        const double pixelEnd = static_cast<double>(dataStart) + static_cast<double>(axes[0]) *
                                                                     axes[1] * planes *
                                                                     std::abs(bitpix) / 8;
        // dataEnd counts whole blocks and is held against the padded buffer; pixelEnd counts the
        // pixels' bytes and is held against the true size, so that padding zeros are not taken for
        // pixels. BITPIX is negative for floating point, hence the abs above: 100 x 100 pixels at
        // -32 take 40000 bytes.
        if (status || dataEnd < 0 || static_cast<double>(dataEnd) > memory.buffer ||
            (!compressed && pixelEnd > static_cast<double>(memory.file)))
            h.refuse("the file ends inside the image's pixels");
    }
    const std::size_t count = static_cast<std::size_t>(axes[0]) *
                              static_cast<std::size_t>(axes[1]) * static_cast<std::size_t>(planes);
    std::vector<double> pixels(count);
    // The starting pixel, 1-based on each axis. All nine entries are set because CFITSIO reads one
    // for each axis the image has, including those of length 1.
    long first[maxAxes];
    std::fill(first, first + maxAxes, 1L);
    double blank = std::numeric_limits<double>::quiet_NaN(); // BLANK pixels become NaN
    int anyBlank = 0;
    fits_read_pix(raw, TDOUBLE, first, static_cast<LONGLONG>(count), &blank, pixels.data(),
                  &anyBlank, &status);
    if (status) h.refuse("cannot read the pixels (" + statusText(status) + ")");

    // A frequency axis runs towards shorter wavelengths; planes are kept in
    // increasing wavelength.
    if (wavelengths.size() > 1 && wavelengths.back() < wavelengths.front()) {
        const std::size_t planeSize = static_cast<std::size_t>(axes[0] * axes[1]);
        for (std::size_t a = 0, b = wavelengths.size() - 1; a < b; ++a, --b)
            std::swap_ranges(pixels.begin() + a * planeSize, pixels.begin() + (a + 1) * planeSize,
                             pixels.begin() + b * planeSize);
        std::reverse(wavelengths.begin(), wavelengths.end());
    }

    Result<Image> image =
        makeImage(where, static_cast<std::size_t>(axes[0]), static_cast<std::size_t>(axes[1]), *dx,
                  *dy, refX, refY, std::move(wavelengths), std::move(pixels));
    if (!image) throw Refusal{image.message()};
    // makeImage stored the name used in messages, which may include the HDU; the image itself
    // keeps the plain path.
    image->file = path;
    return std::move(*image);
}

} // namespace

// Checks the parts of an image from any source and scales its pixels. Pixels run along x first,
// then y, then plane. An empty wavelength list means one plane without a wavelength; otherwise
// there is one per plane, in metres. The vectors are taken by value and moved into the result, so
// a caller that moves them in avoids a copy.
Result<Image> makeImage(std::string name, std::size_t nx, std::size_t ny, double dx, double dy,
                        double refX, double refY, std::vector<double> wavelengths,
                        std::vector<double> pixels) {
    const std::size_t planes = wavelengths.empty() ? 1 : wavelengths.size();
    if (nx == 0 || ny == 0) return Error{name + ": the image has no pixels"};
    // Must precede the pixel loop, whose conversion from n to a position relies on the count
    // matching the shape.
    if (pixels.size() != nx * ny * planes)
        return Error{name + ": " + std::to_string(pixels.size()) + " pixel values for " +
                     std::to_string(nx) + " x " + std::to_string(ny) + " x " +
                     std::to_string(planes) + " pixels"};
    if (!(std::isfinite(dx) && std::isfinite(dy) && dx != 0 && dy != 0))
        return Error{name + ": the pixel scale must be a finite number other than 0"};
    if (!(std::isfinite(refX) && std::isfinite(refY)))
        return Error{name + ": the reference pixel must be finite"};
    // The phase of the image's offset from its reference pixel is formed in
    // double precision: a million pixels of offset still leave it good to
    // some 1e-9 of the flux, much farther does not (and means an image
    // nowhere near the field anyway).
    constexpr double farthestReference = 1e6;
    // n - 1 is the last 0-based pixel, so for 100 pixels the reference may lie from -1000000 to
    // 1000099. The messages add 1 to return to FITS counting.
    const auto outside = [&](double ref, std::size_t n) {
        return ref < -farthestReference || ref > static_cast<double>(n - 1) + farthestReference;
    };
    if (outside(refX, nx) || outside(refY, ny))
        return Error{name + ": the reference pixel (" + formatValue(refX + 1) + ", " +
                     formatValue(refY + 1) +
                     ") lies more than 1000000 pixels outside the image, too far to place it "
                     "precisely"};
    for (std::size_t k = 0; k < wavelengths.size(); ++k) {
        if (!(wavelengths[k] > 0) || !std::isfinite(wavelengths[k]))
            return Error{name + ": plane " + std::to_string(k + 1) + " has the wavelength " +
                         formatValue(wavelengths[k]) + " m; it must be positive"};
        // Strictly increasing, so two planes at the same wavelength are refused as well.
        if (k > 0 && !(wavelengths[k] > wavelengths[k - 1]))
            return Error{name + ": the planes' wavelengths must increase (plane " +
                         std::to_string(k + 1) + ")"};
    }

    // The total runs over all planes together. Two planes with totals 1 and 3 give sum = 4 and end
    // up with 0.5 and 1.5: their mean is 1 and their ratio is kept.
    double sum = 0;
    for (std::size_t n = 0; n < pixels.size(); ++n) {
        const double p = pixels[n];
        // Phrased as what a pixel must be, so that NaN, which fails both comparisons, is refused
        // along with negative and infinite values.
        if (!(p >= 0 && p <= std::numeric_limits<double>::max())) {
            // Undoes the storage order to name the pixel: with nx = 3 and ny = 2, n = 7 gives i =
            // 1, j = 0, k = 1, shown as pixel (2, 1, 2).
            const std::size_t i = n % nx, j = n / nx % ny, k = n / (nx * ny);
            std::string at = "pixel (" + std::to_string(i + 1) + ", " + std::to_string(j + 1);
            if (planes > 1) at += ", " + std::to_string(k + 1);
            return Error{name + ": " + at + ") is " +
                         (std::isnan(p)   ? std::string("not a number (NaN or blank)")
                          : std::isinf(p) ? std::string("infinite")
                                          : "negative (" + formatValue(p) + ")") +
                         "; a model image holds intensities of 0 or more"};
        }
        sum += p;
    }
    // Finite pixels can still add up to infinity, and dividing by that would turn them into zeros.
    if (!std::isfinite(sum)) return Error{name + ": the pixels' total is not finite"};
    if (sum == 0) return Error{name + ": every pixel is 0; the image needs a positive total"};
    // Mean of the planes' totals, so that a cube keeps its spectrum.
    // Divided first: 1 / sum overflows for totals below 1e-308.
    for (double &p : pixels)
        p = p / sum * static_cast<double>(planes);

    Image image;
    image.file = std::move(name);
    image.nx = nx;
    image.ny = ny;
    image.dx = dx;
    image.dy = dy;
    image.refX = refX;
    image.refY = refY;
    image.wavelengths = std::move(wavelengths);
    image.pixels = std::move(pixels);
    return image;
}

// Opens a file on disk and hands it to readOpenImage. Refusals and a failed allocation, which may
// come from the pixel array, are turned into an Error here, so callers test the Result for these
// cases.
Result<Image> readImage(const std::string &path, const ReadOptions &options) {
    try {
        // A device or a FIFO could block the reader or never end.
        std::error_code ignored;
        // The overload with an error code does not throw; a failure shows in the status tested
        // next. Symbolic links are followed, so a link to a regular file is accepted.
        const std::filesystem::file_status kind = std::filesystem::status(path, ignored);
        if (!std::filesystem::exists(kind)) throw Refusal{path + ": no such file"};
        if (!std::filesystem::is_regular_file(kind)) throw Refusal{path + ": not a regular file"};
        fitsfile *raw = nullptr;
        int status = 0;
        // The disk-file opener takes the name as it is: no CFITSIO extended
        // syntax ("[1]", "+2", "-", "mem://") in a model's file name.
        fits_open_diskfile(&raw, path.c_str(), READONLY, &status);
        // Takes ownership before the status is tested, so a handle is closed on each way out. A
        // null pointer, left by a failed open, is not passed to the deleter.
        FitsHandle file(raw);
        if (status) throw Refusal{path + ": cannot read as FITS (" + statusText(status) + ")"};
        // The empty braces give sizes of 0, which switch off the bounds check meant for memory
        // files.
        return readOpenImage(raw, path, options, {});
    } catch (const Refusal &r) {
        return Error{r.message};
    } catch (const std::bad_alloc &) {
        return Error{path + ": not enough memory for the image"};
    }
}

// Reads a file already in memory; name serves for messages and as the image's file. The caller's
// bytes are copied and need to last only for the call.
Result<Image> readImage(const std::string &name, const void *bytes, std::size_t size,
                        const ReadOptions &options) {
    try {
        if (size == 0) throw Refusal{name + ": cannot read as FITS (the file is empty)"};
        // CFITSIO reads whole 2880-byte blocks: it reads a copy padded with
        // zeros, never past the caller's bytes.
        std::vector<char> padded((size + 2879) / 2880 * 2880, '\0');
        // The copy is rounded up to whole blocks: 5000 bytes give 7879 / 2880 = 2 blocks, 5760
        // bytes, the last 760 of them zero.
        std::memcpy(padded.data(), bytes, size);
        // CFITSIO is given the addresses of these two variables, so they and the buffer must
        // outlive the open file. Declared before the handle, they are destroyed after it has
        // closed the file.
        void *memory = padded.data();
        std::size_t memorySize = padded.size();
        fitsfile *raw = nullptr;
        int status = 0;
        fits_open_memfile(&raw, name.c_str(), READONLY, &memory, &memorySize, 0, nullptr, &status);
        FitsHandle file(raw);
        if (status) throw Refusal{name + ": cannot read as FITS (" + statusText(status) + ")"};
        // Passes the true size beside the padded one, so that readOpenImage can tell pixels that
        // were in the file from the padding.
        return readOpenImage(raw, name, options, {size, padded.size()});
    } catch (const Refusal &r) {
        return Error{r.message};
    } catch (const std::bad_alloc &) {
        return Error{name + ": not enough memory for the image"};
    }
}

} // namespace mirvo::image
