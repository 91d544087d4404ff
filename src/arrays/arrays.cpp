// Multi-dimensional arrays: pointer tables over one contiguous block.
//
// Rank r has r - 1 levels of pointer tables above the data. Level 0 (the
// top table) has dimR entries, each next level dim(r-1) times more; entry e
// of a level points at entry e x d of the level below it, where d is that
// level's own inner dimension, and entries of the last table point at
// element e x dim1 of the data. Entry 0 of each table is therefore the
// start of the next level, which is how the release functions find them.

#include "arrays/messages.h"
#include "mirvo/arrays.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace mirvo::arrays;

// The text is cut to the size of ErrorMessage, so a host's buffer must be at least that large. A
// null errMsg drops the text, and the caller then learns of the failure only from the null result.
// `format` must hold one %s, which takes the location.
void report(char *errMsg, const char *format, const char *location) {
    if (errMsg != nullptr) std::snprintf(errMsg, sizeof(ErrorMessage), format, location);
}

// Sizes are kept below 2^31 elements (allocations) or bytes (wrappings).
constexpr std::int64_t sizeLimit = INT32_MAX;

// The later steps count on this having passed: product may stop at its first excess only because
// no factor is below 1, and buildTables turns each dimension into an unsigned size.
template <int Rank> bool dimensionsValid(const std::array<int, Rank> &dims) {
    // Negative dimensions would produce pointers outside any block: they are
    // refused like zero ones.
    for (int d : dims)
        if (d <= 0) return false;
    return true;
}

// Number of elements, or -1 when it exceeds sizeLimit: 65536 x 32768 is 2147483648, one above the
// limit, and gives -1.
template <int Rank> std::int64_t product(const std::array<int, Rank> &dims) {
    std::int64_t n = 1;
    for (int d : dims) {
        n *= d;
        // Tested after each factor, so that n stays below 2^31 before the next multiplication and
        // the 64-bit product cannot overflow.
        if (n > sizeLimit) return -1;
    }
    return n;
}

// Builds the Rank - 1 pointer tables over `data` (element size `elemSize`
// bytes) for dims = {dim1, ..., dimRank}. Returns the top table, or null
// when a table cannot be obtained (nothing is then left allocated).
template <int Rank>
void *buildTables(char *data, std::size_t elemSize, const std::array<int, Rank> &dims) {
    static_assert(Rank >= 2 && Rank <= 4, "ranks 2 to 4");
    // tables[0] is the top table and tables[Rank - 2] the one that points into the data.
    std::array<void **, Rank - 1> tables{};
    std::array<std::size_t, Rank - 1> sizes{};
    std::size_t entries = 1;
    for (int level = 0; level < Rank - 1; ++level) {
        // dims runs from the innermost dimension to the outermost, so the levels take it from its
        // end. For dims {4, 3, 2} level 0 has 2 entries and level 1 has 2 x 3 = 6. The caller has
        // already bounded the product of all dimensions, which bounds these partial products too.
        entries *= static_cast<std::size_t>(dims[Rank - 1 - level]);
        sizes[level] = entries;
        tables[level] = static_cast<void **>(std::calloc(entries, sizeof(void *)));
        if (tables[level] == nullptr) {
            // Only the tables made so far are freed here. The data block stays with the caller:
            // allocate frees its own, and wrap's belongs to the host.
            for (int l = 0; l < level; ++l)
                std::free(tables[l]);
            return nullptr;
        }
    }
    // Linking waits until every table exists, because each entry holds an address inside the table
    // below it.
    for (int level = 0; level < Rank - 1; ++level) {
        const bool last = level == Rank - 2;
        const std::size_t inner = static_cast<std::size_t>(dims[Rank - 2 - level]);
        for (std::size_t e = 0; e < sizes[level]; ++e) {
            // With dims {4, 3, 2}, top entry 1 points at entry 3 of the second table, and entry 5
            // there points at element 5 x 4 = 20, so top[1][2][0] is element 20 of 24. The data
            // pointer is a char pointer, hence the factor elemSize; the table pointer already
            // steps by whole entries.
            tables[level][e] = last ? static_cast<void *>(data + e * inner * elemSize)
                                    : static_cast<void *>(tables[level + 1] + e * inner);
        }
    }
    return tables[0];
}

