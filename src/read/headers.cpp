#include "read/headers.h"

#include <cstdlib>
#include <map>
#include <string>

namespace mirvo::oifits::reading {

std::string extnameOf(fitsfile *file) {
    char value[FLEN_VALUE] = {};
    int status = 0;
    if (fits_read_key(file, TSTRING, "EXTNAME", value, nullptr, &status) != 0) {
        fits_clear_errmsg();
        return {};
    }
    return trimmed(value);
}

bool moveTo(fitsfile *file, const Source &source, int number, long long previousEnd) {
    int type = 0, status = 0;
    if (fits_movabs_hdu(file, number, &type, &status) == 0) return true;
    const std::string text = fitsText(status);
    const long long left = source.size - previousEnd;
    // Padding or stray bytes after the last HDU end the file; the start of
    // another extension header that cannot be read is a cut file.
    const bool extensionFollows = left > 0 && source.peek(previousEnd, 8) == "XTENSION";
    if (!extensionFollows) {
        if (status == END_OF_FILE || left < 2880) return false;
        throw ReadError(source.name + ": HDU " + std::to_string(number) +
                        " cannot be read: " + text);
    }
    if (status == END_OF_FILE || left < 2880)
        throw ReadError(source.name + ": the file is truncated: the header of HDU " +
                        std::to_string(number) + " is incomplete");
    throw ReadError(source.name + ": HDU " + std::to_string(number) + " cannot be read: " + text);
}

long long hduEnd(fitsfile *file) {
    LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
    int status = 0;
    if (fits_get_hduaddrll(file, &headStart, &dataStart, &dataEnd, &status) != 0) {
        fits_clear_errmsg();
        return 0;
    }
    return dataEnd;
}

namespace {

// The keywords of a header that give the size of its data.
struct HeaderSizes {
    long long bitpix = 8, naxis = 0, pcount = 0, gcount = 1;
    std::map<int, long long> axes;
};

// Checks the cards of one header, from `position` (a block boundary) to its
// END card, and leaves `position` after the header's last block. Headers
// hold printable ASCII only; and CFITSIO copies an unquoted value of the
// full 70 characters into 70-byte fields (column names, units) with its
// final NUL beyond them, so such a value is refused here. `label` names the
// header in messages ("HDU 2"), `whole` when it is cut short ("the header of
// HDU 2").
HeaderSizes checkHeaderCards(const Source &source, const std::string &label,
                             const std::string &whole, long long &position) {
    HeaderSizes sizes;
    long long card = 0;
    for (bool ended = false; !ended;) {
        const std::string block = source.peek(position, 2880);
        if (block.size() < 2880)
            throw ReadError(source.name + ": the file is truncated: " + whole + " is incomplete");
        position += 2880;
        for (std::size_t at = 0; at < 2880 && !ended; at += 80, ++card) {
            const std::string text = block.substr(at, 80);
            const std::string keyword = trimmed(text.substr(0, 8).c_str());
            const std::string where = source.name + ": " + label + ": header card " +
                                      std::to_string(card + 1) + " (" + keyword + ")";
            for (unsigned char c : text)
                if (c < 32 || c > 126)
                    throw ReadError(where + " holds a byte that is not printable ASCII");
            // As CFITSIO reads them: END only in the first columns, and a
            // value wherever column 9 holds "=".
            if (text.compare(0, 8, "END     ") == 0) {
                ended = true;
                break;
            }
            if (text[8] != '=') continue;
            const std::size_t first = text.find_first_not_of(' ', 9);
            if (first == std::string::npos || text[first] == '\'') continue;
            const std::size_t slash = text.find('/', first);
            const std::string value = trimmed(
                text.substr(first, slash == std::string::npos ? std::string::npos : slash - first)
                    .c_str());
            if (value.size() >= 70) throw ReadError(where + ": an unquoted value of 70 characters");
            char *end = nullptr;
            const long long number = std::strtoll(value.c_str(), &end, 10);
            const bool integer = !value.empty() && *end == '\0';
            if (keyword == "BITPIX" && integer) sizes.bitpix = number;
            if (keyword == "NAXIS" && integer) sizes.naxis = number;
            if (keyword == "PCOUNT" && integer) sizes.pcount = number;
            if (keyword == "GCOUNT" && integer) sizes.gcount = number;
            if (keyword.rfind("NAXIS", 0) == 0 && keyword.size() > 5 && integer)
                sizes.axes[std::atoi(keyword.c_str() + 5)] = number;
        }
    }
    return sizes;
}

// Walks HDU by HDU from the sizes the headers give, checking every header's
// cards, and returns where the structure ends or cannot be followed.
long long checkHeaderChain(const Source &source) {
    long long position = 0;
    int hdu = 1;
    for (; position < source.size; ++hdu) {
        const char *opening = hdu == 1 ? "SIMPLE  =" : "XTENSION=";
        // FITS files are whole 2880-byte blocks: less than one after the
        // last HDU is the start of another, cut.
        if (hdu > 1 && source.size - position < 2880)
            throw ReadError(source.name + ": the file is truncated: it ends " +
                            std::to_string(source.size - position) + " bytes into HDU " +
                            std::to_string(hdu) +
                            ", the file's size is not a whole number of 2880-byte blocks");
        if (source.peek(position, 9) != opening) return position; // not FITS, or stray bytes
        const std::string label = "HDU " + std::to_string(hdu);
        const HeaderSizes h = checkHeaderCards(
            source, label, hdu == 1 ? std::string("the primary header") : "the header of " + label,
            position);
        // The data that follows: |BITPIX|/8 x GCOUNT x (PCOUNT + NAXIS1 x ...),
        // in whole blocks; a size that cannot be followed ends the walk.
        if (h.naxis < 0 || h.naxis > 999 || h.pcount < 0 || h.gcount < 0) return position;
        long long elements = h.naxis > 0 ? 1 : 0;
        for (long long k = 1; k <= h.naxis; ++k) {
            const auto axis = h.axes.find(static_cast<int>(k));
            const long long n = axis != h.axes.end() ? axis->second : -1;
            if (n < 0 || __builtin_mul_overflow(elements, n, &elements)) return position;
        }
        long long bytes = 0;
        if (__builtin_add_overflow(elements, h.pcount, &bytes) ||
            __builtin_mul_overflow(bytes, h.gcount, &bytes) ||
            __builtin_mul_overflow(bytes, std::llabs(h.bitpix) / 8, &bytes))
            return position;
        if (bytes > source.size - position)
            throw ReadError(source.name + ": the file is truncated: HDU " + std::to_string(hdu) +
                            " needs " + std::to_string(position + bytes) +
                            " bytes, the file holds " + std::to_string(source.size));
        position += (bytes + 2879) / 2880 * 2880;
    }
    if (position > source.size)
        throw ReadError(source.name + ": the file is truncated: HDU " + std::to_string(hdu - 1) +
                        " ends " + std::to_string(position - source.size) +
                        " bytes short of its last 2880-byte block");
    return position;
}

} // namespace

// Where the walk along the headers stops early (a size keyword it cannot
// read, such as one whose "=" is out of place, which CFITSIO may still
// accept), CFITSIO can go on to find headers at any later block boundary:
// every block there that starts an extension header is checked too.
void checkHeaders(const Source &source) {
    const long long stopped = checkHeaderChain(source);
    for (long long at = (stopped + 2879) / 2880 * 2880; at < source.size; at += 2880) {
        if (source.peek(at, 9) != "XTENSION=") continue;
        long long position = at;
        const std::string label = "the header at byte " + std::to_string(at);
        checkHeaderCards(source, label, label, position);
    }
}

} // namespace mirvo::oifits::reading
