// The Array Description File format, shared by the conversion's reader, the
// mirvo program and the Python package, so that every one of them numbers
// and places the stations alike.
//
// The file is read in pieces as a 256-byte line buffer takes them: a piece
// ends after a line end or after 255 bytes, whichever comes first, so a
// long line counts as several stations and NUL bytes neither shorten nor
// lengthen a piece. Station n (from 1) is the n-th piece: its first four
// bytes name it, "%lf %lf %lf" on the text from its fifth byte (up to the
// first NUL) places it in metres; numbers that cannot be read stay 0.
#ifndef MIRVO_CONVERSION_ADF_FORMAT_H
#define MIRVO_CONVERSION_ADF_FORMAT_H

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace mirvo::adf {

inline constexpr std::size_t maxPieceLength = 255;
inline constexpr std::size_t nameLength = 4;

// Takes pieces from a source whose get() returns the next byte as an
// unsigned char, or EOF at the end.
template <class Source> class PieceReader {
  public:
    explicit PieceReader(Source source) : source_(source) {}
    // Length of the next piece, 0 at the end; the piece is NUL-terminated.
    std::size_t next() {
        std::size_t n = 0;
        while (n < maxPieceLength) {
            const int c = source_.get();
            if (c == EOF) break;
            buffer_[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        buffer_[n] = '\0';
        length_ = n;
        return n;
    }
    const char *data() const { return buffer_.data(); }
    std::string_view piece() const { return {buffer_.data(), length_}; }

  private:
    Source source_;
    std::array<char, maxPieceLength + 1> buffer_{};
    std::size_t length_ = 0;
};

struct FileSource {
    std::FILE *file;
    int get() { return std::getc(file); }
};

struct BytesSource {
    std::string_view bytes;
    std::size_t pos = 0;
    int get() { return pos < bytes.size() ? static_cast<unsigned char>(bytes[pos++]) : EOF; }
};

struct StationFields {
    std::string_view name; // the first bytes of the piece, at most four, NULs included
    std::array<double, 3> xyz{};
    int coordinatesRead = 0; // how many of X Y Z were read
};

// X Y Z from `text` (a C string, so up to its first NUL); returns how many
// were read, the others left as they were.
inline int readCoordinates(const char *text, std::array<double, 3> &xyz) {
    const int count = std::sscanf(text, "%lf %lf %lf", &xyz[0], &xyz[1], &xyz[2]);
    return count < 0 ? 0 : count;
}

// `piece` is NUL-terminated at `piece[n]`, as PieceReader leaves it.
inline StationFields stationFields(const char *piece, std::size_t n) {
    StationFields f;
    f.name = std::string_view(piece, n < nameLength ? n : nameLength);
    if (n > nameLength) f.coordinatesRead = readCoordinates(piece + nameLength, f.xyz);
    return f;
}

} // namespace mirvo::adf

#endif