// Gives back the Rank - 1 tables of `top`, and the data block when owned.
template <int Rank> void releaseTables(void *top, bool ownsData) {
    // Releasing a null array does nothing, so the result of a failed allocation or wrapping may be
    // passed here.
    if (top == nullptr) return;
    std::array<void **, Rank - 1> tables{};
    tables[0] = static_cast<void **>(top);
    // Each lower table is found through entry 0 of the one above. A host that overwrites or swaps
    // those first entries makes the wrong address be freed. Rank must also be the one the tables
    // were built with.
    for (int level = 1; level < Rank - 1; ++level)
        tables[level] = static_cast<void **>(tables[level - 1][0]);
    // The block's address is stored only in the last table, so it has to be read before that table
    // is freed.
    if (ownsData) std::free(tables[Rank - 2][0]);
    for (int level = Rank - 2; level >= 0; --level)
        std::free(tables[level]);
}

// Makes a zeroed block and its pointer tables, or returns null with nothing left allocated.
// `nilMessage` replaces only the text for a bad dimension; an excessive size and a failed
// allocation both report msgNoMemory.
template <class T, int Rank>
void *allocate(const std::array<int, Rank> &dims, char *errMsg, const char *location,
               const char *nilMessage) {
    if (!dimensionsValid<Rank>(dims)) {
        report(errMsg, nilMessage, location);
        return nullptr;
    }
    const std::int64_t n = product<Rank>(dims);
    // A count of -1 must not reach calloc, where it would turn into a huge unsigned size.
    char *data = n < 0 ? nullptr : static_cast<char *>(std::calloc(n, sizeof(T)));
    void *top = data ? buildTables<Rank>(data, sizeof(T), dims) : nullptr;
    if (top == nullptr) {
        // The block may exist although its tables could not be built; when it does not, free
        // accepts the null.
        std::free(data);
        report(errMsg, msgNoMemory, location);
        return nullptr;
    }
    std::memset(data, 0, static_cast<std::size_t>(n) * sizeof(T));
    return top;
}

// Builds tables over a block the host keeps: the block is neither copied nor cleared, and it must
// outlive every access through the result.
template <int Rank>
void *wrap(void *block, const std::array<int, Rank> &dims, int elemSize, char *errMsg,
           const char *dimensionLocation, const char *nullLocation) {
    // The dimension test comes before the null-block test.
    if (!dimensionsValid<Rank>(dims)) {
        report(errMsg, msgNilDimension, dimensionLocation);
        return nullptr;
    }
    // When a dimension is bad and the block is null as well, the host therefore sees the
    // dimension's message and location.
    if (block == nullptr) {
        report(errMsg, msgNullBlock, nullLocation);
        return nullptr;
    }
    const std::int64_t n = product<Rank>(dims);
    void *top = nullptr;
    // n is tested first because -1 times the element size would pass the limit. Both factors are
    // below 2^31, so their 64-bit product cannot overflow. The limit is in bytes here: 16384 x
    // 16384 doubles are 2^28 elements but 2^31 bytes, and are refused, while allocate's limit
    // counts elements.
    if (n >= 0 && elemSize >= 0 && n * elemSize <= sizeLimit)
        top =
            buildTables<Rank>(static_cast<char *>(block), static_cast<std::size_t>(elemSize), dims);
    // A size over the limit, a negative element size and a table that could not be obtained all
    // end in this one message.
    if (top == nullptr) report(errMsg, msgNoMemory, dimensionLocation);
    return top;
}

// Adds one pointer per rank by recursion: rank 3 of double goes through ranks 2 and 1 down to 0
// and comes back as double ***.
template <class T, int Rank> struct PointerTo {
    using type = typename PointerTo<T, Rank - 1>::type *;
};
// Ends the recursion at the element type itself.
template <class T> struct PointerTo<T, 0> { using type = T; };
// T** for rank 2, T*** for rank 3, T**** for rank 4.
template <class T, int Rank> using Top = typename PointerTo<T, Rank>::type;

// The tables are written as void * entries and read by the host as typed pointers, which counts on
// both having the same representation.
template <class T, int Rank>
Top<T, Rank> allocateAs(const std::array<int, Rank> &dims, char *errMsg, const char *location,
                        const char *nilMessage = msgNilDimension) {
    return static_cast<Top<T, Rank>>(allocate<T, Rank>(dims, errMsg, location, nilMessage));
}

// The element size comes from T, so a typed wrapping cannot disagree with its block's element
// type.
template <class T, int Rank>
Top<T, Rank> wrapAs(T *block, const std::array<int, Rank> &dims, char *errMsg,
                    const char *dimensionLocation, const char *nullLocation) {
    return static_cast<Top<T, Rank>>(wrap<Rank>(block, dims, static_cast<int>(sizeof(T)), errMsg,
                                                dimensionLocation, nullLocation));
}

} // namespace

extern "C" {

// dim1 is the innermost dimension, so the result is indexed [0 .. dim2 - 1][0 .. dim1 - 1]: with
// dim1 = 3 and dim2 = 2, array[1][2] is element 1 x 3 + 2 = 5, the last one.
MIRVO_API unsigned char **mirvoAlloc2DArrayUnsignedChar(int dim1, int dim2, ErrorMessage errMsg) {
    return allocateAs<unsigned char, 2>({dim1, dim2}, errMsg, locAlloc2DUnsignedChar);
}
MIRVO_API double **mirvoAlloc2DArrayDouble(int dim1, int dim2, ErrorMessage errMsg) {
    return allocateAs<double, 2>({dim1, dim2}, errMsg, locAlloc2DDouble);
}
// array[k][j][i] is element (k x dim2 + j) x dim1 + i of the one block, so array[0][0] also gives
// the whole data as a flat array.
MIRVO_API double ***mirvoAlloc3DArrayDouble(int dim1, int dim2, int dim3, ErrorMessage errMsg) {
    return allocateAs<double, 3>({dim1, dim2, dim3}, errMsg, locAlloc3DDouble);
}
MIRVO_API float **mirvoAlloc2DArrayFloat(int dim1, int dim2, ErrorMessage errMsg) {
    return allocateAs<float, 2>({dim1, dim2}, errMsg, locAlloc2DFloat);
}
MIRVO_API float ***mirvoAlloc3DArrayFloat(int dim1, int dim2, int dim3, ErrorMessage errMsg) {
    return allocateAs<float, 3>({dim1, dim2, dim3}, errMsg, locAlloc3DFloat);
}
MIRVO_API mirvoCOMPLEX **mirvoAlloc2DArrayComplex(int dim1, int dim2, ErrorMessage errMsg) {
    return allocateAs<mirvoCOMPLEX, 2>({dim1, dim2}, errMsg, locAlloc2DComplex);
}
MIRVO_API mirvoCOMPLEX ***mirvoAlloc3DArrayComplex(int dim1, int dim2, int dim3,
                                                   ErrorMessage errMsg) {
    // This entry alone passes its own text for a bad dimension; the others take allocateAs's
    // default.
    return allocateAs<mirvoCOMPLEX, 3>({dim1, dim2, dim3}, errMsg, locAlloc3DComplex,
                                       msgComplex3DNil);
}

// elemSize is in bytes and sets the distance between rows, dim1 x elemSize. The rows come back as
// void *, so the host must convert each one before indexing its elements.
MIRVO_API void **mirvoWrap2DArray(void *block, int dim1, int dim2, int elemSize,
                                  ErrorMessage errMsg) {
    return static_cast<void **>(
        wrap<2>(block, {dim1, dim2}, elemSize, errMsg, locWrap2DDimension, locWrap2DNull));
}
MIRVO_API unsigned char **mirvoWrap2DArrayUnsignedChar(unsigned char *block, int dim1, int dim2,
                                                       ErrorMessage errMsg) {
    return wrapAs<unsigned char, 2>(block, {dim1, dim2}, errMsg, locWrap2DDimension, locWrap2DNull);
}
MIRVO_API float **mirvoWrap2DArrayFloat(float *block, int dim1, int dim2, ErrorMessage errMsg) {
    return wrapAs<float, 2>(block, {dim1, dim2}, errMsg, locWrap2DDimension, locWrap2DNull);
}
MIRVO_API double **mirvoWrap2DArrayDouble(double *block, int dim1, int dim2, ErrorMessage errMsg) {
    return wrapAs<double, 2>(block, {dim1, dim2}, errMsg, locWrap2DDimension, locWrap2DNull);
}
MIRVO_API void ***mirvoWrap3DArray(void *block, int dim1, int dim2, int dim3, int elemSize,
                                   ErrorMessage errMsg) {
    return static_cast<void ***>(
        wrap<3>(block, {dim1, dim2, dim3}, elemSize, errMsg, locWrap3DDimension, locWrap3DNull));
}
MIRVO_API float ***mirvoWrap3DArrayFloat(float *block, int dim1, int dim2, int dim3,
                                         ErrorMessage errMsg) {
    return wrapAs<float, 3>(block, {dim1, dim2, dim3}, errMsg, locWrap3DDimension, locWrap3DNull);
}
MIRVO_API double ***mirvoWrap3DArrayDouble(double *block, int dim1, int dim2, int dim3,
                                           ErrorMessage errMsg) {
    return wrapAs<double, 3>(block, {dim1, dim2, dim3}, errMsg, locWrap3DDimension, locWrap3DNull);
}
// Three levels of tables stand above the block, with dim4, dim4 x dim3 and dim4 x dim3 x dim2
// entries.
MIRVO_API void ****mirvoWrap4DArray(void *block, int dim1, int dim2, int dim3, int dim4,
                                    int elemSize, ErrorMessage errMsg) {
    return static_cast<void ****>(wrap<4>(block, {dim1, dim2, dim3, dim4}, elemSize, errMsg,
                                          locWrap4DDimension, locWrap4DNull));
}
MIRVO_API double ****mirvoWrap4DArrayDouble(double *block, int dim1, int dim2, int dim3, int dim4,
                                            ErrorMessage errMsg) {
    return wrapAs<double, 4>(block, {dim1, dim2, dim3, dim4}, errMsg, locWrap4DDimension,
                             locWrap4DNull);
}

// Frees the data block together with the tables. An array from a wrapping function must go to the
// matching Wrapping release instead, or the host's own block would be freed.
MIRVO_API void mirvoFree2DArrayUnsignedChar(unsigned char **array) {
    releaseTables<2>(array, true);
}
MIRVO_API void mirvoFree2DArrayDouble(double **array) {
    releaseTables<2>(array, true);
}
MIRVO_API void mirvoFree2DArrayFloat(float **array) {
    releaseTables<2>(array, true);
}
MIRVO_API void mirvoFree2DArrayComplex(mirvoCOMPLEX **array) {
    releaseTables<2>(array, true);
}
MIRVO_API void mirvoFree3DArrayDouble(double ***array) {
    releaseTables<3>(array, true);
}
MIRVO_API void mirvoFree3DArrayFloat(float ***array) {
    releaseTables<3>(array, true);
}
MIRVO_API void mirvoFree3DArrayComplex(mirvoCOMPLEX ***array) {
    releaseTables<3>(array, true);
}
// The block is reached through the first entries of three tables and handed to free, so it must
// come from malloc or calloc.
MIRVO_API void mirvoFree4DArrayDouble(double ****array) {
    releaseTables<4>(array, true);
}

// Frees the tables and leaves the block to the host. The block's contents are not read, so the
// host may already have released it.
MIRVO_API void mirvoFree2DArrayWrapping(void **array) {
    releaseTables<2>(array, false);
}
MIRVO_API void mirvoFree2DArrayUnsignedCharWrapping(unsigned char **array) {
    releaseTables<2>(array, false);
}
MIRVO_API void mirvoFree2DArrayFloatWrapping(float **array) {
    releaseTables<2>(array, false);
}
MIRVO_API void mirvoFree2DArrayDoubleWrapping(double **array) {
    releaseTables<2>(array, false);
}
MIRVO_API void mirvoFree3DArrayWrapping(void ***array) {
    releaseTables<3>(array, false);
}
MIRVO_API void mirvoFree3DArrayFloatWrapping(float ***array) {
    releaseTables<3>(array, false);
}
MIRVO_API void mirvoFree3DArrayDoubleWrapping(double ***array) {
    releaseTables<3>(array, false);
}
// All three tables go; the wrapped block stays with the host, as for the lower ranks.
MIRVO_API void mirvoFree4DArrayDoubleWrapping(double ****array) {
    releaseTables<4>(array, false);
}

} // extern "C"
